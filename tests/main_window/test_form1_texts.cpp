// Every text of the window can be read: each caption and unit fits its control in the
// font the control really has.
#include "form1.h"
#include "window_test_support.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tavik;
using namespace tavik::testing;

namespace {

QString caption_of(int i)
{
    return QString::fromLatin1(Parameter_Table[static_cast<std::size_t>(i)].caption);
}

// Where the style draws an option button's text: the button less its indicator and the
// spacing after it.
QRect text_room(const QRadioButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
}

QString where(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\" in %3 %4 px").arg(w->objectName(), text,
                                                      QFontInfo(w->font()).family())
        .arg(QFontInfo(w->font()).pixelSize());
}

} // namespace

class Form1Texts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;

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
        for (int i = 0; i < kParameterCount; ++i)
            QTest::newRow(Parameter_Table[static_cast<std::size_t>(i)].caption) << i;
    }

    void everyCaptionFitsItsButton()
    {
        QFETCH(int, i);
        QRadioButton* button = form->Option1(i);
        QCOMPARE(button->width(), 1815 / 15); // the layout's width, not one grown to fit
        const QString text = button->text();
        QCOMPARE(text, caption_of(i));
        const QFontMetrics metrics(button->font());
        const QRect room = text_room(button);
        QVERIFY2(metrics.horizontalAdvance(text) <= room.width(),
                 qPrintable(where(button, text) + QStringLiteral(": %1 of %2 px")
                                                      .arg(metrics.horizontalAdvance(text)).arg(room.width())));
        QVERIFY2(button->sizeHint().width() <= button->width(),
                 qPrintable(where(button, text) + QStringLiteral(": wants %1 px").arg(button->sizeHint().width())));
        QVERIFY2(metrics.height() <= button->height(), qPrintable(where(button, text)));
    }

    void everyUnitFitsItsLabel()
    {
        int units = 0;
        for (int i = 0; i < kParameterCount; ++i) {
            QLabel* label = form->Label2(i);
            QCOMPARE(label->width(), 375 / 15);
            const QString text = label->text();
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
        QCOMPARE(units, int(with_unit));
    }

    void gridTextsAreInTheDesignedFamilyAndSize()
    {
        // The fit above holds for the font the window asks for, not for a fallback that
        // happened to be narrower.
        for (QWidget* w : {static_cast<QWidget*>(form->Option1(19)), static_cast<QWidget*>(form->Label2(34))}) {
            const QFontInfo used(w->font());
            QCOMPARE(used.family(), w->font().family());
            const QStringList substitutes = QFont::substitutes(QStringLiteral("MS Sans Serif"));
            QVERIFY2(substitutes.contains(used.family(), Qt::CaseInsensitive), qPrintable(used.family()));
            QCOMPARE(w->font().pointSizeF(), 8.25);
        }
    }
};

QTEST_MAIN(Form1Texts)
#include "test_form1_texts.moc"
