// The window's behaviour: parse, refresh, record view, selection and chart, driven
// through its controls as a user's input drives them.
#include "bounded_line_model.h"
#include "chart_rows.h"
#include "form1.h"
#include "message_box.h"
#include "record_scroll_bar.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Background colours the tests expect: the selected parameter's value box is light yellow and
// every other one is white.
const QColor kWhite(255, 255, 255);
const QColor kLightYellow(255, 255, 192);

// Reads the Base role, the colour a line edit fills its text area with, which is where the
// highlight shows.
QColor box_colour(const Form1& form, int i)
{
    return form.Text1(i)->palette().color(QPalette::Base);
}

// Counts the checked parameter buttons; after any selection the tests expect exactly one.
int checked_options(const Form1& form)
{
    int n = 0;
    for (int i = 0; i < kParameterCount; ++i)
        n += form.Option1(i)->isChecked() ? 1 : 0;
    return n;
}

// Three frames: two timestamped, one bare, each with its own values.
std::vector<std::string> three_frames()
{
    // The second line uses a tab after its timestamp and sets raw bytes at two offsets, so both
    // separators and the raw-box formatting get covered. The third has no timestamp, so its chart
    // label falls back to its record number.
    return {
        FrameBuilder().set("TX Power", 5).set("BRK Temp", -3).set("Frame Number", 513)
            .text_field("FIRST").timestamped_line("12:00:01"),
        FrameBuilder().set("TX Power", -10).set("BRK Temp", 21).at(58, {0x34, 0x12})
            .at(91, {1, 2, 3, 4, 5, 6}).timestamped_line("12:00:02", '\t'),
        FrameBuilder().set("TX Power", 20).set("BRK Temp", 7).text_field("LAST FRAME").bare_line(),
    };
}

} // namespace

class Form1Behaviour : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;

    void parse(const QString& text) { form->Text8()->setPlainText(text); }

private slots:
    void init() { form = std::make_unique<Form1>(); }
    void cleanup()
    {
        form.reset();
        set_message_capture({});
    }

    void firstParseSelectsTxPowerAndShowsRecordOne()
    {
        parse(input_text(three_frames()));

        // After the first parse the scroll bar is enabled and runs from record 1 to the record
        // count, and the counter reads "#shown / count".
        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(3));
        QVERIFY(form->HScroll1()->isEnabled());
        QCOMPARE(form->HScroll1()->value(), 1);
        QCOMPARE(form->HScroll1()->bar_maximum(), 3);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 3"));

        QCOMPARE(form->Text1(5)->text(), QStringLiteral("5"));
        QCOMPARE(form->Text1(6)->text(), QStringLiteral("-3"));
        QCOMPARE(form->Text1(0)->text(), QStringLiteral("513"));

        // A parse selects index 5 (TX Power) by itself: its button is checked, its box alone is
        // highlighted and the group box carries its caption.
        QVERIFY(form->Option1(5)->isChecked());
        QCOMPARE(checked_options(*form), 1);
        for (int i = 0; i < kParameterCount; ++i)
            QCOMPARE(box_colour(*form, i), i == 5 ? kLightYellow : kWhite);
        QCOMPARE(form->Frame1()->title(), QStringLiteral("TX Power"));

        // Chart rows are numbered from 1. Each row's data is the selected parameter's value in
        // that record, and its label is the frame's timestamp, or the record number for the bare
        // third frame.
        ChartRows* chart = form->MSChart1();
        QCOMPARE(chart->row_count(), 3);
        const QStringList data = {QStringLiteral("5"), QStringLiteral("-10"), QStringLiteral("20")};
        const QStringList labels = {QStringLiteral("12:00:01"), QStringLiteral("12:00:02"), QStringLiteral("3")};
        for (int r = 1; r <= 3; ++r) {
            QCOMPARE(chart->data(r), data[r - 1]);
            QCOMPARE(chart->row_label(r), labels[r - 1]);
        }
        // redraw builds the series with the record number as x, so the second point is (2, -10).
        chart->redraw();
        QCOMPARE(chart->series()->count(), 3);
        QCOMPARE(chart->series()->at(1), QPointF(2, -10));

        // The hidden panes: one List1 entry per line, one dump line per frame.
        BoundedLineModel* list = form->List1_entries();
        QCOMPARE(list->rowCount(), 3);
        // Each entry pairs the line's length with the number of frames decoded before it: 295 for
        // the two timestamped lines, 286 for the bare one, and 0, 1, 2 frames before them.
        QCOMPARE(list->line(0), QStringLiteral("295 : 0"));
        QCOMPARE(list->line(1), QStringLiteral("295 : 1"));
        QCOMPARE(list->line(2), QStringLiteral("286 : 2"));
        BoundedLineModel* dump = form->Text3_lines();
        QCOMPARE(dump->rowCount(), 3);
        // Each dump line is 429 characters and ends with a space; with its CR LF it takes 431
        // characters of the whole text, hence 3 * 431.
        QCOMPARE(dump->line(0).size(), 429);
        QVERIFY(dump->line(0).startsWith(QStringLiteral("8E 00 ")));
        QVERIFY(dump->text().endsWith(QStringLiteral(" \r\n")));
        QCOMPARE(dump->text().size(), 3 * 431);

        // Text4 holds the text field of the last decoded frame.
        QCOMPARE(form->Text4()->text(), QStringLiteral("LAST FRAME").leftJustified(24, u' '));
    }

    void rawBoxesShowHexAndLongTextsShowTheirBeginning()
    {
        parse(input_text(three_frames()));
        // Record 2 is the frame with raw bytes set; raw boxes show them as hex pairs separated by
        // spaces.
        form->HScroll1()->setValue(2);
        QCOMPARE(form->Text1(7)->text(), QStringLiteral("34 12"));
        QCOMPARE(form->Text1(22)->text(), QStringLiteral("01 02 03 04 05 06"));
        // The cursor at 0 keeps the start of a text wider than its box in view.
        QCOMPARE(form->Text1(22)->cursorPosition(), 0);
        // The chart plots the number behind a raw box.
        form->Option1(7)->click();
        // The raw bytes 34 12 plot as 4660, that is 0x1234, so the first byte is the low one.
        QCOMPARE(form->MSChart1()->data(2), QStringLiteral("4660"));
        form->Option1(22)->click();
        // The six-byte field plots as 0.
        QCOMPARE(form->MSChart1()->data(2), QStringLiteral("0"));
    }

    void navigationWritesCounterBeforeGrid()
    {
        parse(input_text(three_frames()));
        // Kept to show that moving through records never rewrites Text4.
        const QString text4 = form->Text4()->text();

        QStringList counter_seen_by_grid;
        // The handler reads the counter at the moment the grid's TX Power box changes; finding "#2
        // / 3" there proves the counter was written first.
        connect(form->Text1(5), &QLineEdit::textChanged, this,
                [&] { counter_seen_by_grid << form->Text2()->text(); });
        // triggerAction moves the bar as a click on its arrow would, so valueChanged reaches the
        // form's handler.
        form->HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);

        QCOMPARE(form->HScroll1()->value(), 2);
        QCOMPARE(counter_seen_by_grid, QStringList{QStringLiteral("#2 / 3")});
        QCOMPARE(form->Text1(5)->text(), QStringLiteral("-10"));
        QCOMPARE(form->Text2()->text(), QStringLiteral("#2 / 3"));

        // A page step from 2 would pass the maximum, so the bar stops at the last record, 3.
        form->HScroll1()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(form->HScroll1()->value(), 3);
        QCOMPARE(form->Text1(5)->text(), QStringLiteral("20"));
        form->HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(form->HScroll1()->value(), 3); // the last record stops it

        // Text4 keeps the last decoded frame's text field, whatever record is shown.
        QCOMPARE(form->Text4()->text(), text4);
        // The selection stays as it was.
        QVERIFY(form->Option1(5)->isChecked());
        QCOMPARE(form->Frame1()->title(), QStringLiteral("TX Power"));
    }

    // A user without a mouse reaches the scroll bar with Tab, as any other control, and
    // moves through the records with the keys.
    void keysMoveTheShownRecord_data()
    {
        QTest::addColumn<bool>("frames"); // three frames, or none (the bar then offers 0 and 1)
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QString>("tx_power"); // empty: not checked
        // Each row starts at a record, presses one key on the focused bar and expects the counter
        // and TX Power box of the record it lands on; for example, PageDown from 2 stops at 3.
        QTest::newRow("Right") << true << int(Qt::Key_Right) << 1 << "#2 / 3" << "-10";
        QTest::newRow("Left") << true << int(Qt::Key_Left) << 2 << "#1 / 3" << "5";
        QTest::newRow("Right at the last") << true << int(Qt::Key_Right) << 3 << "#3 / 3" << "20";
        QTest::newRow("End") << true << int(Qt::Key_End) << 1 << "#3 / 3" << "20";
        QTest::newRow("Home") << true << int(Qt::Key_Home) << 3 << "#1 / 3" << "5";
        QTest::newRow("PageDown") << true << int(Qt::Key_PageDown) << 2 << "#3 / 3" << "20";
        // The maximum 0 lies right of the minimum 1: Right goes to 0, Left back to 1.
        QTest::newRow("Right, no frames") << false << int(Qt::Key_Right) << 1 << "#0 / 0" << "";
        QTest::newRow("Left, no frames") << false << int(Qt::Key_Left) << 0 << "#1 / 0" << "";
    }

    void keysMoveTheShownRecord()
    {
        QFETCH(bool, frames);
        QFETCH(int, key);
        QFETCH(int, start);
        QFETCH(QString, counter);
        QFETCH(QString, tx_power);
        // The window must be shown and active for the key clicks to reach the focus widget.
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Without frames the bar has minimum 1 and maximum 0, which the last two rows rely on.
        parse(frames ? input_text(three_frames()) : QStringLiteral("no frame here"));
        form->HScroll1()->setValue(start);

        // The control before it in the tab order is the record counter.
        form->Text2()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Tab from the counter must land on the bar, or the key below would go to another control.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->HScroll1()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(form->Text2()->text(), counter);
        // With no frames there is no TX Power value to check.
        if (!tx_power.isEmpty())
            QCOMPARE(form->Text1(5)->text(), tx_power);
    }

    void selectionCaptionsAndHighlight_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        // Captions with a unit end in " [unit] " with a trailing space; those without one, raw
        // parameters included, are the bare name.
        QTest::newRow("no unit") << 0 << QStringLiteral("Frame Number");
        QTest::newRow("unit C") << 6 << QStringLiteral("BRK Temp [C] ");
        QTest::newRow("unit mAh") << 34 << QStringLiteral("Charge Level [mAh] ");
        QTest::newRow("unit mV") << 44 << QStringLiteral("Battery Volt [mV] ");
        QTest::newRow("raw") << 13 << QStringLiteral("MS Module State");
    }

    void selectionCaptionsAndHighlight()
    {
        QFETCH(int, index);
        QFETCH(QString, caption);
        parse(input_text(three_frames()));
        // Record 2 is shown before the click, so the test can check that the click keeps the shown
        // record.
        form->HScroll1()->setValue(2);

        form->Option1(index)->click();

        QCOMPARE(form->Frame1()->title(), caption);
        QVERIFY(form->Option1(index)->isChecked());
        QCOMPARE(checked_options(*form), 1);
        for (int i = 0; i < kParameterCount; ++i)
            QCOMPARE(box_colour(*form, i), i == index ? kLightYellow : kWhite);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#2 / 3"));
        QCOMPARE(form->MSChart1()->row_count(), 3);
        // After a click the chart holds the new parameter's value for every record, formatted by
        // value_text from the store's slot for that record.
        for (int r = 1; r <= 3; ++r) {
            const double v = form->telemetry().Tlm_Store.slot(r).Values[static_cast<std::size_t>(index)];
            QCOMPARE(form->MSChart1()->data(r), QString::fromStdString(value_text(v)));
        }
    }

    void parseAfterAnotherSelectionSelectsTxPowerAgain()
    {
        parse(input_text(three_frames()));
        form->Option1(6)->click();
        QCOMPARE(form->Frame1()->title(), QStringLiteral("BRK Temp [C] "));

        // Counts the times button 5 turns checked during the second parse; exactly one means the
        // parse selected it once.
        int clicks_of_5 = 0;
        connect(form->Option1(5), &QRadioButton::toggled, this, [&](bool on) { clicks_of_5 += on ? 1 : 0; });
        // The extra line end leaves the same three frames, so only the selection can differ.
        parse(input_text(three_frames()) + QStringLiteral("\r\n"));

        QCOMPARE(clicks_of_5, 1);
        QVERIFY(form->Option1(5)->isChecked());
        QVERIFY(!form->Option1(6)->isChecked());
        QCOMPARE(box_colour(*form, 6), kWhite);
        QCOMPARE(box_colour(*form, 5), kLightYellow);
        QCOMPARE(form->Frame1()->title(), QStringLiteral("TX Power"));
    }

    void parseWithoutFrames()
    {
        // A parse without frames still enables the bar, resets the selection to TX Power and shows
        // record 1 of the store, but the count is 0 and the chart has no rows.
        parse(QStringLiteral("no frame here"));

        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(0));
        QVERIFY(form->HScroll1()->isEnabled());
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 0"));
        QCOMPARE(form->HScroll1()->bar_maximum(), 0);
        QCOMPARE(form->MSChart1()->row_count(), 0);
        QVERIFY(form->Option1(5)->isChecked());
        QCOMPARE(form->Frame1()->title(), QStringLiteral("TX Power"));
        // Record 1 as stored: never filled, so zeros and empty raw texts.
        QCOMPARE(form->Text1(5)->text(), QStringLiteral("0"));
        QCOMPARE(form->Text1(7)->text(), QString());
    }

    void barAtZeroWithMaximumZeroChangesOnlyTheCounter()
    {
        parse(input_text(three_frames()));
        // A parse without frames does not clear the store, so record 1 still holds the first
        // parse's values.
        parse(QStringLiteral("nothing"));
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 0"));
        QCOMPARE(form->Text1(5)->text(), QStringLiteral("5")); // record 1 from the earlier parse

        // One step down takes the bar to 0: only the counter changes, and the grid keeps showing
        // record 1.
        form->HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(form->HScroll1()->value(), 0);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#0 / 0"));
        QCOMPARE(form->Text1(5)->text(), QStringLiteral("5"));

        form->HScroll1()->setValue(1);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 0"));
    }

    void fewerRecordsThanTheOneShownMovesToTheLast()
    {
        // Text1(0) shows the frame number, here 4 at record 4, which tells which record the grid
        // shows.
        parse(input_text(numbered_frames(5)));
        form->HScroll1()->setValue(4);
        QCOMPARE(form->Text1(0)->text(), QStringLiteral("4"));

        QStringList counters;
        // Connected after the form's own handler, so each entry is the counter as that handler
        // left it.
        connect(form->HScroll1(), &QScrollBar::valueChanged, this,
                [&] { counters << form->Text2()->text(); });
        // Only two records now, so the bar's value 4 lies above the new maximum 2.
        parse(input_text(numbered_frames(2)));

        // The new maximum moved the value inside the refresh, and the handler ran there.
        QCOMPARE(counters, QStringList{QStringLiteral("#2 / 2")});
        QCOMPARE(form->HScroll1()->value(), 2);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#2 / 2"));
        QCOMPARE(form->Text1(0)->text(), QStringLiteral("2"));
        QCOMPARE(form->MSChart1()->row_count(), 2);
    }

    void clickBeforeAnyInput()
    {
        // Before any parse the bar is disabled and there are no records, yet the click still sets
        // the caption and the highlight.
        form->Option1(3)->click();

        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 0"));
        QVERIFY(!form->HScroll1()->isEnabled());
        QCOMPARE(form->HScroll1()->value(), 1);
        QCOMPARE(form->HScroll1()->bar_maximum(), 0);
        QCOMPARE(form->Frame1()->title(), QStringLiteral("Restart Counter"));
        QCOMPARE(form->MSChart1()->row_count(), 0);
        QCOMPARE(box_colour(*form, 3), kLightYellow);
        QCOMPARE(box_colour(*form, 5), kWhite);
        // Nothing was parsed, so the grid stays empty.
        QCOMPARE(form->Text1(3)->text(), QString());
    }

    void aClickOnTheSelectedButtonRunsNothing()
    {
        parse(input_text(three_frames()));
        // Clearing the chart rows shows whether a selection runs, because a selection would refill
        // them to 3.
        form->MSChart1()->set_row_count(0);
        form->Option1(5)->click();
        QCOMPARE(form->MSChart1()->row_count(), 0); // no second selection ran
    }

    void moreFramesThanTheStoreHolds()
    {
        // The store keeps 100 records; the frame count still counts all 150, and Text7 says how
        // many were left out.
        parse(input_text(numbered_frames(150)));

        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(150));
        QCOMPARE(form->shown_record_count(), 100);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 100"));
        QCOMPARE(form->HScroll1()->bar_maximum(), 100);
        QCOMPARE(form->MSChart1()->row_count(), 100);
        QCOMPARE(form->MSChart1()->row_label(100), QStringLiteral("100"));
        QCOMPARE(form->Text7()->text(), QStringLiteral("150 frames found; the first 100 are shown"));

        // Jumps to the bar's own maximum, which is expected to be 100.
        form->HScroll1()->setValue(form->HScroll1()->maximum());
        QCOMPARE(form->HScroll1()->value(), 100);
        QCOMPARE(form->Text2()->text(), QStringLiteral("#100 / 100"));
        QCOMPARE(form->Text2()->cursorPosition(), 0); // wider than its box: its "#" stays in view
        QCOMPARE(form->Text1(0)->text(), QStringLiteral("100"));

        // Back to a count the store holds: the notice goes.
        parse(input_text(numbered_frames(3)));
        QCOMPARE(form->Text7()->text(), QString());
        // The bar, left at 100, is pulled down to the new maximum 3.
        QCOMPARE(form->Text2()->text(), QStringLiteral("#3 / 3"));
    }

    void frameCountNoticeLeavesOtherStatusAlone()
    {
        parse(input_text(numbered_frames(101)));
        QCOMPARE(form->Text7()->text(), QStringLiteral("101 frames found; the first 100 are shown"));
        // A status text other than the notice stays in place through the next parse, even a parse
        // within the store's size.
        form->Text7()->setText(QStringLiteral("tavik_20240101.txt has been written"));
        parse(input_text(numbered_frames(1)));
        QCOMPARE(form->Text7()->text(), QStringLiteral("tavik_20240101.txt has been written"));
    }

    void pastedLineEndsOfEveryKindDecode_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("CR LF") << QStringLiteral("\r\n");
        QTest::newRow("LF") << QStringLiteral("\n");
        QTest::newRow("CR") << QStringLiteral("\r");
    }

    void pastedLineEndsOfEveryKindDecode()
    {
        QFETCH(QString, separator);
        // A trailing separator as well, so the last frame line ends like the others and the box
        // holds four blocks, the last one empty.
        const QString text = input_text(three_frames(), separator) + separator;
        QGuiApplication::clipboard()->setText(text);
        // Where the clipboard does not hand back what was set, a paste would test nothing.
        if (QGuiApplication::clipboard()->text() != text)
            QSKIP("this platform has no clipboard");
        form->Text8()->paste();

        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(3));
        QCOMPARE(form->Text8()->blockCount(), 4);
        // Whatever the separator, text8_text gives the lines joined by CR LF.
        QCOMPARE(form->text8_text(), input_text(three_frames()) + QStringLiteral("\r\n"));
        QCOMPARE(form->Text2()->text(), QStringLiteral("#1 / 3"));
        QCOMPARE(form->MSChart1()->row_label(2), QStringLiteral("12:00:02"));
    }

    void typedTextKeepsItsCharacters()
    {
        // A no-break space is not a plain space: the line is 287 characters, no frame.
        const QString line = qt(numbered_frame(1)) + QChar(0x00A0);
        parse(line);
        // text8_text keeps the no-break space, and the List1 entry shows the length 287 with no
        // frame before it.
        QCOMPARE(form->text8_text(), line);
        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(0));
        QCOMPARE(form->List1_entries()->line(0), QStringLiteral("287 : 0"));
    }

    void text4ShowsUnprintableBytesReadably()
    {
        // Text field "AB", then four bytes placed from offset 28 that plain text cannot show.
        const std::string line = FrameBuilder().text_field("AB").at(28, {0x00, 0x80, 0xE9, 0x07}).bare_line();
        parse(qt(line));
        QCOMPARE(form->Text4()->text().size(), 24);
        // The four bytes come out as U+2400, the euro sign, é and U+2407, and Text4 stays 24
        // characters long.
        QCOMPARE(form->Text4()->text().left(6), QStringLiteral("AB\u2400\u20AC\u00E9\u2407"));
    }

    void hiddenPanesStayBoundedWhileTyping()
    {
        // Every keystroke adds the whole input again; 400 keystrokes of 30 lines.
        const QString text = input_text(numbered_frames(25)) + QStringLiteral("\r\na\r\nb\r\nc\r\nd\r\n");
        // Odd and even keystrokes differ by the trailing "x", so the input text changes at every
        // step.
        for (int k = 0; k < 400; ++k)
            parse(k % 2 ? text : text + QStringLiteral("x"));
        // Both panes stop at kMaxLines and drop their oldest lines. The last 30 entries are
        // therefore the final parse's lines: its first frame line "286 : 0" and its empty last
        // line "0 : 25", after 25 frames.
        const int cap = static_cast<int>(BoundedLineModel::kMaxLines);
        QCOMPARE(form->List1_entries()->rowCount(), cap);
        QCOMPARE(form->List1_entries()->line(cap - 1), QStringLiteral("0 : 25"));
        QCOMPARE(form->List1_entries()->line(cap - 30), QStringLiteral("286 : 0"));
        QCOMPARE(form->Text3_lines()->rowCount(), cap);
    }

    void text5JoinsTheHexDumpIntoText6()
    {
        // In this input only the byte columns count. The header line, the offsets, the ascii
        // column after two spaces and the last line without a line break add nothing, while é
        // stays as typed.
        form->Text5()->setPlainText(QStringLiteral(
            "offset 00 01 02\r\n"
            "00000 8E 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ascii column\r\n"
            "00010 \u00E9F\r\n"
            "0020"));
        QCOMPARE(form->Text6()->text(),
                 QStringLiteral("8E0102030405060708090A0B0C0D0E0F\u00E9F"));
        // With no line break at all, Text6 is emptied.
        form->Text5()->setPlainText(QStringLiteral("no line break"));
        QCOMPARE(form->Text6()->text(), QString());
    }

    void decoderMessagesBecomeInformationBoxes()
    {
        QStringList seen;
        // The capture takes the place of the box and records its title and text.
        set_message_capture([&](const QString& title, const QString& text) { seen << title << text; });
        notify_user("Start after end");
        QCOMPARE(seen, (QStringList{QStringLiteral("TAVIK LoRa Telemetry Decoder"), QStringLiteral("Start after end")}));
    }

    // A file name on the first line ("The report /tmp/a<b>c/... could not be written") is
    // shown as it is, not taken for markup.
    void informationBoxesShowTheirTextAsItIs()
    {
        const QString text = QStringLiteral("The report /tmp/a<b>c/x.txt could not be written:\nPermission denied");
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        // Runs once the modal box's event loop is running: it reads what the box shows and accepts
        // the box, so information_box returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            format = box->textFormat();
            box->accept();
        });
        information_box(nullptr, QStringLiteral("TAVIK"), text);
        QCOMPARE(shown, text);
        // The plain text format keeps "<b>" in the path from being read as markup.
        QCOMPARE(format, Qt::PlainText);
    }

    void exitClosesEveryWindow()
    {
        form->show();
        // A second top-level window, to check that exit closes more than the form.
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The Exit action is found by its object name and triggered as the menu would trigger it.
        form->findChild<QAction*>(QStringLiteral("MenuFileExit"))->trigger();
        QVERIFY(!form->isVisible());
        QVERIFY(!other.isVisible());
    }
};

QTEST_MAIN(Form1Behaviour)
#include "test_form1_behaviour.moc"
