// Every text of the window can be read: each caption and unit fits its control in the
// font the control really has, and the value boxes, the counter and the status line
// tell their whole text (and what it is) in a tooltip and to screen readers.
#include "form1.h"
#include "record_scroll_bar.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tavik;
using namespace tavik::testing;

namespace {

QString caption_of(int i)
{
    // The table holds Latin-1 text, so it is decoded as such for comparison with the widget texts.
    return QString::fromLatin1(Parameter_Table[static_cast<std::size_t>(i)].caption);
}

QString unit_of(int i)
{
    return QString::fromLatin1(Parameter_Table[static_cast<std::size_t>(i)].unit);
}

// Where the style draws an option button's text: the button less its indicator and the
// spacing after it.
QRect text_room(const QRadioButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // initFrom copies the button's rectangle, font, state and direction, so the style computes the
    // text area the way it does when it paints this button.
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
}

// The failure message gives the object name, the text, and the family and pixel size actually
// matched, so a failing fit can be traced to the font in use.
QString where(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\" in %3 %4 px").arg(w->objectName(), text,
                                                      QFontInfo(w->font()).family())
        .arg(QFontInfo(w->font()).pixelSize());
}

// Large values, a negative one, units and raw texts, different in each frame.
std::vector<std::string> frames_with_long_values()
{
    // The two frames differ in every checked field. One line is timestamped and one bare, so both
    // line forms are parsed. The tests below expect the three bytes written at 122 back in the
    // Battery State box as AB CD EF, then 01 02 03.
    return {
        FrameBuilder().set("GLONASS Latitude", 557512345).set("GLONASS Longitude", 376178901)
            .set("BRK Temp", -3).set("Charge Level", 1500).set("Frame Number", 1)
            .at(122, {0xAB, 0xCD, 0xEF}).timestamped_line("12:00:01"),
        FrameBuilder().set("GLONASS Latitude", -123456789).set("GLONASS Longitude", 2000000000)
            .set("BRK Temp", 41).set("Charge Level", 7).set("Frame Number", 2)
            .at(122, {0x01, 0x02, 0x03}).bare_line(),
    };
}

} // namespace

// Most slots read the shared shown window; pastedFramesAreDescribedAndFollowTheScrollBar is the
// only one that feeds it input, and every slot after it builds its own Form1.
class Form1Texts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;

    // Every value box tells its caption, its text and its unit; the tests below check
    // the literal texts of a few.
    void check_every_value_box()
    {
        for (int i = 0; i < kParameterCount; ++i) {
            QLineEdit* box = form->Text1(i);
            const QString value = box->text();
            // For BRK Temp, -3 with unit C gives "-3 C", and the tooltip becomes "BRK Temp: -3 C".
            // A parameter without a unit gets no trailing space.
            QString described = value;
            if (!unit_of(i).isEmpty())
                described += u' ' + unit_of(i);
            // An empty value means no record has been decoded yet, so this helper is only
            // meaningful after input.
            QVERIFY2(!value.isEmpty(), qPrintable(box->objectName())); // a decoded record
            QCOMPARE(box->toolTip(), caption_of(i) + QStringLiteral(": ") + described);
            QCOMPARE(box->accessibleName(), caption_of(i));
            QCOMPARE(box->accessibleDescription(), described);
        }
    }

private slots:
    void initTestCase()
    {
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanupTestCase() { form.reset(); }

    void everyCaptionFitsItsButton_data()
    {
        QTest::addColumn<int>("i");
        // Each row is named after its caption, so a failure names the parameter that does not fit.
        for (int i = 0; i < kParameterCount; ++i)
            QTest::newRow(Parameter_Table[static_cast<std::size_t>(i)].caption) << i;
    }

    void everyCaptionFitsItsButton()
    {
        QFETCH(int, i);
        QRadioButton* button = form->Option1(i);
        // 1815 twips / 15 = 121 px, the width the layout gives. A button widened to make its
        // caption fit would fail here.
        QCOMPARE(button->width(), 1815 / 15); // the layout's width, not one grown to fit
        const QString text = button->text();
        QCOMPARE(text, caption_of(i));
        const QFontMetrics metrics(button->font());
        const QRect room = text_room(button);
        // The caption's advance must fit the style's text area, which excludes the indicator and
        // its spacing.
        QVERIFY2(metrics.horizontalAdvance(text) <= room.width(),
                 qPrintable(where(button, text) + QStringLiteral(": %1 of %2 px")
                                                      .arg(metrics.horizontalAdvance(text)).arg(room.width())));
        // The size hint adds the indicator and margins, so it must not exceed the fixed width
        // either.
        QVERIFY2(button->sizeHint().width() <= button->width(),
                 qPrintable(where(button, text) + QStringLiteral(": wants %1 px").arg(button->sizeHint().width())));
        QVERIFY2(metrics.height() <= button->height(), qPrintable(where(button, text)));
    }

    void everyUnitFitsItsLabel()
    {
        int units = 0;
        for (int i = 0; i < kParameterCount; ++i) {
            QLabel* label = form->Label2(i);
            // 375 twips / 15 = 25 px for every unit label.
            QCOMPARE(label->width(), 375 / 15);
            const QString text = label->text();
            // Empty labels are skipped but not forgotten; the count below checks that none was
            // skipped wrongly.
            if (text.isEmpty())
                continue;
            ++units;
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(text) <= label->contentsRect().width(), qPrintable(where(label, text)));
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(where(label, text)));
            QVERIFY2(metrics.height() <= label->height(), qPrintable(where(label, text)));
        }
        const auto with_unit = std::count_if(Parameter_Table.begin(), Parameter_Table.end(),
                                             [](const Parameter& p) { return p.unit[0] != '\0'; });
        // If a label were empty where the table gives a unit, the loop would count fewer units and
        // this comparison fails.
        QCOMPARE(units, int(with_unit));
    }

    void gridTextsAreInTheDesignedFamilyAndSize()
    {
        // The fit above holds for the font the window asks for, not for a fallback that
        // happened to be narrower.
        for (QWidget* w : {static_cast<QWidget*>(form->Option1(19)), static_cast<QWidget*>(form->Label2(34))}) {
            const QFontInfo used(w->font());
            // When the matched family equals the requested one, the fits above were measured in
            // the font the window asked for, not in a narrower fallback.
            QCOMPARE(used.family(), w->font().family());
            const QStringList substitutes = QFont::substitutes(QStringLiteral("MS Sans Serif"));
            QVERIFY2(substitutes.contains(used.family(), Qt::CaseInsensitive), qPrintable(used.family()));
            QCOMPARE(w->font().pointSizeF(), 8.25);
        }
    }

    void valueBoxesBeforeAnyInputNameTheirParameter()
    {
        Form1 fresh;
        for (int i = 0; i < kParameterCount; ++i) {
            // Before any input, the tooltip is the bare caption and the description is empty.
            QCOMPARE(fresh.Text1(i)->toolTip(), caption_of(i));
            QCOMPARE(fresh.Text1(i)->accessibleName(), caption_of(i));
            QCOMPARE(fresh.Text1(i)->accessibleDescription(), QString());
        }
        QCOMPARE(fresh.Text2()->accessibleName(), QStringLiteral("Record counter"));
        QCOMPARE(fresh.Text7()->accessibleName(), QStringLiteral("Status"));
        // The counter and status line have accessible names from the start, but no tooltip until
        // they have text.
        QCOMPARE(fresh.Text2()->toolTip(), QString());
        QCOMPARE(fresh.Text7()->toolTip(), QString());
    }

    void pastedFramesAreDescribedAndFollowTheScrollBar()
    {
        const QString text = input_text(frames_with_long_values());
        QGuiApplication::clipboard()->setText(text);
        // The clipboard path is used only when the text reads back unchanged; otherwise the text
        // is set directly.
        if (QGuiApplication::clipboard()->text() == text)
            form->Text8()->paste();
        else
            form->Text8()->setPlainText(text); // no clipboard on this platform
        // Both frames were decoded, so the scroll bar can reach records 1 and 2.
        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(2));

        const int latitude = FrameBuilder::index_of("GLONASS Latitude");
        const int temperature = FrameBuilder::index_of("BRK Temp");
        const int charge = FrameBuilder::index_of("Charge Level");
        const int battery = FrameBuilder::index_of("Battery State");

        check_every_value_box();
        // A failed QCOMPARE inside the helper returns only from the helper, so the slot stops here
        // rather than piling up further failures.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(form->Text1(latitude)->toolTip(), QStringLiteral("GLONASS Latitude: 557512345"));
        QCOMPARE(form->Text1(latitude)->accessibleDescription(), QStringLiteral("557512345"));
        QCOMPARE(form->Text1(temperature)->toolTip(), QStringLiteral("BRK Temp: -3 C"));
        QCOMPARE(form->Text1(temperature)->accessibleDescription(), QStringLiteral("-3 C"));
        QCOMPARE(form->Text1(charge)->toolTip(), QStringLiteral("Charge Level: 1500 mAh"));
        QCOMPARE(form->Text1(battery)->toolTip(), QStringLiteral("Battery State: AB CD EF"));
        // After the paste, the first of the two records is shown.
        QCOMPARE(form->Text2()->toolTip(), QStringLiteral("#1 / 2"));
        QCOMPARE(form->Text2()->accessibleDescription(), QStringLiteral("#1 / 2"));

        // Moving the scroll bar to 2 shows the second frame's values, such as -123456789 and 41 C.
        form->HScroll1()->setValue(2);
        check_every_value_box();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(form->Text1(latitude)->toolTip(), QStringLiteral("GLONASS Latitude: -123456789"));
        QCOMPARE(form->Text1(temperature)->accessibleDescription(), QStringLiteral("41 C"));
        QCOMPARE(form->Text1(charge)->accessibleDescription(), QStringLiteral("7 mAh"));
        QCOMPARE(form->Text1(battery)->accessibleDescription(), QStringLiteral("01 02 03"));
        QCOMPARE(form->Text2()->toolTip(), QStringLiteral("#2 / 2"));

        form->HScroll1()->setValue(1);
        // Returning to 1 brings back the first frame's values, so earlier records are kept, not
        // overwritten.
        QCOMPARE(form->Text1(latitude)->accessibleDescription(), QStringLiteral("557512345"));
        check_every_value_box();
        if (QTest::currentTestFailed())
            return;
    }

    void statusLineTellsItsWholeTextUntilCleared()
    {
        Form1 fresh;
        fresh.Text8()->setPlainText(input_text(numbered_frames(150)));
        // Forms the expected notice text for 150 frames.
        const QString notice = Form1::too_many_frames_notice(150);
        QCOMPARE(fresh.Text7()->text(), notice);
        QCOMPARE(fresh.Text7()->toolTip(), notice);
        QCOMPARE(fresh.Text7()->accessibleDescription(), notice);
        QCOMPARE(fresh.Text7()->cursorPosition(), 0); // the line shows the message's beginning
        // The 150 numbered frames leave the counter at "#1 / 100".
        QCOMPARE(fresh.Text2()->toolTip(), QStringLiteral("#1 / 100"));

        fresh.Text8()->setPlainText(input_text(numbered_frames(3)));
        // Loading three frames clears the notice and, with it, the tooltip and description.
        QCOMPARE(fresh.Text7()->text(), QString());
        QCOMPARE(fresh.Text7()->toolTip(), QString());
        QCOMPARE(fresh.Text7()->accessibleDescription(), QString());
    }

    void screenReadersHearTheDescription()
    {
        // What a screen reader asks through the accessibility interface, not only the
        // widget's properties.
        Form1 fresh;
        fresh.Text8()->setPlainText(input_text(frames_with_long_values()));
        const int latitude = FrameBuilder::index_of("GLONASS Latitude");
        // The text is read through the accessibility interface that assistive tools query, not
        // only from the widget's properties.
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(fresh.Text1(latitude));
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(QAccessible::Name), QStringLiteral("GLONASS Latitude"));
        QCOMPARE(box->text(QAccessible::Description), QStringLiteral("557512345"));
        QAccessibleInterface* counter = QAccessible::queryAccessibleInterface(fresh.Text2());
        QVERIFY(counter != nullptr);
        QCOMPARE(counter->text(QAccessible::Name), QStringLiteral("Record counter"));
    }
};

// QTEST_MAIN builds the application object and runs every slot of Form1Texts.
QTEST_MAIN(Form1Texts)
#include "test_form1_texts.moc"
