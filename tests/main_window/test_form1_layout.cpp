// The window as laid out: names, places, sizes, fonts, menus and the state at start.
#include "chart_rows.h"
#include "form1.h"
#include "record_scroll_bar.h"
#include "text_box.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

using namespace tavik;

namespace {

// The designer's family, or, where it is not installed, an installed substitute for it.
bool of_designed_family(const QFont& font, const char* designed)
{
    // A font passes at once when its family is exactly the designed one; otherwise the checks on
    // the next line must all hold.
    const QString family = font.family();
    if (family == QLatin1String(designed))
        return true;
    // A fallback is accepted only if three things hold: the designed family is missing, the used
    // family is installed, and Qt's substitute list for the designed family names the used one
    // (case-insensitive). A narrower font that merely happens to be present does not pass.
    return !QFontDatabase::hasFamily(QLatin1String(designed)) && QFontDatabase::hasFamily(family)
           && QFont::substitutes(QLatin1String(designed)).contains(family, Qt::CaseInsensitive);
}

} // namespace

// QtTest runs the private slots in declaration order. initTestCase runs first and cleanupTestCase
// last, and each name_data slot feeds rows to the slot of the same name.
class Form1Layout : public QObject {
    Q_OBJECT

private:
    // One shown window is shared by the read-only checks. stateAtStart builds its own Form1 so
    // that it sees a window nothing else has touched.
    std::unique_ptr<Form1> form;

    QWidget* control(const QString& name) const
    {
        // findChild searches all descendants by objectName and gives nullptr when none matches,
        // which controlsStandAtTheirPlaces reports with the name.
        return form->findChild<QWidget*>(name);
    }

private slots:
    void initTestCase()
    {
        form = std::make_unique<Form1>();
        form->show();
        // Waiting for exposure makes geometry and visibleRegion meaningful;
        // hiddenControlsAreNeverSeen relies on the latter.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanupTestCase() { form.reset(); }

    void windowIsFixedWithoutMinimiseOrMaximise()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("TAVIK LoRa Telemetry Decoder (QZ0XX)"));
        // The client area has the designed size, without the menu bar.
        QCOMPARE(form->centralWidget()->size(), QSize(665, 791));
        // The rectangle's bottom() is inclusive, so the client area starts on the pixel row after
        // the menu bar's last one.
        QCOMPARE(form->centralWidget()->y(), form->menuBar()->geometry().bottom() + 1);
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        // The outer height grows by exactly the menu bar, for example 791 + 21 = 812 with a
        // 21-pixel bar.
        QCOMPARE(form->size(), QSize(665, 791 + form->menuBar()->height()));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    void controlsStandAtTheirPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        // Each row gives an object name, the objectName of its parent widget, and its geometry
        // relative to that parent.
        QTest::addColumn<QRect>("geometry"); // logical pixels: twips / 15
        const QString client = QStringLiteral("client");
        QTest::newRow("Text8") << "Text8" << client << QRect(8, 0, 649, 153);
        QTest::newRow("Frame2") << "Frame2" << client << QRect(8, 160, 649, 273);
        QTest::newRow("Text4") << "Text4" << client << QRect(472, 440, 185, 23);
        QTest::newRow("Frame1") << "Frame1" << client << QRect(8, 464, 649, 289);
        // The chart is the only row placed inside Frame1, so its rectangle is relative to the
        // frame.
        QTest::newRow("MSChart1") << "MSChart1" << "Frame1" << QRect(8, 16, 633, 265);
        QTest::newRow("Command1") << "Command1" << client << QRect(8, 760, 33, 25);
        QTest::newRow("Text7") << "Text7" << client << QRect(48, 760, 473, 17);
        QTest::newRow("Text2") << "Text2" << client << QRect(528, 760, 49, 19);
        QTest::newRow("HScroll1") << "HScroll1" << client << QRect(584, 760, 73, 25);
        // These four start at x 720, right of the 665-pixel client width, which
        // hiddenControlsAreNeverSeen checks.
        QTest::newRow("List1") << "List1" << client << QRect(720, 104, 545, 147);
        QTest::newRow("Text3") << "Text3" << client << QRect(720, 264, 545, 233);
        QTest::newRow("Text5") << "Text5" << client << QRect(720, 512, 545, 193);
        QTest::newRow("Text6") << "Text6" << client << QRect(720, 728, 553, 24);
        // The grid: row 1 column 1, row 2 column 3, row 15 column 3, row 7 column 2.
        QTest::newRow("Option1(0)") << "Option1(0)" << "Frame2" << QRect(8, 24, 121, 17);
        // Within a grid row, a value box sits 128 px right of its option, for example 440 + 128 =
        // 568. The unit label sits 176 px right, for example 440 + 176 = 616.
        QTest::newRow("Option1(5)") << "Option1(5)" << "Frame2" << QRect(440, 40, 121, 17);
        QTest::newRow("Text1(5)") << "Text1(5)" << "Frame2" << QRect(568, 40, 41, 19);
        QTest::newRow("Label2(5)") << "Label2(5)" << "Frame2" << QRect(616, 40, 25, 17);
        QTest::newRow("Option1(43)") << "Option1(43)" << "Frame2" << QRect(440, 248, 121, 17);
        QTest::newRow("Text1(20)") << "Text1(20)" << "Frame2" << QRect(352, 120, 41, 19);
        QTest::newRow("Label2(16)") << "Label2(16)" << "Frame2" << QRect(184, 88, 25, 17);
    }

    void controlsStandAtTheirPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QWidget* w = control(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        // The parent is checked by name as well as position, so a control moved into another frame
        // fails even if its coordinates happen to match.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
    }

    void gridFollowsTheCellTable()
    {
        // From row 7 on, row r holds 3k, 3k + 2 and 3k + 1 with k = r - 1.
        for (int r = 7; r <= 15; ++r) {
            const int k = r - 1;
            // For r = 7, k = 6, so the columns hold 18, 20 and 19. They sit at x 8, 224 and 440,
            // and all at y 24 + 16 × 6 = 120.
            const int expected[3] = {3 * k, 3 * k + 2, 3 * k + 1};
            for (int c = 0; c < 3; ++c) {
                QRadioButton* option = form->Option1(expected[c]);
                // Columns are 216 px apart and rows 16 px apart, from the origin (8, 24) inside
                // Frame2.
                QCOMPARE(option->pos(), QPoint(8 + 216 * c, 24 + 16 * (r - 1)));
            }
        }
        // Every index stands once.
        QSet<QPoint> cells;
        for (int i = 0; i < kParameterCount; ++i)
            cells.insert(form->Option1(i)->pos());
        // A set of positions as large as the parameter count proves no two option buttons share a
        // cell.
        QCOMPARE(cells.size(), kParameterCount);
    }

    void hiddenControlsAreNeverSeen()
    {
        const int client_width = form->centralWidget()->width();
        for (const char* name : {"List1", "Text3", "Text5", "Text6"}) {
            QWidget* w = control(QString::fromLatin1(name));
            // The control starts right of the client area's width, for example x 720 against 665.
            QVERIFY2(w->x() >= client_width, name);
            // The region is empty because the parent clips everything beyond its edge, even though
            // the widget is not hidden.
            QVERIFY(w->visibleRegion().isEmpty());
        }
        QVERIFY(!form->Picture2()->isVisible());
        // Picture2 exists under its name while hidden, so code that looks it up still finds it.
        QCOMPARE(form->Picture2()->objectName(), QStringLiteral("Picture2"));
    }

    void captionsAndUnitsFromTheParameterTable()
    {
        for (int i = 0; i < kParameterCount; ++i) {
            // The table is indexed with std::size_t, hence the cast of the loop counter.
            const Parameter& p = Parameter_Table[static_cast<std::size_t>(i)];
            QCOMPARE(form->Option1(i)->text(), QString::fromLatin1(p.caption));
            QCOMPARE(form->Label2(i)->text(), QString::fromLatin1(p.unit));
            // Object names take the form Option1(i), which the lookups by name in the geometry
            // table depend on.
            QCOMPARE(form->Option1(i)->objectName(), QStringLiteral("Option1(%1)").arg(i));
        }
        QCOMPARE(form->Frame2()->title(), QStringLiteral("Telemetry"));
        QCOMPARE(form->Command1()->text(), QStringLiteral("S"));
    }

    void fontsAsDesigned()
    {
        QVERIFY2(of_designed_family(form->font(), "MS Sans Serif"), qPrintable(form->font().family()));
        QCOMPARE(form->font().pointSizeF(), 9.75);
        QVERIFY(form->font().bold());
        // Frame1 carries the window's font unchanged, bold 9.75 pt.
        QCOMPARE(form->Frame1()->font(), form->font());

        const QFont input = form->Text8()->font();
        QVERIFY2(of_designed_family(input, "Consolas"), qPrintable(input.family()));
        QCOMPARE(input.pointSizeF(), 9.0);
        // QFontInfo describes the font actually matched, so this check holds even when Consolas is
        // replaced by a substitute.
        QVERIFY2(QFontInfo(input).fixedPitch(), qPrintable(QFontInfo(input).family()));

        // The telemetry frame's own font is smaller than the window's but stays bold.
        QCOMPARE(form->Frame2()->font().pointSizeF(), 8.25);
        QVERIFY(form->Frame2()->font().bold());
        for (QWidget* w : {static_cast<QWidget*>(form->Option1(5)), static_cast<QWidget*>(form->Text1(5)),
                           static_cast<QWidget*>(form->Label2(6)), static_cast<QWidget*>(form->Text4()),
                           static_cast<QWidget*>(form->Text7()), static_cast<QWidget*>(form->Text2())}) {
            QVERIFY2(of_designed_family(w->font(), "MS Sans Serif"), qPrintable(w->objectName()));
            QCOMPARE(w->font().pointSizeF(), 8.25);
            // The grid controls and the three status boxes are not bold, unlike Frame2 around
            // them.
            QVERIFY(!w->font().bold());
        }
        QVERIFY(form->Text6()->font().bold());
        // Text3 must also resolve to a fixed-pitch font, whatever family it asks for.
        QVERIFY(QFontInfo(form->Text3()->font()).fixedPitch());
    }

    void menusOnTheBar()
    {
        QMenuBar* bar = form->menuBar();
        const QList<QAction*> top = bar->actions();
        // Exactly four entries sit on the bar: two with drop-down menus and two plain commands.
        QCOMPARE(top.size(), 4);
        QCOMPARE(top[0]->text(), QStringLiteral("File"));
        QMenu* file = top[0]->menu();
        QVERIFY(file != nullptr);
        QCOMPARE(file->objectName(), QStringLiteral("MnuFile"));
        // The File menu holds three actions and no separators, since separators would also count
        // as actions.
        QCOMPARE(file->actions().size(), 3);
        QCOMPARE(file->actions()[0]->objectName(), QStringLiteral("MnuSaveTLM"));
        QCOMPARE(file->actions()[0]->text(), QStringLiteral("Save TLM"));
        QCOMPARE(file->actions()[1]->objectName(), QStringLiteral("MnuAddToArchive"));
        QCOMPARE(file->actions()[1]->text(), QStringLiteral("Add to archive..."));
        QCOMPARE(file->actions()[2]->objectName(), QStringLiteral("MenuFileExit"));
        QCOMPARE(file->actions()[2]->text(), QStringLiteral("Exit"));
        QCOMPARE(top[1]->text(), QStringLiteral("Receive"));
        QVERIFY(top[1]->menu() != nullptr);
        QCOMPARE(top[1]->menu()->objectName(), QStringLiteral("MnuReceive"));
        // History... and Info are commands on the bar itself.
        QCOMPARE(top[2]->objectName(), QStringLiteral("MnuHistory"));
        // The bar command uses the single ellipsis character U+2026, while the File entry "Add to
        // archive..." uses three full stops. Each must match as written.
        QCOMPARE(top[2]->text(), QStringLiteral("History\u2026"));
        QVERIFY(top[2]->menu() == nullptr);
        QCOMPARE(top[3]->objectName(), QStringLiteral("MnuInfo"));
        QCOMPARE(top[3]->text(), QStringLiteral("Info"));
        QVERIFY(top[3]->menu() == nullptr);
    }

    void stateAtStart()
    {
        Form1 fresh;
        // The scroll bar stays disabled until records exist, and it starts at its minimum of 1.
        QVERIFY(!fresh.HScroll1()->isEnabled());
        QCOMPARE(fresh.HScroll1()->value(), 1);
        QCOMPARE(fresh.HScroll1()->bar_minimum(), 1);
        QCOMPARE(fresh.Frame1()->title(), QString());
        QCOMPARE(fresh.Text2()->text(), QString());
        QCOMPARE(fresh.Text4()->text(), QString());
        QCOMPARE(fresh.Text7()->text(), QString());
        QCOMPARE(fresh.text8_text(), QString());
        // isVisibleTo is used because the fresh window is never shown, so isVisible would be false
        // for every child.
        QVERIFY(fresh.Command1()->isVisibleTo(&fresh)); // no conf.ini beside the test
        QVERIFY(!fresh.Picture2()->isVisibleTo(&fresh));
        for (int i = 0; i < kParameterCount; ++i) {
            QVERIFY(!fresh.Option1(i)->isChecked());
            QCOMPARE(fresh.Text1(i)->text(), QString());
            QVERIFY(fresh.Text1(i)->isReadOnly());
            // Read-only value boxes keep the window's ordinary Base colour rather than a greyed
            // one.
            QCOMPARE(fresh.Text1(i)->palette().color(QPalette::Base), fresh.palette().color(QPalette::Base));
        }
        QCOMPARE(fresh.MSChart1()->toolTip(), QStringLiteral("graphical value"));
    }

    void coloursAsDesigned()
    {
        // The input box has a fixed light-grey base. Text7 and Text2 take the Button colour and no
        // frame, so they blend into the window.
        QCOMPARE(form->Text8()->palette().color(QPalette::Base), QColor(240, 240, 240));
        QCOMPARE(form->Text7()->palette().color(QPalette::Text), QColor(128, 128, 128));
        QCOMPARE(form->Text7()->palette().color(QPalette::Base), form->palette().color(QPalette::Button));
        QCOMPARE(form->Text2()->palette().color(QPalette::Base), form->palette().color(QPalette::Button));
        QVERIFY(!form->Text7()->hasFrame());
        QVERIFY(!form->Text2()->hasFrame());
        QVERIFY(form->Text2()->isReadOnly());
        // Text2 is read-only, but Text7 stays editable.
        QVERIFY(!form->Text7()->isReadOnly());
    }
};

// QTEST_MAIN builds the application object and runs every slot of Form1Layout.
QTEST_MAIN(Form1Layout)
#include "test_form1_layout.moc"
