// The information window: one instance at a time, its texts written on every load,
// and the places, fonts and colours of its labels.
#include "info_window.h"

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

using tavik::Info;

namespace {

// Designer places are in twips, 15 to the pixel.
QRect twips(int left, int top, int width, int height)
{
    // Integer division drops the remainder: Label1's 4695 × 375 twips become 313 × 25 pixels.
    return {left / 15, top / 15, width / 15, height / 15};
}

// close() lets Qt delete the window later, so QTRY_VERIFY runs the event loop until the QPointer
// turns null, failing after its timeout. A window that is already gone passes at once.
void close_and_wait(QPointer<Info>& info)
{
    if (info)
        info->close();
    QTRY_VERIFY(info.isNull());
}

} // namespace

class Info_Window_Test : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void one_window_at_a_time();
    void texts_are_set_on_every_load();
    void labels_keep_their_places_data();
    void labels_keep_their_places();
    void fonts_and_colours();
    void window_and_picture();
};

// QtTest runs this after every test function and every data row, closing any window left behind,
// so each test starts with no instance, as one_window_at_a_time checks first.
void Info_Window_Test::cleanup()
{
    QPointer<Info> info = Info::open_instance();
    close_and_wait(info);
}

void Info_Window_Test::one_window_at_a_time()
{
    QVERIFY(!Info::open_instance());
    // show_info makes a top-level, modeless window named and titled "Info". A second call returns
    // that same window, restored from minimized.
    QPointer<Info> first = Info::show_info();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->objectName(), QStringLiteral("Info"));
    QCOMPARE(first->windowTitle(), QStringLiteral("Info"));
    QCOMPARE(first->parentWidget(), nullptr);
    QVERIFY(!first->isModal());

    first->showMinimized();
    QCOMPARE(Info::show_info(), first.data()); // brought back, not duplicated
    QVERIFY(!(first->windowState() & Qt::WindowMinimized));

    close_and_wait(first); // destroyed when closed
    QVERIFY(!Info::open_instance());
    QPointer<Info> second = Info::show_info();
    QVERIFY(second);
    QCOMPARE(Info::open_instance(), second.data());
}

void Info_Window_Test::texts_are_set_on_every_load()
{
    // Two openings, because the second window is a new object whose texts must be set again on
    // load rather than kept from the first.
    for (int opening = 0; opening < 2; ++opening) {
        QPointer<Info> info = Info::show_info();
        QCOMPARE(info->label(2)->text(), QStringLiteral("Version 0.1    (13 Apr 2021)"));
        QCOMPARE(info->label(11)->text(), tavik::info_disclaimer_text());
        QVERIFY(info->label(11)->text().contains(QLatin1String("without warranty")));
        QVERIFY(info->label(11)->wordWrap());
        QCOMPARE(info->label(1)->text(), QStringLiteral("TAVIK LoRa Telemetry Decoder"));
        QCOMPARE(info->label(8)->text(), QStringLiteral("QZ0XX"));
        QCOMPARE(info->label(6)->text(), QStringLiteral("Homepage:"));
        QCOMPARE(info->label(7)->text(), QStringLiteral("e-mail:"));
        // Labels 3, 4 and 5 are checked only for holding some text; the row number names the
        // failing label.
        for (int n : {3, 4, 5})
            QVERIFY2(!info->label(n)->text().isEmpty(), qPrintable(QString::number(n)));
        close_and_wait(info);
    }
}

// Expected geometry per object name, in twips converted by twips(). Label2's place is relative to
// Frame1, its parent.
void Info_Window_Test::labels_keep_their_places_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("Label1") << "Label1" << twips(120, 120, 4695, 375);
    QTest::newRow("Label3") << "Label3" << twips(120, 600, 3255, 255);
    QTest::newRow("Label8") << "Label8" << twips(120, 840, 735, 255);
    QTest::newRow("Frame1") << "Frame1" << twips(120, 1200, 3135, 615);
    QTest::newRow("Label2 in Frame1") << "Label2" << twips(120, 240, 2895, 255);
    QTest::newRow("Label6") << "Label6" << twips(120, 1920, 855, 255);
    QTest::newRow("Label4") << "Label4" << twips(1080, 1920, 1815, 255);
    QTest::newRow("Label7") << "Label7" << twips(120, 2280, 615, 255);
    QTest::newRow("Label5") << "Label5" << twips(1080, 2280, 1815, 255);
    QTest::newRow("Label11") << "Label11" << twips(240, 2880, 5055, 2295);
    QTest::newRow("Image1") << "Image1" << twips(5400, 0, 4500, 5160);
}

void Info_Window_Test::labels_keep_their_places()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QPointer<Info> info = Info::show_info();
    auto* control = info->findChild<QWidget*>(name);
    QVERIFY(control);
    // Fixed geometry, not a layout: the same rectangle before and after the resize to 900 × 600.
    QCOMPARE(control->geometry(), place);
    // Resizing the window moves nothing.
    info->resize(900, 600);
    QCOMPARE(control->geometry(), place);
    if (name == QLatin1String("Label2")) {
        QCOMPARE(control->parentWidget()->objectName(), QStringLiteral("Frame1"));
        // static_cast trusts that the widget named Label2 is a QLabel.
        QVERIFY(static_cast<QLabel*>(control)->alignment() & Qt::AlignHCenter);
    }
}

void Info_Window_Test::fonts_and_colours()
{
    QPointer<Info> info = Info::show_info();
    const auto colour = [](QLabel* l) { return l->palette().color(QPalette::WindowText); };
    // Labels 4 and 5 look like blue, underlined links, but they carry no actions and open nothing.
    QCOMPARE(colour(info->label(1)), QColor(0, 64, 0));
    QCOMPARE(info->label(1)->font().pointSizeF(), 13.5);
    QCOMPARE(colour(info->label(8)), QColor(Qt::black));
    QVERIFY(info->label(8)->font().bold());
    for (int n : {4, 5}) {
        QCOMPARE(colour(info->label(n)), QColor(0, 0, 255));
        QVERIFY(info->label(n)->font().underline());
        QVERIFY(info->label(n)->actions().isEmpty());
        QVERIFY(!info->label(n)->openExternalLinks());
    }
    QCOMPARE(colour(info->label(11)), QColor(128, 128, 128));
    QCOMPARE(info->label(11)->font().family(), QStringLiteral("Arial"));
    // 8.25 points, a size that is not a whole number.
    QCOMPARE(info->label(3)->font().pointSizeF(), 8.25);
    // Shown without the main window, it still draws with the substitutes: the narrow sans
    // first for the system face, where the machine has one.
    for (int n : {3, 11}) {
        const QString designed = info->label(n)->font().family();
        const QStringList substitutes = QFont::substitutes(designed);
        QVERIFY2(!substitutes.isEmpty(), qPrintable(designed));
        // QFontInfo gives the family actually drawn, which must be the designed family or one of
        // its substitutes.
        const QString drawn = QFontInfo(info->label(n)->font()).family();
        QVERIFY2(drawn.compare(designed, Qt::CaseInsensitive) == 0 || substitutes.contains(drawn, Qt::CaseInsensitive),
                 qPrintable(designed + QStringLiteral(" drawn as ") + drawn));
    }
    // value(0) gives an empty string when no substitute is registered, so the comparison then
    // fails instead of reading past the list.
    QVERIFY(QFont::substitutes(QStringLiteral("MS Sans Serif"))
                .value(0)
                .compare(QStringLiteral("Liberation Sans Narrow"), Qt::CaseInsensitive)
            == 0);
    // autoFillBackground is what makes the white Window colour fill the background.
    QCOMPARE(info->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(info->autoFillBackground());
}

void Info_Window_Test::window_and_picture()
{
    QPointer<Info> info = Info::show_info();
    QVERIFY(QTest::qWaitForWindowExposed(info));
    // Checked after the window is exposed, so the window system has applied its size.
    QCOMPARE(info->size(), QSize(645, 356));
    QVERIFY(info->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(info->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(info->testAttribute(Qt::WA_DeleteOnClose));

    auto* image = info->findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image);
    const QPixmap picture = image->pixmap();
    // 300 × 344 pixels is Image1's 4500 × 5160 twips divided by 15.
    QCOMPARE(picture.size(), QSize(300, 344));
    // Drawn, not blank: the picture holds more than one colour.
    const QImage pixels = picture.toImage();
    // Two distant points, top left and near the bottom middle, must differ in colour.
    QVERIFY(pixels.pixelColor(5, 5) != pixels.pixelColor(150, 330));
}

// QTEST_MAIN provides the QApplication. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(Info_Window_Test)
#include "test_info_window_qt.moc"
