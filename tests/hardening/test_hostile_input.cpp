// Hostile input through the window's real paste path (select all, paste from the
// clipboard): huge pastes, more lines than a 16-bit index counts, a megabyte on one
// line, bytes no receiver writes. The window must stay up with the right count and the
// right records, and repeated pastes must not pile up memory.
#include "chart_rows.h"
#include "form1.h"
#include "resident_memory.h"
#include "record_scroll_bar.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Frame k of a test input: its number, a TX Power and a BRK Temp of its own, and a
// text field naming it, so that a record tells which frame it came from.
FrameBuilder frame(int k)
{
    return FrameBuilder()
        .set("Frame Number", k)
        .set("TX Power", k % 61 - 30)
        .set("BRK Temp", k % 97)
        .text_field("F" + std::to_string(k));
}

std::string time_label(int k)
{
    const int s = k % 86400;
    char label[16];
    std::snprintf(label, sizeof label, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return label;
}

// Frames first..last; odd ones timestamped, even ones bare.
void append_frames(QString& text, int first, int last)
{
    for (int k = first; k <= last; ++k) {
        const FrameBuilder f = frame(k);
        text += qt(k % 2 ? f.timestamped_line(time_label(k)) : f.bare_line());
        text += QStringLiteral("\r\n");
    }
}

QString frames_text(int count)
{
    QString text;
    text.reserve(qsizetype(count) * 297);
    append_frames(text, 1, count);
    return text;
}

constexpr int kTenMegabytesOfFrames = 10 * 1024 * 1024 / 297 + 1; // 297 characters a line

// 32,800 lines that are no frames, the 100 frames, then more noise up to 40,000 lines:
// every frame sits past what a 16-bit line index can count.
QString forty_thousand_lines()
{
    QString text;
    for (int n = 0; n < 32800; ++n)
        text += (n % 3 ? QStringLiteral("x\r\n") : QStringLiteral("\r\n"));
    append_frames(text, 1, 100);
    for (int n = 32900; n < 40000 - 1; ++n)
        text += QStringLiteral("noise\r\n");
    text += QStringLiteral("end"); // line 40,000, no line break after it
    return text;
}

// A megabyte of hex digits behind "8E" is no frame: a line is one only at its length.
QString megabyte_line()
{
    QString text;
    append_frames(text, 1, 1);
    QString huge = QStringLiteral("8E");
    huge += QString(1024 * 1024 - 2, QLatin1Char('A'));
    text += huge + QStringLiteral("\r\n");
    append_frames(text, 2, 3);
    return text;
}

// Bytes no receiver writes, on lines of their own and inside frame lines.
QString strange_characters()
{
    QString text;
    append_frames(text, 1, 1);
    text += QString(3, QChar(0)) + QStringLiteral("\r\n");
    QString controls;
    for (char16_t c = 1; c < 0x20; ++c)
        if (c != u'\r' && c != u'\n')
            controls += QChar(c);
    text += controls + QChar(0x7F) + QStringLiteral("\r\n");
    text += QStringLiteral("\u00E9\u20AC\u6F22\U0001F600\uFFFD\u200B\r\n");
    // A frame line whose separator is not ASCII: character 9 is never examined.
    text += qt(time_label(2)) + QChar(0x00E9) + qt(frame(2).hex()) + QStringLiteral("\r\n");
    // A frame line carrying a NUL and a control in one of its pairs (positions 3..4 hold
    // no parameter of the frame): every pair converts, so it is still a frame.
    QString third = qt(frame(3).bare_line());
    third[4] = QChar(0);
    third[5] = QChar(0x01);
    text += third + QStringLiteral("\r\n");
    // A frame line cut by a lone CR: two lines in the box, neither a frame.
    QString cut = qt(frame(99).bare_line());
    cut.insert(100, QLatin1Char('\r'));
    text += cut + QStringLiteral("\r\n");
    append_frames(text, 4, 4);
    return text;
}

using TextMaker = std::function<QString()>;

} // namespace

Q_DECLARE_METATYPE(TextMaker)

class HostileInput : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;

    // What a user does: select everything in the box, paste over it.
    void paste_over(const QString& text)
    {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(form->Text8(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form->Text8(), Qt::Key_V, Qt::ControlModifier);
    }

    // The grid and the chart show frame k in record r.
    void check_record(int r, int k)
    {
        form->HScroll1()->setValue(r);
        QCOMPARE(form->HScroll1()->value(), r);
        const int n = form->shown_record_count();
        QCOMPARE(form->Text2()->text(), QStringLiteral("#%1 / %2").arg(r).arg(n));
        QCOMPARE(form->Text1(FrameBuilder::index_of("Frame Number"))->text(), QString::number(k));
        QCOMPARE(form->Text1(FrameBuilder::index_of("TX Power"))->text(), QString::number(k % 61 - 30));
        QCOMPARE(form->Text1(FrameBuilder::index_of("BRK Temp"))->text(), QString::number(k % 97));
        // The chart plots TX Power after every parse, labelled by time or record number.
        QCOMPARE(form->MSChart1()->data(r), QString::number(k % 61 - 30));
        QCOMPARE(form->MSChart1()->row_label(r), k % 2 ? qt(time_label(k)) : QString::number(r));
    }

    void check_counts(std::int64_t frames)
    {
        const int shown = static_cast<int>(std::min<std::int64_t>(frames, 100));
        QCOMPARE(form->telemetry().Frame_Count, frames);
        QCOMPARE(form->shown_record_count(), shown);
        QCOMPARE(form->HScroll1()->bar_maximum(), shown);
        QCOMPARE(form->MSChart1()->row_count(), shown);
        QCOMPARE(form->Text7()->text(),
                 frames > 100 ? Form1::too_many_frames_notice(frames) : QString());
    }

private slots:
    void initTestCase()
    {
        QApplication::clipboard()->setText(QStringLiteral("probe"));
        if (QApplication::clipboard()->text() != QStringLiteral("probe"))
            QFAIL("the offscreen platform has no clipboard to paste from");
    }

    void init()
    {
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() { form.reset(); }

    void pasteKeepsCountAndRecords_data()
    {
        QTest::addColumn<TextMaker>("make");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("text4");
        QTest::newRow("10 MB of frame lines")
            << TextMaker([] { return frames_text(kTenMegabytesOfFrames); }) << kTenMegabytesOfFrames
            << kTenMegabytesOfFrames + 1 << QStringLiteral("F100");
        QTest::newRow("40,000 lines, frames past line 32,767")
            << TextMaker(forty_thousand_lines) << 100 << 40000 << QStringLiteral("F100");
        QTest::newRow("5,000 frames")
            << TextMaker([] { return frames_text(5000); }) << 5000 << 5001 << QStringLiteral("F100");
        QTest::newRow("one line of 1 MB") << TextMaker(megabyte_line) << 3 << 5 << QStringLiteral("F3");
        QTest::newRow("NUL, control and non-ASCII characters")
            << TextMaker(strange_characters) << 4 << 10 << QStringLiteral("F4");
    }

    void pasteKeepsCountAndRecords()
    {
        QFETCH(TextMaker, make);
        QFETCH(int, frames);
        QFETCH(int, lines);
        QFETCH(QString, text4);
        const QString text = make();
        paste_over(text);

        QCOMPARE(form->Text8()->blockCount(), lines);
        check_counts(frames);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / %1").arg(std::min(frames, 100)));
        // The last frame the store took: frames beyond slot 100 are counted, not decoded.
        QCOMPARE(form->Text4()->text(), text4.leftJustified(24));
        check_record(1, 1);
        const int last = std::min(frames, 100);
        check_record(last, last);
    }

    void boxEmptiedAfterAFullPaste()
    {
        paste_over(frames_text(5000));
        check_counts(5000);
        QApplication::processEvents();
        // A text this large keeps no undo history: it would hold every pasted copy.
        QVERIFY(!form->Text8()->isUndoRedoEnabled());
        form->HScroll1()->setValue(60);

        QTest::keyClick(form->Text8(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form->Text8(), Qt::Key_Delete);

        QCOMPARE(form->text8_text(), QString());
        check_counts(0);
        // The bar cannot go below its minimum of 1; record 1 stays shown as stored.
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 0"));
        QCOMPARE(form->Text1(FrameBuilder::index_of("Frame Number"))->text(), QStringLiteral("1"));

        // And the box takes a paste again after that, with undo back for small texts.
        paste_over(frames_text(7));
        QApplication::processEvents();
        check_counts(7);
        check_record(7, 7);
        QVERIFY(form->Text8()->isUndoRedoEnabled());
        QTest::keyClicks(form->Text8(), QStringLiteral("zz"));
        check_counts(7);
        QTest::keyClick(form->Text8(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!form->text8_text().contains(QStringLiteral("zz")));
    }

    void repeatedPastesKeepMemoryFlat()
    {
        // Two texts of 10 MB in turn, so that every paste really changes the box.
        const QString texts[2] = {frames_text(kTenMegabytesOfFrames), frames_text(kTenMegabytesOfFrames - 1)};
        paste_over(texts[0]);
        QApplication::processEvents();
        const double after_first = tavik::testing::resident_mib();
        QVERIFY(after_first > 0);
        double after_last = after_first;
        for (int n = 1; n <= 6; ++n) {
            paste_over(texts[n % 2]);
            QApplication::processEvents();
            check_counts(kTenMegabytesOfFrames - n % 2);
            after_last = tavik::testing::resident_mib();
        }
        QApplication::clipboard()->clear();
        check_record(100, 100);
        qInfo("VmRSS after the first 10 MB paste %.1f MiB, after seven %.1f MiB", after_first, after_last);
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer holds freed memory back in its quarantine: RSS tells nothing here");
#endif
        QVERIFY2(after_last - after_first < 20.0,
                 qPrintable(QStringLiteral("RSS grew by %1 MiB").arg(after_last - after_first)));
    }
};

QTEST_MAIN(HostileInput)
#include "test_hostile_input.moc"
