#pragma once
// Info: the information window with the program's title, version, disclaimer and a
// picture. Modeless and without an owner; at most one is open at a time.

#include <QString>
#include <QWidget>

class QLabel;

namespace tavik {

inline const QString kInfoVersionNumber = QStringLiteral("0.1");
inline const QString kInfoBuildDate = QStringLiteral("13 Apr 2021");

// "Version 0.1    (13 Apr 2021)"
QString info_version_text();
// The warranty disclaimer shown at the bottom of the window.
QString info_disclaimer_text();

class Info : public QWidget {
    Q_OBJECT

public:
    // Brings the open information window to the front, or creates, loads and shows a
    // new one when none is open. It is destroyed when closed.
    static Info* show_info();
    // The open information window, or nullptr.
    static Info* open_instance();

    explicit Info(QWidget* parent = nullptr);

    // Label1 ... Label11 (there is no Label9 or Label10), by objectName.
    QLabel* label(int number) const;

private:
    // Runs on every creation: writes the texts that change with the build.
    void Form_Load();
    void centre_on_screen();
};

} // namespace tavik
