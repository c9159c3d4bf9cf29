// The small adapters that give Qt widgets the window's behaviour.
#include "bounded_line_model.h"
#include "chart_rows.h"
#include "code_page.h"
#include "frame_box.h"
#include "option_group.h"
#include "record_scroll_bar.h"
#include "step_failure.h"
#include "text_box.h"

#include <QCategoryAxis>
#include <QLineSeries>
#include <QMimeData>
#include <QRadioButton>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QValueAxis>
#include <QTest>

#include <memory>

using namespace tavik;

// The place of a part of the bar (thumb, arrows), as the style lays it out.
class ProbeScrollBar : public RecordScrollBar {
public:
    // Fills the style option from the bar's current range and value, so the rectangle is the one
    // the style uses to paint and hit-test.
    QRect part(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    }
};

// Exposes the paste entry point to the test.
class PasteBox : public TextBox {
public:
    using TextBox::insertFromMimeData;
};

// Each private slot is a QtTest case; a slot ending in _data supplies rows to the case of the same
// name.
class Adapters : public QObject {
    Q_OBJECT

private slots:
    // ---- RecordScrollBar ----

    void scrollBarRangeSpansMinimumAndMaximum_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("after");
        // The Qt range runs from the lower to the higher of the fixed minimum 1 and the new
        // maximum. The value is clamped into it, so a maximum of 0 gives 0..1 and a value of 9
        // drops to 1.
        QTest::newRow("max above") << 1 << 12 << 1 << 12 << 1;
        QTest::newRow("value kept") << 7 << 12 << 1 << 12 << 7;
        QTest::newRow("value drops to max") << 9 << 4 << 1 << 4 << 4;
        QTest::newRow("max equals min") << 9 << 1 << 1 << 1 << 1;
        QTest::newRow("max 0 offers 0 and 1") << 9 << 0 << 0 << 1 << 1;
        QTest::newRow("max 0 at 1") << 1 << 0 << 0 << 1 << 1;
        QTest::newRow("negative max") << 1 << -3 << -3 << 1 << 1;
    }

    void scrollBarRangeSpansMinimumAndMaximum()
    {
        QFETCH(int, value);
        QFETCH(int, maximum);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(int, after);
        RecordScrollBar bar;
        // A large maximum first, so that start values such as 9 can be set before the range
        // shrinks.
        bar.set_bar_maximum(100);
        bar.setValue(value);
        QList<int> changes;
        // Connected only after setup, so the list records only what set_bar_maximum itself emits:
        // one change when the value is clamped, none otherwise.
        connect(&bar, &QScrollBar::valueChanged, this, [&](int v) { changes << v; });

        bar.set_bar_maximum(maximum);

        QCOMPARE(bar.bar_minimum(), 1); // the minimum never follows the maximum
        QCOMPARE(bar.bar_maximum(), maximum);
        QCOMPARE(bar.minimum(), low);
        QCOMPARE(bar.maximum(), high);
        QCOMPARE(bar.value(), after);
        QCOMPARE(changes, after == value ? QList<int>{} : QList<int>{after});
    }

    void newMaximumRunsTheHandlerInsideTheCall()
    {
        RecordScrollBar bar;
        bar.set_bar_maximum(10);
        bar.setValue(8);
        bool inside = false;
        int maximum_seen = -1;
        connect(&bar, &QScrollBar::valueChanged, this, [&] {
            QVERIFY(inside);
            maximum_seen = bar.bar_maximum();
        });
        inside = true;
        // Value 8 is clamped to 3, and valueChanged fires before set_bar_maximum returns, with
        // bar_maximum already updated.
        bar.set_bar_maximum(3);
        inside = false;
        QCOMPARE(maximum_seen, 3); // the handler reads the new maximum
    }

    // Clicked where a user clicks: the arrow at either end and the trough beside the thumb.
    // The value moves by one towards the end clicked, the thumb with it, whichever of the
    // minimum and the maximum is the lower; the left end is always the minimum's.
    void arrowsAndTroughMoveByOneTowardsTheEndClicked_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("after");
        QTest::newRow("right arrow") << 5 << 1 << "right arrow" << 2;
        QTest::newRow("left arrow") << 5 << 3 << "left arrow" << 2;
        QTest::newRow("trough right of the thumb") << 5 << 1 << "right trough" << 2;
        QTest::newRow("trough left of the thumb") << 5 << 5 << "left trough" << 4;
        // With maximum 0 below the minimum 1, the right end is 0. A right click from 1 lowers the
        // value to 0 and the thumb still moves right, and a right click at 0 changes nothing.
        QTest::newRow("maximum 0: right arrow") << 0 << 1 << "right arrow" << 0;
        QTest::newRow("maximum 0: left arrow") << 0 << 0 << "left arrow" << 1;
        QTest::newRow("maximum 0: trough right of the thumb") << 0 << 1 << "right trough" << 0;
        QTest::newRow("maximum 0: right arrow at the end") << 0 << 0 << "right arrow" << 0;
    }

    void arrowsAndTroughMoveByOneTowardsTheEndClicked()
    {
        QFETCH(int, maximum);
        QFETCH(int, start);
        QFETCH(QString, click);
        QFETCH(int, after);

        ProbeScrollBar bar;
        bar.resize(73, 25); // the window's HScroll1
        bar.set_bar_maximum(maximum);
        bar.setValue(start);
        const int thumb_before = bar.part(QStyle::SC_ScrollBarSlider).center().x();

        // The points x = 2 and width − 3 at mid-height land on the two arrows. The trough points
        // lie 2 px outside the thumb's edges.
        const int right = bar.width() - 3;
        const QMap<QString, QPoint> places = {
            {"left arrow", {2, 12}},
            {"right arrow", {right, 12}},
            {"left trough", {bar.part(QStyle::SC_ScrollBarSlider).left() - 2, 12}},
            {"right trough", {bar.part(QStyle::SC_ScrollBarSlider).right() + 2, 12}},
        };
        QTest::mouseClick(&bar, Qt::LeftButton, {}, places.value(click));

        QCOMPARE(bar.value(), after);
        const int thumb_after = bar.part(QStyle::SC_ScrollBarSlider).center().x();
        // An unchanged value must leave the thumb in place; otherwise the thumb moves right
        // exactly for clicks on the right.
        if (after == start)
            QCOMPARE(thumb_after, thumb_before);
        else
            QCOMPARE(thumb_after > thumb_before, click.startsWith(QLatin1String("right")));
    }

    // ---- OptionGroup ----

    void optionTurnedOnFromCodeRunsTheClickOnce()
    {
        // The buttons are children of parent, which is declared first. The group is therefore
        // destroyed before the buttons it refers to.
        QWidget parent;
        OptionGroup group;
        for (int i = 0; i < 4; ++i)
            group.add(new QRadioButton(&parent), i);
        QList<int> clicks;
        connect(&group, &OptionGroup::clicked, this, [&](int i) { clicks << i; });

        // Turning an option on from code emits clicked as a user click does; turning on one
        // already on emits nothing.
        group.turn_on(2);
        QCOMPARE(clicks, QList<int>{2});
        QCOMPARE(group.selected(), 2);
        group.turn_on(2); // already on: no click
        QCOMPARE(clicks, QList<int>{2});
        group.button(3)->click(); // a user's click takes the same road
        QCOMPARE(clicks, (QList<int>{2, 3}));
        QVERIFY(!group.button(2)->isChecked());
        group.button(3)->click(); // clicking the button that is on changes nothing
        QCOMPARE(clicks, (QList<int>{2, 3}));
    }

    void optionsTurnedOffWithoutAClick()
    {
        QWidget parent;
        OptionGroup group;
        for (int i = 0; i < 3; ++i)
            group.add(new QRadioButton(&parent), i);
        group.turn_on(1);
        int clicks = 0;
        connect(&group, &OptionGroup::clicked, this, [&] { ++clicks; });
        // All buttons end up off, including 1, which was on, so selected() returns −1, and no
        // clicked signal is emitted.
        group.turn_off_all_except(0);
        QCOMPARE(group.selected(), -1);
        QCOMPARE(clicks, 0);
        group.turn_on(1); // still a proper group afterwards
        group.turn_on(0);
        QVERIFY(!group.button(1)->isChecked());
        // Asking for a button id that was never added throws Step_Failure.
        QVERIFY_THROWS_EXCEPTION(Step_Failure, group.button(3));
    }

    // ---- ChartRows ----

    void chartRowsSetAndReadBack()
    {
        // Rows are numbered from 1 and there is one column, 1. set_row and set_column pick the
        // cell that set_data and set_row_label write. The value r × 10 − 25 gives row 1 −15, row 2
        // −5 and row 3 5.
        ChartRows chart;
        chart.set_row_count(3);
        QCOMPARE(chart.row_count(), 3);
        for (int r = 1; r <= 3; ++r) {
            chart.set_row(r);
            chart.set_column(1);
            chart.set_data(QString::number(r * 10 - 25));
            chart.set_row_label(QStringLiteral("L%1").arg(r));
        }
        QCOMPARE(chart.data(2), QStringLiteral("-5"));
        QCOMPARE(chart.row_label(3), QStringLiteral("L3"));

        QVERIFY_THROWS_EXCEPTION(Step_Failure, chart.set_row(0));
        QVERIFY_THROWS_EXCEPTION(Step_Failure, chart.set_row(4));
        QVERIFY_THROWS_EXCEPTION(Step_Failure, chart.set_column(2));
        QVERIFY_THROWS_EXCEPTION(Step_Failure, chart.set_row_count(-1));

        // Fewer rows drop the rest; more rows start empty.
        chart.set_row_count(1);
        QCOMPARE(chart.row(), 1);
        chart.set_row_count(2);
        QCOMPARE(chart.data(1), QStringLiteral("-15"));
        QCOMPARE(chart.data(2), QString());
        chart.set_row_count(0);
        // With no rows there is no current cell to write.
        QVERIFY_THROWS_EXCEPTION(Step_Failure, chart.set_data(QStringLiteral("1")));
    }

    void chartDrawsOnceTheEventLoopRuns()
    {
        ChartRows chart;
        chart.set_row_count(2);
        chart.set_row(1);
        chart.set_data(QStringLiteral("7"));
        chart.set_row_label(QStringLiteral("10:00:00"));
        chart.set_row(2);
        chart.set_data(QStringLiteral("-3"));
        chart.set_row_label(QStringLiteral("10:00:00")); // the same label twice
        // Drawing is deferred: right after the writes the series is still empty. QTRY_COMPARE runs
        // the event loop until the two points (row, value) appear.
        QCOMPARE(chart.series()->count(), 0);
        QTRY_COMPARE(chart.series()->count(), 2);
        QCOMPARE(chart.series()->at(0), QPointF(1, 7));
        QCOMPARE(chart.series()->at(1), QPointF(2, -3));
        // The repeated label still yields one category per row.
        QCOMPARE(chart.row_axis()->count(), 2);
        QCOMPARE(chart.row_axis()->categoriesLabels()[0], QStringLiteral("10:00:00"));
        QVERIFY(chart.value_axis()->min() <= -3 && chart.value_axis()->max() >= 7);
    }

    void chartOfAHundredRowsLabelsAFew()
    {
        ChartRows chart;
        chart.set_row_count(100);
        for (int r = 1; r <= 100; ++r) {
            chart.set_row(r);
            chart.set_data(QString::number(r));
            chart.set_row_label(QStringLiteral("12:%1:00").arg(r % 60, 2, 10, QLatin1Char('0')));
        }
        // redraw() draws at once, without waiting for the event loop.
        chart.redraw();
        QCOMPARE(chart.series()->count(), 100);
        // A hundred rows get between half of kMaxAxisLabels and kMaxAxisLabels axis labels, not
        // one per row.
        QVERIFY(chart.row_axis()->count() <= ChartRows::kMaxAxisLabels);
        QVERIFY(chart.row_axis()->count() >= ChartRows::kMaxAxisLabels / 2);
        chart.set_row_count(0);
        // Redrawing with no rows empties both the series and the axis.
        chart.redraw();
        QCOMPARE(chart.series()->count(), 0);
        QCOMPARE(chart.row_axis()->count(), 0);
    }

    // ---- code page ----

    void codePageBytesToCharacters_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<QString>("shown");
        // Each row gives the bytes, the characters to_unicode maps them to, and what to_display
        // shows. In to_display, control bytes become control-picture symbols and the five
        // unassigned bytes become U+FFFD. In to_unicode both keep their own code points, which is
        // what lets them convert back.
        QTest::newRow("ascii") << QByteArray("Az 09") << QStringLiteral("Az 09") << QStringLiteral("Az 09");
        QTest::newRow("zero") << QByteArray("A\0B", 3) << QStringLiteral("A\u0000B") << QStringLiteral("A\u2400B");
        QTest::newRow("controls") << QByteArray("\x07\x1F\x7F") << QStringLiteral("\u0007\u001F\u007F")
                                  << QStringLiteral("\u2407\u241F\u2421");
        QTest::newRow("euro and quotes") << QByteArray("\x80\x93\x94\x9F") << QStringLiteral("\u20AC\u201C\u201D\u0178")
                                         << QStringLiteral("\u20AC\u201C\u201D\u0178");
        QTest::newRow("unassigned") << QByteArray("\x81\x9D") << QStringLiteral("\u0081\u009D")
                                    << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("latin-1 half") << QByteArray("\xA0\xE9\xFF") << QStringLiteral("\u00A0\u00E9\u00FF")
                                      << QStringLiteral("\u00A0\u00E9\u00FF");
    }

    void codePageBytesToCharacters()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, unicode);
        QFETCH(QString, shown);
        // The size is passed explicitly, so the embedded zero byte stays in the view.
        const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        QCOMPARE(code_page::to_unicode(view), unicode);
        QCOMPARE(code_page::to_display(view), shown);
        // Every byte goes there and back.
        QCOMPARE(QByteArray::fromStdString(code_page::to_bytes(unicode)), bytes);
    }

    void codePageMatchesTheSystemConverter()
    {
        QStringDecoder decoder("windows-1252");
        // Builds without that codec skip the comparison instead of failing.
        if (!decoder.isValid())
            QSKIP("no windows-1252 converter on this system");
        for (int b = 0; b < 256; ++b) {
            if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
                continue; // unassigned: converters disagree
            const char byte = static_cast<char>(b);
            const QString expected = decoder.decode(QByteArrayView(&byte, 1));
            // character() yields one UTF-16 unit per byte, compared with the system decoder's
            // result.
            QCOMPARE(QString(QChar(code_page::character(static_cast<unsigned char>(b)))), expected);
        }
    }

    void codePageUnmappableBecomesQuestionMark()
    {
        // Characters the code page lacks become '?', including the control-picture symbols
        // to_display produces, so displayed text does not convert back. U+0080 is also '?',
        // because byte 0x80 stands for the euro sign.
        QCOMPARE(code_page::to_bytes(QStringLiteral("a\u0100b\u2400c")), std::string("a?b?c"));
        // One character outside the BMP is one '?', not two.
        QCOMPARE(code_page::to_bytes(QString::fromUcs4(U"x\U0001F600y")), std::string("x?y"));
        QCOMPARE(code_page::to_bytes(QStringLiteral("\u0080")), std::string("?"));
        std::string out = "kept ";
        // append_bytes adds to the end of what the string already holds.
        code_page::append_bytes(QStringLiteral("\u20AC\u0100"), out);
        QCOMPARE(out, std::string("kept \x80?"));
        // Long ASCII runs go in blocks; a pair across a block's edge is still one '?'.
        const QString runs = QString(15, u'a') + QString::fromUcs4(U"\U0001F600") + QString(16, u'b')
            + QStringLiteral("\u00E9") + QString(40, u'c');
        QCOMPARE(code_page::to_bytes(runs), std::string(15, 'a') + "?" + std::string(16, 'b') + "\xE9" + std::string(40, 'c'));
        // Separators become CR LF only where asked for; the buffer grows for each of them.
        const QString lines = QString(20, u'a') + QStringLiteral("\u2029\u2029") + QString(17, u'b')
            + QStringLiteral("\u2028\u00E9");
        // In append_crlf_bytes, each paragraph separator (U+2029) and line separator (U+2028)
        // becomes CR LF. to_bytes treats them as unmappable.
        std::string crlf = "kept ";
        code_page::append_crlf_bytes(lines, crlf);
        QCOMPARE(crlf, "kept " + std::string(20, 'a') + "\r\n\r\n" + std::string(17, 'b') + "\r\n\xE9");
        QCOMPARE(code_page::to_bytes(lines), std::string(20, 'a') + "??" + std::string(17, 'b') + "?\xE9");
    }

    // ---- TextBox ----

    void lineEndsBecomeLines_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("crlf");
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n") << QStringLiteral("a\r\nb\r\n");
        QTest::newRow("LF") << QStringLiteral("a\nb\n") << QStringLiteral("a\r\nb\r\n");
        QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a\r\nb");
        // CR, CR, LF and CR LF are four line ends, so the result has four CR LF pairs: a lone CR,
        // a lone LF and a full pair each count once.
        QTest::newRow("mixed") << QStringLiteral("a\r\rb\n\r\nc") << QStringLiteral("a\r\n\r\nb\r\n\r\nc");
        QTest::newRow("separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\r\nb\r\nc");
        QTest::newRow("no-break space kept") << QStringLiteral("a\u00A0b") << QStringLiteral("a\u00A0b");
        QTest::newRow("beyond ASCII") << QStringLiteral("\u00E9\u20AC\u0100\n\U0001F600\u2028") << QStringLiteral("\u00E9\u20AC\u0100\r\n\U0001F600\r\n");
    }

    void lineEndsBecomeLines()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, crlf);
        PasteBox box;
        QMimeData mime;
        mime.setText(pasted);
        // Pastes through the same entry point a drop or Ctrl+V uses.
        box.insertFromMimeData(&mime);
        QCOMPARE(box.crlf_text(), crlf);
        // The parser's bytes are the same text in the code page, whatever the buffer held.
        std::string bytes = "left from the last keystroke";
        // crlf_bytes replaces the buffer's contents rather than appending to them.
        box.crlf_bytes(bytes);
        QCOMPARE(bytes, code_page::to_bytes(crlf));
        // A buffer once grown for a huge log does not stay that large.
        std::string huge(8 * TextBox::kLargeTextChars, 'x');
        box.crlf_bytes(huge);
        QCOMPARE(huge, code_page::to_bytes(crlf));
        QVERIFY(huge.capacity() < 2 * TextBox::kLargeTextChars);
        // characterCount() includes the document's closing paragraph separator, so the last cursor
        // position is one less.
        QCOMPARE(box.textCursor().position(), box.document()->characterCount() - 1); // cursor after the paste
        // Normalised text holds no CR at all; CR LF is produced only when text is read out.
        QCOMPARE(TextBox::normalised_line_ends(pasted).count(u'\r'), 0);
    }

    void pasteReplacesTheSelection()
    {
        PasteBox box;
        box.setPlainText(QStringLiteral("one\ntwo"));
        QTextCursor c = box.textCursor();
        c.setPosition(0);
        c.setPosition(3, QTextCursor::KeepAnchor);
        box.setTextCursor(c);
        QMimeData mime;
        mime.setText(QStringLiteral("x\ny"));
        box.insertFromMimeData(&mime);
        // The selected "one" is replaced, and the line break and "two" after it remain.
        QCOMPARE(box.crlf_text(), QStringLiteral("x\r\ny\r\ntwo"));
    }

    // ---- BoundedLineModel ----

    void paneKeepsTheNewestLines()
    {
        BoundedLineModel model;
        LineBatch lines; // one batch for every append, as the window keeps it
        auto batch = [&](int from, int count) -> const LineBatch& {
            lines.clear();
            for (int k = from; k < from + count; ++k)
                lines.add(std::to_string(k));
            return lines;
        };
        QList<int> removed;
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex&, int first, int last) { removed << first << last; });
        // The second batch pushes the model past 10000 rows. The 2000 oldest are dropped in one
        // rowsRemoved signal, rows 0 to 1999, and the newest lines are kept.
        model.append(batch(0, 6000));
        QCOMPARE(model.rowCount(), 6000);
        model.append(batch(6000, 6000));
        QCOMPARE(model.rowCount(), 10000);
        QCOMPARE(removed, (QList<int>{0, 1999}));
        QCOMPARE(model.line(0), QStringLiteral("2000"));
        QCOMPARE(model.line(9999), QStringLiteral("11999"));
        QCOMPARE(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("2001"));

        // A batch larger than the model's row count replaces everything, leaving only its last
        // 10000 lines, 35000 to 44999.
        model.append(batch(20000, 25000));
        QCOMPARE(model.rowCount(), 10000);
        QCOMPARE(model.line(0), QStringLiteral("35000"));
        QCOMPARE(model.line(9999), QStringLiteral("44999"));
    }

    void batchStaysBoundedWhileCollected()
    {
        LineBatch batch;
        // While collecting, the batch drops its oldest lines, staying between kMaxLines and twice
        // that, and always keeps the newest.
        for (int k = 0; k < 50000; ++k)
            batch.add(std::to_string(k));
        QVERIFY(batch.size() <= 2 * BoundedLineModel::kMaxLines);
        QVERIFY(batch.size() >= BoundedLineModel::kMaxLines);
        QCOMPARE(batch[batch.size() - 1], std::string("49999"));
        BoundedLineModel model;
        // The model takes only the newest lines of the batch, so its first row is 40000.
        model.append(batch);
        QCOMPARE(model.line(0), QStringLiteral("40000"));

        // The next batch starts empty, however long the lines its storage held.
        batch.clear();
        batch.add("x");
        QCOMPARE(batch.size(), std::size_t{1});
        QCOMPARE(batch[0], std::string("x"));
    }

    void droppedLinesMakeRoomForNewOnes()
    {
        // Long lines replaced by short ones and back: each row holds its own text.
        BoundedLineModel model;
        LineBatch batch;
        // Rounds alternate between lines of over 429 characters and short ones, and each round
        // replaces all 10000 rows. Any text left from the previous round's storage would show in
        // the rows checked below.
        for (int round = 0; round < 3; ++round) {
            batch.clear();
            for (int k = 0; k < 10000; ++k)
                batch.add(round % 2 == 0 ? std::string(429, char('a' + round)) + std::to_string(k) : std::to_string(k));
            model.append(batch);
            QCOMPARE(model.rowCount(), 10000);
            const QString last = round % 2 == 0 ? QString(429, QChar(u'a' + round)) + QStringLiteral("9999")
                                                : QStringLiteral("9999");
            QCOMPARE(model.line(9999), last);
            QCOMPARE(model.line(0).right(1), QStringLiteral("0"));
        }
    }

    void paneLinesAreWindows1252()
    {
        BoundedLineModel model;
        LineBatch batch;
        batch.add("caf\xE9 \x80");
        batch.add("x");
        model.append(batch);
        // Pane bytes are read as Windows-1252: 0xE9 is é and 0x80 is the euro sign.
        QCOMPARE(model.line(0), QStringLiteral("caf\u00E9 \u20AC"));
        // text() ends every row, the last one too, with CR LF. A row past the end reads as an
        // empty string.
        QCOMPARE(model.text(), QStringLiteral("caf\u00E9 \u20AC\r\nx\r\n"));
        QCOMPARE(model.line(2), QString());
    }

    void frameOutlineLeavesAGapForTheCaption()
    {
        FrameBox frame(QStringLiteral("Telemetry"));
        frame.resize(200, 80);
        QImage image(frame.size(), QImage::Format_RGB32);
        const QRgb background = qRgb(1, 2, 3);
        // The background colour matches neither palette colour, so untouched pixels can be told
        // apart.
        image.fill(background);
        frame.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        const QRgb shadow = frame.palette().color(QPalette::Mid).rgb();
        const QRgb light = frame.palette().color(QPalette::Light).rgb();
        // The top edge is drawn at half the font height, level with the caption's middle. The
        // caption starts at x = 8.
        const int top = frame.fontMetrics().height() / 2;
        const int caption_end = 8 + frame.fontMetrics().horizontalAdvance(frame.title());
        auto shadow_pixels_under_caption = [&](int row) {
            int count = 0;
            for (int x = 8; x < caption_end; ++x)
                count += image.pixel(x, row) == shadow ? 1 : 0;
            return count;
        };
        // Etched edges all round: shadow, with light one pixel below and right of it. The
        // top edge stands beside the caption only.
        QCOMPARE(image.pixel(150, top), shadow);
        QCOMPARE(image.pixel(150, top + 1), light);
        QCOMPARE(image.pixel(0, 50), shadow);
        QCOMPARE(image.pixel(1, 50), light);
        QCOMPARE(image.pixel(100, 77), shadow);
        QCOMPARE(image.pixel(100, 78), light);
        QCOMPARE(image.pixel(197, 50), shadow);
        QCOMPARE(image.pixel(198, 50), light);
        QCOMPARE(image.pixel(2, top), shadow);
        QCOMPARE(shadow_pixels_under_caption(top), 0);
        // Inside, the frame leaves the background alone.
        QCOMPARE(image.pixel(100, 50), background);

        // Without a caption the top edge runs through.
        frame.setTitle(QString());
        image.fill(background);
        frame.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Without a title the top edge moves to row 0, and every pixel where the caption was is
        // shadow.
        QCOMPARE(shadow_pixels_under_caption(0), caption_end - 8);
    }
};

QTEST_MAIN(Adapters)
#include "test_adapters.moc"
