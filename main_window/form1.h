#pragma once
// The main window. Controls keep their designer names (Text8, Option1(i), ...) as
// objectName, so tests and tools find them by name.

#include "bounded_line_model.h"
#include "limits_file.h"
#include "step_failure.h"
#include "telemetry.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tavik {

namespace archive {
class BackgroundJob;
class ConnectionInterrupter;
struct TextIngestOutcome;
} // namespace archive

class ChartRows;
class InputText;
class OptionGroup;
class RecordScrollBar;
class TextBox;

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

    TextBox* Text8() const { return text8_; }            // input box for received frames
    QGroupBox* Frame2() const { return frame2_; }        // "Telemetry": the parameter grid
    QLineEdit* Text4() const { return text4_; }          // text field of the last frame
    QGroupBox* Frame1() const { return frame1_; }        // chart frame, names the parameter
    ChartRows* MSChart1() const { return mschart1_; }    // the chart
    QLineEdit* Text2() const { return text2_; }          // record counter "#v / m"
    RecordScrollBar* HScroll1() const { return hscroll1_; } // chooses the shown record
    QListView* List1() const { return list1_; }          // hidden: one entry per input line
    BoundedLineModel* List1_entries() const { return list1_model_; }
    QListView* Text3() const { return text3_; }          // hidden: hex dump of each frame
    BoundedLineModel* Text3_lines() const { return text3_model_; }
    TextBox* Text5() const { return text5_; }            // hidden: hex dump joiner input
    QLineEdit* Text6() const { return text6_; }          // hidden: hex dump joiner output

    // Prefix of snapshot file names, from conf.ini.
    const QString& Image_Path() const { return image_path_; }
    // Where File > Add to archive writes: ARCHIVE= of conf.ini, else the default archive.
    QString archive_location() const;
    // Whether File > Add to archive is still storing (on a thread of its own).
    bool adding_to_archive() const;

    const Telemetry& telemetry() const { return telemetry_; }

    // Records the view, the scroll bar and the chart work with: the frames of the last
    // parse, at most the store's 100 slots.
    int shown_record_count() const;

    // The status line's notice after a parse of more frames than the store holds.
    static QString too_many_frames_notice(std::int64_t frame_count);

    // The window's routines and handlers. The events run them; they are public so that
    // tests and tools can run them the same way.
    void Set_Captions();
    void Show_Record(int n);     // Step_Failure for a record outside 1..100
    void Plot_Parameter(int i);  // Step_Failure for a parameter outside 0..44
    void Option1_Click(int i);   // the selection of parameter i
    void HScroll1_Change();
    void Text8_Change();
    void Text5_Change();
    void MenuFileExit_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Defined in form1_commands.cpp, beside the output files they write.
    void MnuSaveTLM_Click();
    void Command1_Click();
    void MnuInfo_Click();
    void MnuAddToArchive_Click();

private:
    void add_to_archive_done(const archive::TextIngestOutcome& outcome);
    void build_controls();
    void build_grid();
    void build_menus();
    // Marks beside the value boxes outside limits; the file's first problem on the status line.
    void show_limits(history::LimitsFile limits);
    void Form_Load();
    void refresh_after_input();
    void update_frame_count_notice();
    void set_box_colour(int i, const QColor& colour);

    Telemetry telemetry_;
    QString image_path_;
    QString archive_location_; // ARCHIVE= of conf.ini, empty when not given
    std::array<QRadioButton*, kParameterCount> option1_{};
    std::array<QLineEdit*, kParameterCount> text1_{};
    std::array<QLabel*, kParameterCount> label2_{};
    QLineEdit* text7_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLabel* picture2_ = nullptr;

    TextBox* text8_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QLineEdit* text4_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    ChartRows* mschart1_ = nullptr;
    QLineEdit* text2_ = nullptr;
    RecordScrollBar* hscroll1_ = nullptr;
    QListView* list1_ = nullptr;
    BoundedLineModel* list1_model_ = nullptr;
    QListView* text3_ = nullptr;
    BoundedLineModel* text3_model_ = nullptr;
    TextBox* text5_ = nullptr;
    QLineEdit* text6_ = nullptr;
    OptionGroup* options_ = nullptr;
    QAction* mnu_save_tlm_ = nullptr;
    QAction* mnu_add_to_archive_ = nullptr;
    QAction* menu_file_exit_ = nullptr;
    QAction* mnu_info_ = nullptr;
    // Runs File > Add to archive. The window waits for it only when it is destroyed, and
    // then for no more than a busy archive's timeout (or a connect under way, the connect
    // timeout): a transaction waiting on a silent server is cut off through
    // add_interrupter_ (it is not stored; adding again stores it).
    archive::BackgroundJob* add_job_ = nullptr;
    std::shared_ptr<archive::ConnectionInterrupter> add_interrupter_;

    QString frame_count_notice_; // the notice Text7 shows, while it shows it
    // Text8's text for the parser, following every change. Shared with an add to the
    // archive that stores it: a change while that runs goes into a copy of its own.
    InputText* input_text_ = nullptr;
    LineBatch list1_batch_;      // what a parse adds to List1 and Text3, kept likewise
    LineBatch text3_batch_;
    Message_Notifier previous_notifier_;
};

} // namespace tavik
