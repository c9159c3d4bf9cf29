// File > Save TLM, the snapshot button and Info on the real main window: files in a
// working directory of the test's own, messages captured instead of shown.
#include "fake_converter.h"
#include "file_contents.h"
#include "form1.h"
#include "frame_builder.h"
#include "info_window.h"
#include "message_box.h"
#include "record_scroll_bar.h"
#include "report.h"
#include "snapshot.h"
#include "text_box.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

using namespace tavik;
using tavik::testing::read_all;
using tavik::testing::crlf_lines;
using tavik::testing::FrameBuilder;
using tavik::testing::Path_Guard;

namespace {

// One message box the window would have shown, collected by the capture set in initTestCase
// instead of being displayed, so each test can count and read its messages.
struct Message {
    QString title;
    QString text;
};

// The conf.ini read by the window sits beside the test executable, not in the working directory;
// init and cleanup remove it so a test gets defaults unless open_window writes one.
QString conf_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/conf.ini");
}

// Reads the 16-bit little-endian bits-per-pixel field at byte 28 of the bitmap header; a missing
// or shorter file gives 0, so it fails the comparison with 24 instead of reading past the end.
quint16 bits_per_pixel(const QString& bitmap)
{
    const QByteArray head = read_all(bitmap).left(30);
    return head.size() == 30 ? qFromLittleEndian<quint16>(head.constData() + 28) : 0;
}

// The report name for the current date, which the window writes into the working directory; every
// report check goes through it so test and window agree on the name.
QString today_report()
{
    return report_file_name(QDate::currentDate());
}

} // namespace

// Each test gets its own temporary working directory, so reports and snapshots land there and
// leave nothing between tests.
class Form1_Output_Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void report_before_input_matches_fixture();
    void report_follows_shown_record();
    void second_report_replaces_first();
    void report_that_cannot_be_written_is_reported_data();
    void report_that_cannot_be_written_is_reported();

    void snapshot_is_client_area_and_starts_converter();
    void snapshot_path_with_spaces_reaches_converter_whole();
    void snapshot_without_converter();
    void snapshot_into_missing_directory();

    void info_command_opens_one_window();

private:
    std::unique_ptr<Form1> open_window(const QString& conf = {});
    void trigger(Form1& form, const char* action);

    // Current directory for the length of one test; recreated in init and destroyed in cleanup
    // only after the old directory is current again.
    std::unique_ptr<QTemporaryDir> work_;
    QString saved_cwd_;
    std::vector<Message> messages_;
};

// The capture stays installed for the whole run; the list it fills is emptied per test in init, so
// counts there start at zero.
void Form1_Output_Test::initTestCase()
{
    set_message_capture([this](const QString& title, const QString& text) { messages_.push_back({title, text}); });
    saved_cwd_ = QDir::currentPath();
}

// The directory must be valid before it becomes current, else every file check would look in the
// wrong place.
void Form1_Output_Test::init()
{
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    QVERIFY(QDir::setCurrent(work_->path()));
    messages_.clear();
    QFile::remove(conf_path());
}

// Windows close first, while the working directory still exists, then the old directory is
// restored before the temporary one is removed.
void Form1_Output_Test::cleanup()
{
    QApplication::closeAllWindows();
    QFile::remove(conf_path());
    QDir::setCurrent(saved_cwd_);
    work_.reset();
}

// An empty conf writes no file, so the window starts with defaults; a file that cannot be opened
// is skipped silently with the same effect. The window is shown and awaited because the snapshot
// tests grab its rendered client area; a window never exposed only warns.
std::unique_ptr<Form1> Form1_Output_Test::open_window(const QString& conf)
{
    if (!conf.isEmpty()) {
        QFile file(conf_path());
        if (file.open(QIODevice::WriteOnly))
            file.write(conf.toUtf8());
    }
    auto form = std::make_unique<Form1>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("main window not exposed");
    return form;
}

// Looks the menu item up by its object name and fails with that name when no such action exists,
// rather than dereferencing null.
void Form1_Output_Test::trigger(Form1& form, const char* action)
{
    auto* item = form.findChild<QAction*>(QString::fromLatin1(action));
    QVERIFY2(item, action);
    item->trigger();
}

// With nothing pasted yet the report must match the stored fixture byte for byte, and success is
// said on the status line without any message box.
void Form1_Output_Test::report_before_input_matches_fixture()
{
    auto form = open_window();
    trigger(*form, "MnuSaveTLM");
    QCOMPARE(read_all(today_report()), read_all(QStringLiteral(TAVIK_OUTPUT_FIXTURES "/report_before_input.txt")));
    QCOMPARE(form->Text7()->text(), today_report() + QStringLiteral(" has been written"));
    QVERIFY(messages_.empty());
}

void Form1_Output_Test::report_follows_shown_record()
{
    auto form = open_window();
    const std::string first = FrameBuilder().set("Frame Number", 513).set("TX Power", 0xF6)
                                  .timestamped_line("12:00:01");
    const std::string second = FrameBuilder().set("Frame Number", 514).set("BRK Module State", 0x1234)
                                   .bare_line();
    form->Text8()->setPlainText(QString::fromStdString(first + "\n" + second + "\n"));

    const int frame_number = FrameBuilder::index_of("Frame Number");
    for (const auto& [record, number] : {std::pair{1, "513"}, std::pair{2, "514"}}) {
        form->HScroll1()->setValue(record);
        QCOMPARE(form->Text1(frame_number)->text(), QString::fromLatin1(number));
        trigger(*form, "MnuSaveTLM");
        const QList<QByteArray> lines = crlf_lines(read_all(today_report()));
        QCOMPARE(lines.size(), 3 + 3 + 1 + kParameterCount); // two frame lines and an empty one
        QCOMPARE(lines[3], QByteArray::fromStdString(first));
        QCOMPARE(lines[4], QByteArray::fromStdString(second));
        QCOMPARE(lines[5], QByteArray()); // the input ended in a line break
        QCOMPARE(lines[6], QByteArray());
        QCOMPARE(lines[7], QByteArray("Frame Number          ") + number + ' ');
        // Every parameter line shows exactly what its box shows.
        for (int i = 0; i < kParameterCount; ++i) {
            const QByteArray line = lines[7 + i];
            // A parameter line is its name padded to 22 columns, the box's text, a space and the
            // unit from the parameter table.
            QCOMPARE(line.mid(22), form->Text1(i)->text().toLatin1() + ' ' + Parameter_Table[i].unit);
        }
    }
    // The last report is for record 2, where the value 0x1234 is written as its bytes 34 then 12.
    QCOMPARE(crlf_lines(read_all(today_report()))[7 + FrameBuilder::index_of("BRK Module State")],
             QByteArray("BRK Module State      34 12 "));
}

void Form1_Output_Test::second_report_replaces_first()
{
    auto form = open_window();
    form->Text8()->setPlainText(QString::fromStdString(FrameBuilder().bare_line()));
    trigger(*form, "MnuSaveTLM");
    const qint64 longer = QFileInfo(today_report()).size();
    form->Text8()->setPlainText(QString());
    trigger(*form, "MnuSaveTLM");
    QVERIFY(QFileInfo(today_report()).size() < longer);
    QCOMPARE(crlf_lines(read_all(today_report()))[3], QByteArray());
    QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden), QStringList{today_report()});
}

void Form1_Output_Test::report_that_cannot_be_written_is_reported_data()
{
    // One row makes the report's name unopenable, the other lets the open succeed but the write
    // fail.
    QTest::addColumn<QString>("fault");
    QTest::newRow("a directory in the report's place") << "directory";
    QTest::newRow("disk full (file size limit, binding for root too)") << "file-size-limit";
}

void Form1_Output_Test::report_that_cannot_be_written_is_reported()
{
    QFETCH(QString, fault);
    auto form = open_window();
    form->Text8()->setPlainText(QString::fromStdString(FrameBuilder().bare_line()));
    form->Text7()->setText(QStringLiteral("before"));
    const QByteArray earlier = "earlier report\r\n";

    if (fault == QLatin1String("directory")) {
        QVERIFY(QDir::current().mkdir(today_report()));
        trigger(*form, "MnuSaveTLM");
        QVERIFY(QFileInfo(today_report()).isDir());
    } else {
        QFile file(today_report());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        // The file-size limit cuts writes above 512 bytes; SIGXFSZ is ignored so an overrun
        // returns an error instead of ending the process. Limit and handler are restored right
        // after the trigger, before any check can return early and leave them set.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 512;
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        trigger(*form, "MnuSaveTLM");
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        // A failed write must leave the earlier report whole, not truncated or half replaced.
        QCOMPARE(read_all(today_report()), earlier);
    }
    // Either fault gives exactly one message naming the report, and the status line keeps its
    // earlier text.
    QCOMPARE(messages_.size(), std::size_t(1));
    QCOMPARE(messages_[0].title, QStringLiteral("TAVIK LoRa Telemetry Decoder"));
    QVERIFY2(messages_[0].text.contains(today_report()), qPrintable(messages_[0].text));
    QCOMPARE(form->Text7()->text(), QStringLiteral("before"));
}

// The fake converter is put first on PATH; it runs as a separate process, so its record is awaited
// for up to 20 s rather than checked at once.
void Form1_Output_Test::snapshot_is_client_area_and_starts_converter()
{
    QTemporaryDir tools;
    const QString record = tools.filePath(QStringLiteral("arguments"));
    QVERIFY(testing::write_fake_converter(tools.path(), record));
    Path_Guard path(tools.path().toUtf8() + ':' + qgetenv("PATH"));

    auto form = open_window();
    QVERIFY(form->Command1()->isVisible());
    form->Command1()->click();

    const QString bitmap = snapshot_file_name(QString(), QDate::currentDate());
    QVERIFY(messages_.empty());
    QCOMPARE(form->Text7()->text(), png_status_name(bitmap) + QStringLiteral(" converted and saved"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
    QCOMPARE(testing::recorded_arguments(record),
             (QStringList{"-out", "png", "-colors", "256", "-quiet", "-D", bitmap}));

    // The bitmap is 24-bit and exactly the central widget's size; Picture2 covered the client area
    // for the grab and is hidden again afterwards.
    QCOMPARE(bits_per_pixel(bitmap), quint16(24));
    const QImage picture(bitmap);
    QWidget* client = form->centralWidget();
    QCOMPARE(picture.size(), client->size());
    QCOMPARE(form->Picture2()->geometry(), client->rect());
    QVERIFY(form->Picture2()->isHidden());
    QVERIFY(form->Command1()->isVisible()); // shown again after the picture

    // The input box is in the picture; the button is not: its place shows the face colour.
    const QPoint in_text8 = form->Text8()->viewport()->mapTo(client, QPoint(20, 20));
    // Point (20, 20) of the input box's viewport, mapped into client coordinates, must carry the
    // box's colour in the picture.
    QCOMPARE(picture.pixelColor(in_text8), QColor(240, 240, 240));
    const QColor face = client->palette().color(QPalette::Button);
    const QRect button = form->Command1()->geometry();
    for (int y = button.top(); y <= button.bottom(); ++y) {
        for (int x = button.left(); x <= button.right(); ++x)
            QCOMPARE(picture.pixelColor(x, y), face);
    }
}

void Form1_Output_Test::snapshot_path_with_spaces_reaches_converter_whole()
{
    QTemporaryDir tools;
    const QString record = tools.filePath(QStringLiteral("arguments"));
    QVERIFY(testing::write_fake_converter(tools.path(), record));
    Path_Guard path(tools.path().toUtf8() + ':' + qgetenv("PATH"));
    // The directory name holds a space and shell characters; the converter must still get the
    // bitmap path as its seventh and last argument, unsplit and unrun.
    const QString snaps = work_->filePath(QStringLiteral("MY SNAPS;echo x/"));
    QVERIFY(QDir().mkpath(snaps));

    auto form = open_window(QStringLiteral("IMAGE_PATH=") + snaps + QStringLiteral("\r\n"));
    QCOMPARE(form->Image_Path(), snaps);
    form->Command1()->click();

    const QString bitmap = snaps + snapshot_file_name(QString(), QDate::currentDate());
    QVERIFY(QFileInfo::exists(bitmap));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
    QCOMPARE(testing::recorded_arguments(record).value(6), bitmap);
    QCOMPARE(testing::recorded_arguments(record).size(), 7);
    QCOMPARE(form->Text7()->text(), png_status_name(bitmap) + QStringLiteral(" converted and saved"));
}

void Form1_Output_Test::snapshot_without_converter()
{
    // PATH holding only an empty directory means no converter can be found: the bitmap is still
    // saved, one error is shown, and the status line omits "converted".
    QTemporaryDir empty;
    Path_Guard path(empty.path().toUtf8());
    auto form = open_window();
    form->Command1()->click();

    const QString bitmap = snapshot_file_name(QString(), QDate::currentDate());
    QVERIFY(QFileInfo::exists(bitmap));
    QCOMPARE(messages_.size(), std::size_t(1));
    QCOMPARE(messages_[0].title, QStringLiteral("Error"));
    QCOMPARE(messages_[0].text, QStringLiteral("nconvert.exe not found"));
    QCOMPARE(form->Text7()->text(), bitmap + QStringLiteral(" saved"));
}

void Form1_Output_Test::snapshot_into_missing_directory()
{
    // A configured folder that does not exist: no bitmap is written, one message names the file,
    // the status line is untouched and the hidden button is shown again.
    const QString snaps = work_->filePath(QStringLiteral("NOT THERE/"));
    auto form = open_window(QStringLiteral("IMAGE_PATH=") + snaps + QStringLiteral("\r\n"));
    form->Text7()->setText(QStringLiteral("before"));
    form->Command1()->click();

    const QString bitmap = snaps + snapshot_file_name(QString(), QDate::currentDate());
    QVERIFY(!QFileInfo::exists(bitmap));
    QCOMPARE(messages_.size(), std::size_t(1));
    QCOMPARE(messages_[0].title, QStringLiteral("TAVIK LoRa Telemetry Decoder"));
    QVERIFY2(messages_[0].text.contains(snapshot_file_name(QString(), QDate::currentDate())),
             qPrintable(messages_[0].text));
    QCOMPARE(form->Text7()->text(), QStringLiteral("before"));
    QVERIFY(form->Command1()->isVisible());
}

void Form1_Output_Test::info_command_opens_one_window()
{
    auto form = open_window();
    trigger(*form, "MnuInfo");
    // Info keeps one open instance: a second trigger returns the same window, and it is top-level,
    // without owner and not modal.
    QPointer<Info> info = Info::open_instance();
    QVERIFY(info);
    QVERIFY(info->isVisible());
    QCOMPARE(info->parentWidget(), nullptr); // no owner
    QVERIFY(!info->isModal());
    trigger(*form, "MnuInfo");
    QCOMPARE(Info::open_instance(), info.data());
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* w) { return w->objectName() == QLatin1String("Info"); }),
             1);
    QVERIFY(form->isVisible()); // the main window stays usable beside it

    // What File > Exit does first: every window closes, the information window with it.
    QApplication::closeAllWindows();
    // The tracking pointer clears only once the window is deleted, which may come after
    // closeAllWindows returns, so it is awaited.
    QTRY_VERIFY(info.isNull());
    QVERIFY(!form->isVisible());
}

QTEST_MAIN(Form1_Output_Test)
#include "test_form1_output.moc"
