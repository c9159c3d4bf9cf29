#pragma once
// The main window. Controls keep their designer names (Text8, Option1(i), ...) as
// objectName, so tests and tools find them by name.

#include "telemetry.h"

#include <QMainWindow>
#include <QString>

#include <array>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tavik {

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The input box's text as the parser sees it: its lines joined by CR LF.
    QString text8_text() const;

    QRadioButton* Option1(int i) const { return option1_.at(i); }
    QLineEdit* Text1(int i) const { return text1_.at(i); }
    QLabel* Label2(int i) const { return label2_.at(i); }
    QLineEdit* Text7() const { return text7_; }  // status line
    QPushButton* Command1() const { return command1_; } // snapshot button "S"
    QLabel* Picture2() const { return picture2_; }  // hidden snapshot surface

    // Prefix of snapshot file names, from conf.ini.
    const QString& Image_Path() const { return image_path_; }

    const Telemetry& telemetry() const { return telemetry_; }

private slots:
    // Defined in form1_commands.cpp, beside the output files they write.
    void MnuSaveTLM_Click();
    void Command1_Click();
    void MnuInfo_Click();

private:
    Telemetry telemetry_;
    QString image_path_;
    std::array<QRadioButton*, kParameterCount> option1_{};
    std::array<QLineEdit*, kParameterCount> text1_{};
    std::array<QLabel*, kParameterCount> label2_{};
    QLineEdit* text7_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLabel* picture2_ = nullptr;
};

} // namespace tavik
