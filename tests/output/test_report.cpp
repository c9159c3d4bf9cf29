// The report's bytes against fixture files, its file name, its code page, and the
// writer: replacing the day's report, and keeping the earlier one when writing fails.
#include "code_page_1252.h"
#include "file_contents.h"
#include "read_only_directory.h"
#include "report.h"
#include "safe_write.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

using namespace tavik;
using tavik::testing::read_all;
using tavik::testing::crlf_lines;

// Q_DECLARE_METATYPE lets QTest data columns carry Report_Texts. matches_fixture_data adds such a
// column, and matches_fixture reads it back with QFETCH.
Q_DECLARE_METATYPE(Report_Texts)

namespace {

// Captions and units as the grid shows them after start-up.
Report_Texts grid_texts()
{
    Report_Texts texts;
    // Captions and units are copied row by row from Parameter_Table, read as Latin-1, so line i of
    // a report belongs to table row i. Values and input are left default-constructed, as the
    // "before any input" row uses them.
    for (int i = 0; i < kParameterCount; ++i) {
        texts.captions[i] = QString::fromLatin1(Parameter_Table[i].caption);
        texts.units[i] = QString::fromLatin1(Parameter_Table[i].unit);
    }
    return texts;
}

// What the value boxes show for the first of two pasted frames.
const std::array<const char*, kParameterCount> kFirstRecord = {
    "513", "86400", "3", "12", "1", "-10", "23", "34 12", "2048", "-97",
    "9", "310", "-4", "01 00", "00 03", "19", "1", "512345", "55751244", "37618423",
    "1618312345", "4012", "01 02 03 04 05 06", "180", "90", "21", "20", "24", "0F 00", "00 00 00 00 00 00",
    "2", "-12", "35", "1F 1F 1F 1F 1F", "2850", "01 02 03", "03 00", "7", "-1000", "64536",
    "1500", "28", "27", "29", "7950",
};

// The second frame differs from the first in these boxes.
const std::array<std::pair<int, const char*>, 6> kSecondRecordChanges = {{
    {0, "514"}, {1, "86430"}, {5, "-128"}, {7, "00 00"}, {38, "0"}, {44, "7949"},
}};

// Builds one pasted line from the hex text of 143 bytes. The first byte is fixed as 8E, and byte i
// (1 to 142) is (i * seed) & 0xFF in upper-case, zero-padded two-digit hex. With seed 7, byte 40
// is 280 & 0xFF = 24, written 18, and the whole hex is 286 characters.
QString frame_line(const QString& time_label, int seed)
{
    QString hex = QStringLiteral("8E");
    for (int i = 1; i < 143; ++i)
        hex += QStringLiteral("%1").arg((i * seed) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    // An empty label gives the bare hex with no leading space, so the second line of pasted_input
    // carries no time stamp.
    return time_label.isEmpty() ? hex : time_label + QLatin1Char(' ') + hex;
}

QString pasted_input()
{
    // Two frames are joined by one CRLF with no trailing break. The "input ends in a line break"
    // row appends that break itself to test the case separately.
    return frame_line(QStringLiteral("12:00:01"), 7) + QStringLiteral("\r\n") + frame_line({}, 11);
}

// Grid texts as they stand once a record is shown: every value box comes from kFirstRecord. When
// second is set, the boxes listed in kSecondRecordChanges are overwritten; box 0, for example,
// goes from 513 to 514. The input text is stored as given, not parsed.
Report_Texts showing_record(const QString& input, bool second)
{
    Report_Texts texts = grid_texts();
    texts.input = input;
    for (int i = 0; i < kParameterCount; ++i)
        texts.values[i] = QString::fromLatin1(kFirstRecord[i]);
    if (second) {
        for (const auto& [index, value] : kSecondRecordChanges)
            texts.values[index] = QString::fromLatin1(value);
    }
    return texts;
}

} // namespace

// Qt Test runs each private slot as one test, and a slot named X_data supplies the rows that slot
// X reads with QFETCH.
class Report_Test : public QObject {
    Q_OBJECT

private slots:
    void file_name_data();
    void file_name();
    void matches_fixture_data();
    void matches_fixture();
    void lines_are_laid_out_in_columns();
    void input_is_copied_unchanged_data();
    void input_is_copied_unchanged();
    void long_caption_is_not_cut();
    void code_page_data();
    void code_page();

    // These slots write to a real temporary directory through write_file_atomically, instead of
    // checking report_bytes alone.
    void second_save_replaces_first();
    void failed_write_keeps_earlier_report_data();
    void failed_write_keeps_earlier_report();
    void read_only_directory_keeps_earlier_report();
};

void Report_Test::file_name_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");
    // The name is tavik_ followed by the date as yyyyMMdd and .txt, so 13 April 2021 gives
    // 20210413 and 2 January 2022 gives 20220102.
    QTest::newRow("13 April 2021") << QDate(2021, 4, 13) << "tavik_20210413.txt";
    QTest::newRow("single digits are padded") << QDate(2022, 1, 2) << "tavik_20220102.txt";
    QTest::newRow("last day of a year") << QDate(2023, 12, 31) << "tavik_20231231.txt";
}

void Report_Test::file_name()
{
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(report_file_name(date), name);
}

void Report_Test::matches_fixture_data()
{
    QTest::addColumn<Report_Texts>("texts");
    QTest::addColumn<QString>("fixture");
    Report_Texts before = grid_texts();
    // Each row pairs some texts with a fixture file name. The comparison is byte for byte, so line
    // endings, padding and the code page all count.
    QTest::newRow("before any input") << before << "report_before_input.txt";
    QTest::newRow("after a paste") << showing_record(pasted_input(), false) << "report_after_paste.txt";
    QTest::newRow("shown record moved") << showing_record(pasted_input(), true) << "report_record_moved.txt";
    QTest::newRow("input ends in a line break")
        << showing_record(pasted_input() + QStringLiteral("\r\n"), false) << "report_input_line_break.txt";
}

void Report_Test::matches_fixture()
{
    QFETCH(Report_Texts, texts);
    QFETCH(QString, fixture);
    // TAVIK_OUTPUT_FIXTURES is a string literal joined to "/" at compile time, so the fixture
    // directory is fixed when the test is built.
    const QByteArray expected = read_all(QStringLiteral(TAVIK_OUTPUT_FIXTURES "/") + fixture);
    const QByteArray actual = report_bytes(texts);
    if (actual != expected) {
        // Leave the bytes behind for a diff against the fixture.
        const QString dump = QDir::temp().filePath(QStringLiteral("actual_") + fixture);
        QFile file(dump);
        if (file.open(QIODevice::WriteOnly))
            file.write(actual);
        QFAIL(qPrintable(QStringLiteral("report differs from %1; actual bytes in %2").arg(fixture, dump)));
    }
}

void Report_Test::lines_are_laid_out_in_columns()
{
    // Using the input "one line" makes the layout countable: title, rule, blank line, the input
    // line, another blank line, then one line per parameter.
    const QByteArray bytes = report_bytes(showing_record(QStringLiteral("one line"), false));
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n")); // no bare LF
    const QList<QByteArray> lines = crlf_lines(bytes);
    QCOMPARE(lines.size(), 3 + 1 + 1 + kParameterCount);
    QVERIFY(lines[0].startsWith("TAVIK LoRa Telemetry Decoder   "));
    // The title must be longer than its 31-character prefix, so some text follows the three spaces
    // after the name.
    QVERIFY(lines[0].size() > 31);
    QCOMPARE(lines[1], QByteArray(57, '='));
    QCOMPARE(lines[2], QByteArray());
    QCOMPARE(lines[3], QByteArray("one line"));
    QCOMPARE(lines[4], QByteArray());
    for (int i = 0; i < kParameterCount; ++i) {
        const QByteArray& line = lines[5 + i];
        const QByteArray caption = Parameter_Table[i].caption;
        QVERIFY2(line.startsWith(caption), line.constData());
        // Captions are padded with spaces up to column 22, so each value starts at byte 22. "BRK
        // Temp" has 8 characters and is followed by 14 spaces, as the worked example below shows.
        QCOMPARE(line.mid(caption.size(), 22 - caption.size()), QByteArray(22 - caption.size(), ' '));
        // The value is followed by one space and then the unit. The space stays even when the unit
        // is empty, as long_caption_is_not_cut checks.
        QCOMPARE(line.mid(22), QByteArray(kFirstRecord[i]) + ' ' + Parameter_Table[i].unit);
    }
    // The worked example: parameter 6 showing 23.
    QCOMPARE(lines[5 + 6], QByteArray("BRK Temp") + QByteArray(14, ' ') + "23 C");
}

void Report_Test::input_is_copied_unchanged_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("copied");
    // The copied block is the input, then CRLF, then the blank line before the parameters, so an
    // empty box yields exactly two CRLFs.
    QTest::newRow("empty box gives one empty line") << QString() << QByteArray("\r\n\r\n");
    QTest::newRow("several lines") << "a\r\nb\r\n\r\nc" << QByteArray("a\r\nb\r\n\r\nc\r\n\r\n");
    // A trailing CRLF in the box is kept as text. The report therefore gets an extra empty line
    // before the usual terminator and blank line.
    QTest::newRow("trailing break adds an empty line") << "a\r\n" << QByteArray("a\r\n\r\n\r\n");
    QTest::newRow("not a frame, not filtered") << "  hello\tworld " << QByteArray("  hello\tworld \r\n\r\n");
}

void Report_Test::input_is_copied_unchanged()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, copied);
    Report_Texts texts = grid_texts();
    texts.input = input;
    const QByteArray bytes = report_bytes(texts);
    const QByteArray head = "=\r\n\r\n";
    // If the head is missing, indexOf gives -1 and start becomes 4. A head found at offset 0 gives
    // 5. Both fail the next check instead of reading from a wrong place.
    const int start = static_cast<int>(bytes.indexOf(head)) + head.size();
    QVERIFY(start > head.size());
    // The copied bytes must be followed directly by the first parameter line, which starts with
    // "Frame Number ". On failure the message shows 80 bytes from start.
    QVERIFY2(bytes.mid(start).startsWith(copied + "Frame Number "), bytes.mid(start, 80).constData());
}

void Report_Test::long_caption_is_not_cut()
{
    Report_Texts texts = grid_texts();
    // This caption has 23 characters, past the 22-character column, so it is neither cut nor
    // padded: the value 1 follows it directly.
    texts.captions[0] = QStringLiteral("A caption of exactly 24");
    texts.values[0] = QStringLiteral("1");
    texts.units[3] = QString();
    texts.values[3] = QStringLiteral("2");
    const QList<QByteArray> lines = crlf_lines(report_bytes(texts));
    QCOMPARE(lines[5], QByteArray("A caption of exactly 241 "));
    // No unit still gives the space after the value.
    QCOMPARE(lines[8], QByteArray("Restart Counter       2 "));
}

void Report_Test::code_page_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << "TX Power 12" << QByteArray("TX Power 12");
    QTest::newRow("Latin-1 letters") << QString::fromUtf8("\u00e9\u00c4\u00ff\u00a0") << QByteArray("\xe9\xc4\xff\xa0");
    QTest::newRow("the 0x80 row") << QString::fromUtf8("\u20ac\u2122\u0160\u0178") << QByteArray("\x80\x99\x8a\x9f");
    // U+0081 and U+009D come out as bytes 81 and 9D, while U+0080 in a later row gives "?". C1
    // code points therefore pass through only where the byte has no other meaning in the code
    // page.
    QTest::newRow("unassigned bytes round-trip") << QString::fromUtf8("\u0081\u009d") << QByteArray("\x81\x9d");
    QTest::newRow("Cyrillic is not in the code page") << QString::fromUtf8("\u0416x") << QByteArray("?x");
    QTest::newRow("C1 control with a 1252 meaning") << QString::fromUtf8("\u0080") << QByteArray("?");
    // The emoji is one character stored as a surrogate pair in QString, yet it must yield a single
    // "?" rather than two.
    QTest::newRow("one ? for a character beyond the BMP") << QString::fromUtf8("a\U0001F600b") << QByteArray("a?b");
    // A NUL character is kept as one zero byte; it is neither dropped nor taken as the end of the
    // string.
    QTest::newRow("zero character") << QString(QChar(0)) << QByteArray(1, '\0');
}

void Report_Test::code_page()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(to_windows_1252(text), bytes);
}

void Report_Test::second_save_replaces_first()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(report_file_name(QDate(2021, 4, 13)));
    const QByteArray first = report_bytes(showing_record(pasted_input(), false));
    const QByteArray second = report_bytes(grid_texts());
    QVERIFY(second.size() < first.size()); // a shorter file must not keep the longer tail
    // The second call replaces an existing file, so both the first write and the replacement are
    // checked through the ok flag of Write_Outcome.
    QVERIFY(write_file_atomically(path, first).ok);
    QCOMPARE(read_all(path), first);
    QVERIFY(write_file_atomically(path, second).ok);
    QCOMPARE(read_all(path), second);
    // Listing Files | Hidden must give only the report's name, so no temporary file from either
    // write may remain beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

void Report_Test::failed_write_keeps_earlier_report_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a directory in the file's place") << "directory";
    QTest::newRow("the file system refuses the size (disk full)") << "file-size-limit";
    QTest::newRow("directory does not exist") << "missing-directory";
}

void Report_Test::failed_write_keeps_earlier_report()
{
    QFETCH(QString, fault);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("tavik_20210413.txt"));
    const QByteArray earlier = "earlier report\r\n";
    const QByteArray report = report_bytes(showing_record(pasted_input(), false));
    Write_Outcome outcome;

    // A directory with a file inside stands where the report should go. The write must fail and
    // leave the directory and its file as they were.
    if (fault == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tavik_20210413.txt")));
        QFile inner(path + QStringLiteral("/kept"));
        QVERIFY(inner.open(QIODevice::WriteOnly));
        inner.write(earlier);
        inner.close();
        outcome = write_file_atomically(path, report);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(read_all(path + QStringLiteral("/kept")), earlier);
    } else if (fault == QLatin1String("file-size-limit")) {
        // The earlier report is written while the file-size limit still has its normal value.
        QVERIFY(write_file_atomically(path, earlier).ok);
        // Even root cannot write past RLIMIT_FSIZE: the write fails as on a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // 512 bytes lies below the report's size, which the next line checks, so writing the full
        // report exceeds RLIMIT_FSIZE.
        small.rlim_cur = 512;
        QVERIFY(report.size() > 512);
        // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring
        // it makes the write return an error instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        outcome = write_file_atomically(path, report);
        // Limit and handler are put back before any QCOMPARE, since a failing check returns from
        // the slot and would leave them set for the remaining tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        QCOMPARE(read_all(path), earlier);
    } else {
        // The path lies inside a directory that is never created; the space in its name is only
        // part of the name.
        path = dir.filePath(QStringLiteral("no such dir/tavik_20210413.txt"));
        outcome = write_file_atomically(path, report);
        QVERIFY(!QFileInfo::exists(path));
    }
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.error.isEmpty());
    // No temporary file is left behind either.
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // At most one entry may remain in the directory: the earlier report, or the directory holding
    // "kept". In the missing-directory case the directory is empty.
    QVERIFY2(left.size() <= 1, qPrintable(left.join(QLatin1Char(' '))));
}

void Report_Test::read_only_directory_keeps_earlier_report()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tavik_20210413.txt"));
    QVERIFY(write_file_atomically(path, "earlier\r\n").ok);
    Write_Outcome outcome;
    {
        const tavik::testing::ReadOnlyDirectory read_only(QFile::encodeName(dir.path()).toStdString());
        // When the directory stays writable, holds() is false and the test is skipped rather than
        // failed.
        if (!read_only.holds())
            QSKIP("nothing here keeps root from writing into the directory");
        outcome = write_file_atomically(path, report_bytes(grid_texts()));
    }
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(read_all(path), QByteArray("earlier\r\n"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, as nothing here needs widgets.
QTEST_GUILESS_MAIN(Report_Test)
#include "test_report.moc"
