// History... on the menu bar (the history window on the form's archive, a double-clicked
// frame back in the input box) and the limit marks beside the value boxes.

#include "archive_date_dialog.h"
#include "archive_reader.h"
#include "form1.h"
#include "history_menu.h"
#include "limit_markers.h"
#include "message_box.h"
#include "record_scroll_bar.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Finds a parameter's index in Parameter_Table by its exact caption, or returns -1 when no caption
// matches.
int index_of(const char* caption)
{
    for (int i = 0; i < kParameterCount; ++i)
        if (std::string_view(Parameter_Table[static_cast<std::size_t>(i)].caption) == caption)
            return i;
    return -1;
}

// A bare frame line with only these three parameters set.
std::string frame_with(long long battery_mv, long long brk_temp, int number)
{
    return FrameBuilder().set("Frame Number", number).set("Battery Volt", battery_mv).set("BRK Temp", brk_temp).bare_line();
}

} // namespace

class Form1History : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> data_home, config_home;
    // The texts of the messages shown to the user during a test, gathered by the capture set in
    // init.
    QStringList messages;

    // Writes limits.ini under the tavik folder of the temporary config home; a Form1 made
    // afterwards reads it.
    void write_limits(const QByteArray& text)
    {
        QDir().mkpath(config_home->filePath(QStringLiteral("tavik")));
        QFile file(config_home->filePath(QStringLiteral("tavik/limits.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private slots:
    void init()
    {
        data_home = std::make_unique<QTemporaryDir>();
        config_home = std::make_unique<QTemporaryDir>();
        // Both homes point at new temporary folders before any Form1 exists, so each test starts
        // with no archive and no limits.ini.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home->path()));
        messages.clear();
        set_message_capture([this](const QString&, const QString& text) { messages << text; });
    }
    void cleanup()
    {
        // The history windows' reads end on their threads, closing their connections there.
        QTRY_COMPARE_WITH_TIMEOUT(history::ArchiveReader::threads_running(), 0, 10000);
        set_message_capture({});
        set_archive_date_capture({});
        // The folders go last, once no reader thread can still use the archive in them.
        config_home.reset();
        data_home.reset();
    }

    void historyOpensOnTheWindowsArchiveAndSendsFramesBack()
    {
        Form1 form;
        auto* menu = form.findChild<HistoryMenu*>();
        QVERIFY(menu);
        // No archive yet: the reason on the status line, no window.
        menu->action()->trigger();
        QTRY_VERIFY(!menu->opening());
        QVERIFY(!menu->window());
        QVERIFY2(form.Text7()->text().startsWith(QStringLiteral("History: no archive at ")), qPrintable(form.Text7()->text()));

        form.Text8()->setPlainText(input_text({"12:00:00 " + frame_with(7400, 20, 1), "12:00:02 " + frame_with(7410, 21, 2)}));
        // The capture answers the date dialog, so adding to the archive runs without a user.
        set_archive_date_capture([](const QDate&) { return std::optional<QDate>(QDate(2026, 6, 1)); });
        form.findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
        // Adding runs in the background, so the test waits up to 30 seconds for it to end; no
        // message means it did not fail.
        QVERIFY(QTest::qWaitFor([&] { return !form.adding_to_archive(); }, 30000));
        QVERIFY(messages.isEmpty());

        menu->action()->trigger();
        QTRY_VERIFY(menu->window());
        QCOMPARE(menu->window()->windowTitle(), QStringLiteral("TAVIK History"));
        QVERIFY(menu->window()->isVisible());
        auto* first = menu->window();
        menu->action()->trigger(); // once more: the same window
        QCOMPARE(menu->window(), first);

        // The window hands a double-clicked frame on as a received line.
        const QString line = QString::fromStdString("13:14:15 " + frame_with(5000, 60, 3));
        // The signal carries the frame's number and its line. Text8 gets the line after a line
        // break, and the records grow to 3.
        emit first->frame_activated(3, line);
        QVERIFY(form.Text8()->toPlainText().endsWith(QLatin1Char('\n') + line));
        QTRY_COMPARE(form.shown_record_count(), 3);
        QCOMPARE(form.Text1(index_of("Battery Volt"))->text(), QStringLiteral("5000"));

        first->close(); // deletes itself
        // window() turns null once the window has deleted itself.
        QTRY_VERIFY(!menu->window());
    }

    // Only the box's first 100 frames become records: a double-clicked frame in a full box
    // (as reception leaves it) takes the place of the oldest, or the grid would show another.
    void aFullBoxMakesRoomForTheFrameFromTheHistory()
    {
        // 99 frames leave room for one more; at 100 and 150 the box is already full.
        for (const int before : {99, 100, 150}) {
            Form1 form;
            std::vector<std::string> lines;
            for (int n = 0; n < before; ++n)
                lines.push_back("12:00:00 " + frame_with(7000 + n, 20, n));
            form.Text8()->setPlainText(input_text(lines));
            const QString line = QString::fromStdString("13:14:15 " + frame_with(5000, 60, 999));
            form.findChild<HistoryMenu*>()->append_frame_line(line);
            const QString text = form.Text8()->toPlainText();
            QVERIFY(text.endsWith(line));
            // Records stay capped at 100, and in every case the grid shows the appended frame.
            QTRY_COMPARE(form.shown_record_count(), std::min(before + 1, 100));
            QCOMPARE(form.Text1(index_of("Battery Volt"))->text(), QStringLiteral("5000"));
            const bool full = before >= 100;
            // The first line is dropped only when the box was full, and Text7 then says it gave
            // way.
            QCOMPARE(text.startsWith(QString::fromStdString(lines[0])), !full);
            QCOMPARE(form.Text7()->text().contains(QStringLiteral("gave way")), full);
        }
    }

    // with_frame_line puts a line break before the frame only where the text is not empty and does
    // not already end in one.
    void framesLinesAreAppendedAsLines()
    {
        struct Case {
            QString text, want;
        };
        const Case cases[] = {
            {QString(), QStringLiteral("L")},
            {QStringLiteral("a"), QStringLiteral("a\nL")},
            {QStringLiteral("a\n"), QStringLiteral("a\nL")},
        };
        for (const Case& c : cases)
            QCOMPARE(with_frame_line(c.text, QStringLiteral("L")), c.want);
    }

    // A limits.ini that cannot be read is named as a file, not as its "line 0".
    void anUnreadableLimitsFileIsNamedAsAWhole()
    {
        const QString path = config_home->filePath(QStringLiteral("tavik/limits.ini"));
        // mkpath creates a folder at the file's path.
        QVERIFY(QDir().mkpath(path)); // a folder: there, but no file to read
        Form1 form;
        // The message names the path, not a line.
        QCOMPARE(form.Text7()->text(), QStringLiteral("limits.ini: cannot read ") + path);
    }

    void marksBesideValueBoxesOutsideLimits()
    {
        // The window names the first bad line: one for raw bytes that stand for no number.
        write_limits("Battery Volt = red <6000, yellow 6000..6800, red >8400\nBRK Temp = yellow >=40, red >=50\n"
                     "Ang Velocity Vect = red <5\nnonsense line\n");
        Form1 form;
        QCOMPARE(form.Text7()->text(), QStringLiteral("limits.ini line 3: \"Ang Velocity Vect\" has no number to compare"));
        auto* marks = form.findChild<LimitMarkers*>();
        QVERIFY(marks);
        const int battery = index_of("Battery Volt"), brk = index_of("BRK Temp"), ms = index_of("MS Temp");
        QLineEdit* box = form.Text1(battery);
        // Kept to check, at the end, that the marks leave the box's place and colour as they were.
        const QRect box_before = box->geometry();
        const QPalette palette_before = box->palette();

        struct Case {
            long long battery_mv, brk_temp;
            history::Level battery_level, brk_level;
        };
        // Values checked against the rules written above: 6500 falls in 6000..6800 and 45 is at
        // least 40 (yellow); 5000 is below 6000 and 55 is at least 50 (red); 8500 passes 8400
        // while 39 stays under 40.
        const Case cases[] = {
            {7400, 20, history::Level::None, history::Level::None},
            {6500, 45, history::Level::Yellow, history::Level::Yellow},
            {5000, 55, history::Level::Red, history::Level::Red},
            {8500, 39, history::Level::Red, history::Level::None},
        };
        int number = 0;
        for (const Case& c : cases) {
            // Each frame carries a new number, so the input text differs from the one before.
            form.Text8()->setPlainText(QString::fromStdString(frame_with(c.battery_mv, c.brk_temp, ++number)));
            // Waits until the grid shows the new frame before reading the marks.
            QTRY_COMPARE(form.Text1(battery)->text(), QString::number(c.battery_mv));
            QCOMPARE(marks->level(battery), c.battery_level);
            QCOMPARE(marks->level(brk), c.brk_level);
            QCOMPARE(marks->level(ms), history::Level::None); // no limits for it
            for (int i : {battery, brk}) {
                const history::Level level = marks->level(i);
                // A mark is visible only at a level other than None, and then its pixel at (1, 1)
                // has that level's colour.
                QCOMPARE(marks->marker(i)->isVisibleTo(&form), level != history::Level::None);
                if (level != history::Level::None)
                    QCOMPARE(marks->marker(i)->grab().toImage().pixelColor(1, 1),
                        level == history::Level::Red ? LimitMarkers::kRed : LimitMarkers::kYellow);
            }
        }
        // Drawn in red, beside the box, before its unit, inside the grid; the box as it was.
        const QRect mark = marks->marker(battery)->geometry();
        // The last case leaves the battery mark red; the grid is grabbed so the colour is read
        // where the mark sits inside it.
        const QImage grid = form.Frame2()->grab().toImage();
        QCOMPARE(grid.pixelColor(mark.center()), LimitMarkers::kRed);
        QVERIFY(mark.left() > box->geometry().right());
        QVERIFY(mark.right() < form.Label2(battery)->geometry().left());
        QVERIFY(mark.top() >= box->geometry().top() && mark.bottom() <= box->geometry().bottom());
        QVERIFY(form.Frame2()->rect().contains(mark));
        QCOMPARE(box->geometry(), box_before);
        QCOMPARE(box->palette().color(QPalette::Base), palette_before.color(QPalette::Base));
    }

    void noLimitsFileNoMarks()
    {
        Form1 form;
        // Without limits.ini, neither 1 mV nor 99 for BRK Temp draws a mark.
        form.Text8()->setPlainText(QString::fromStdString(frame_with(1, 99, 1)));
        auto* marks = form.findChild<LimitMarkers*>();
        QVERIFY(marks);
        QTRY_COMPARE(form.Text1(index_of("Battery Volt"))->text(), QStringLiteral("1"));
        for (int i = 0; i < kParameterCount; ++i)
            QVERIFY(!marks->marker(i)->isVisibleTo(&form));
    }
};

QTEST_MAIN(Form1History)
#include "test_form1_history.moc"
