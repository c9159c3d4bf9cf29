// The snapshot's pieces on a stand-in window: file names, the surface over the
// client area, the picture of the client area, the 24-bit bitmap and the converter.
#include "fake_converter.h"
#include "safe_write.h"
#include "snapshot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace tavik;
using tavik::testing::Path_Guard;

namespace {

// BITMAPFILEHEADER and BITMAPINFOHEADER fields a reader of the file relies on.
struct Bitmap_Header {
    QByteArray magic;
    quint32 file_size = 0;
    qint32 width = 0;
    qint32 height = 0;
    quint16 bits_per_pixel = 0;
    // Starts at 99 rather than 0, so a header that read_header could not fill never passes the
    // check for no compression.
    quint32 compression = 99;
};

// Reads the first 54 bytes, which are the 14-byte file header plus the 40-byte info header. Each
// field is taken little-endian at its offset: size at 2, width at 18, height at 22, bit count at
// 28, compression at 30. An unopenable or shorter file returns the defaults.
Bitmap_Header read_header(const QString& path)
{
    Bitmap_Header header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return header;
    const QByteArray bytes = file.read(54);
    if (bytes.size() < 54)
        return header;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    header.magic = bytes.left(2);
    header.file_size = qFromLittleEndian<quint32>(p + 2);
    header.width = qFromLittleEndian<qint32>(p + 18);
    header.height = qFromLittleEndian<qint32>(p + 22);
    header.bits_per_pixel = qFromLittleEndian<quint16>(p + 28);
    header.compression = qFromLittleEndian<quint32>(p + 30);
    return header;
}

// A main window like the real one: a menu bar, controls in the central widget, a
// hidden surface and a snapshot button.
struct Stand_In {
    QMainWindow window;
    // The children are created with central as parent, and setCentralWidget hands central to the
    // window. Destroying the window therefore frees all of them.
    QWidget* central = new QWidget;
    QLabel* picture = new QLabel(central);
    QPushButton* button = new QPushButton(QStringLiteral("S"), central);
    QWidget* green = new QWidget(central);

    Stand_In()
    {
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.setCentralWidget(central);
        window.resize(300, 200);
        // The picture label starts hidden and outside the 300-wide window at x 400, so the test
        // can see cover_client_area move and resize it.
        picture->setGeometry(400, 10, 20, 20);
        picture->hide();
        button->setGeometry(5, 150, 40, 30);
        // A red background on the button lets picture_is_the_client_area look for red pixels where
        // the hidden button stood.
        QPalette red = button->palette();
        red.setColor(QPalette::Button, Qt::red);
        button->setPalette(red);
        button->setAutoFillBackground(true);
        // The green rectangle at (50, 20), 30 by 40, covers pixel (60, 30), which the picture test
        // reads.
        green->setGeometry(50, 20, 30, 40);
        green->setAutoFillBackground(true);
        QPalette palette = green->palette();
        palette.setColor(QPalette::Window, QColor(0, 200, 0));
        green->setPalette(palette);
        // The window is shown so that each test can wait until it is exposed before measuring or
        // grabbing it.
        window.show();
    }
};

} // namespace

class Snapshot_Test : public QObject {
    Q_OBJECT

private slots:
    void file_name_data();
    void file_name();
    void png_name_data();
    void png_name();

    void surface_covers_client_area();
    void picture_is_the_client_area();
    void bitmap_has_24_bits_per_pixel();
    void later_bitmap_replaces_earlier();
    void bitmap_into_missing_directory_fails();

    void converter_gets_the_path_as_one_argument_data();
    void converter_gets_the_path_as_one_argument();
    void missing_converter_is_reported();
};

void Snapshot_Test::file_name_data()
{
    QTest::addColumn<QString>("image_path");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");
    // The date here is ddMMyyyy, unlike the report's yyyyMMdd. The image path is put in front
    // exactly as given, with no separator added.
    QTest::newRow("no prefix") << QString() << QDate(2021, 4, 13) << "tavik_13042021.bmp";
    QTest::newRow("directory prefix") << "/SNAPS/" << QDate(2021, 4, 13) << "/SNAPS/tavik_13042021.bmp";
    QTest::newRow("prefix used unchanged") << "C:\\SNAPS\\X" << QDate(2022, 1, 2) << "C:\\SNAPS\\Xtavik_02012022.bmp";
}

void Snapshot_Test::file_name()
{
    QFETCH(QString, image_path);
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(snapshot_file_name(image_path, date), name);
}

void Snapshot_Test::png_name_data()
{
    QTest::addColumn<QString>("bitmap");
    QTest::addColumn<QString>("png");
    QTest::newRow("bare name") << "tavik_13042021.bmp" << "tavik_13042021.png";
    QTest::newRow("upper-case prefix") << "/SNAPS/tavik_13042021.bmp" << "/SNAPS/tavik_13042021.png";
    // Only the final .bmp is replaced; "bmp" in a directory name or at the start of the file name
    // stays.
    QTest::newRow("bmp inside the path stays") << "/tmp/bmp dir/bmpx_tavik_13042021.bmp"
                                              << "/tmp/bmp dir/bmpx_tavik_13042021.png";
}

void Snapshot_Test::png_name()
{
    QFETCH(QString, bitmap);
    QFETCH(QString, png);
    QCOMPARE(png_status_name(bitmap), png);
}

void Snapshot_Test::surface_covers_client_area()
{
    Stand_In form;
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    // The surface takes the central widget's rectangle in its own parent's coordinates, so inside
    // central it starts at (0, 0).
    cover_client_area(form.picture, &form.window);
    QCOMPARE(form.picture->geometry(), QRect(QPoint(0, 0), form.central->size()));

    // After a resize the function is called again, showing that the size is taken anew on each
    // call.
    form.window.resize(420, 333);
    cover_client_area(form.picture, &form.window);
    QCOMPARE(form.picture->size(), form.central->size());
    QVERIFY(form.central->height() < 333); // the menu bar is not part of it
    // cover_client_area only places and sizes the surface; it does not show it.
    QVERIFY(form.picture->isHidden());

    // A surface parented to the main window itself is placed in that parent's terms.
    auto* outer = new QLabel(&form.window);
    outer->hide();
    cover_client_area(outer, &form.window);
    // This label's parent is the window, so its geometry must equal central's, which sits below
    // the menu bar.
    QCOMPARE(outer->geometry(), form.central->geometry());
}

void Snapshot_Test::picture_is_the_client_area()
{
    Stand_In form;
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    cover_client_area(form.picture, &form.window);
    // The button is hidden only for the capture and shown again straight after it.
    form.button->hide();
    // The capture gets the surface's size, which equals the central widget's size after
    // cover_client_area.
    const QImage image = capture_client_area(&form.window, form.picture->size());
    form.button->show();

    QCOMPARE(image.size(), form.central->size());
    QCOMPARE(image.pixelColor(60, 30), QColor(0, 200, 0)); // a control in the client area
    // Pixel (0, 0) lies outside every child widget and so shows the central widget's window
    // colour.
    QCOMPARE(image.pixelColor(0, 0), form.central->palette().color(QPalette::Window));
    // The hidden button is not in the picture.
    for (int y = 150; y < 180; ++y) {
        for (int x = 5; x < 45; ++x)
            QVERIFY(image.pixelColor(x, y) != QColor(Qt::red));
    }
}

void Snapshot_Test::bitmap_has_24_bits_per_pixel()
{
    QTemporaryDir dir;
    // An ARGB32 source with the odd width 31 checks that the writer drops alpha and pads 24-bit
    // rows: 31 × 3 = 93 bytes per row, rounded up to 96.
    QImage image(31, 17, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(3, 4, QColor(200, 100, 50));
    const QString path = dir.filePath(QStringLiteral("tavik_13042021.bmp"));
    QVERIFY(write_bitmap_atomically(path, image).ok);

    const Bitmap_Header header = read_header(path);
    QCOMPARE(header.magic, QByteArray("BM"));
    QCOMPARE(header.bits_per_pixel, quint16(24));
    QCOMPARE(header.compression, quint32(0));
    QCOMPARE(header.width, 31);
    // qAbs accepts both row orders: bottom-up with a positive height and top-down with a negative
    // one.
    QCOMPARE(qAbs(header.height), 17);
    QCOMPARE(qint64(header.file_size), QFileInfo(path).size());
    const QImage back(path);
    // Reading the file back through QImage checks the one changed pixel and the far corner at (30,
    // 16).
    QCOMPARE(back.pixelColor(3, 4), QColor(200, 100, 50));
    QCOMPARE(back.pixelColor(30, 16), QColor(10, 20, 30));
}

void Snapshot_Test::later_bitmap_replaces_earlier()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavik_13042021.bmp"));
    // A 64 by 64 image is followed by an 8 by 8 one, so leftover bytes of the larger file would
    // show in the size read back.
    QImage big(64, 64, QImage::Format_RGB32);
    big.fill(Qt::blue);
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::yellow);
    QVERIFY(write_bitmap_atomically(path, big).ok);
    QVERIFY(write_bitmap_atomically(path, small).ok);
    const QImage back(path);
    QCOMPARE(back.size(), QSize(8, 8));
    QCOMPARE(back.pixelColor(7, 7), QColor(Qt::yellow));
    // Exactly one file, hidden ones included, means no temporary file was left beside the bitmap.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void Snapshot_Test::bitmap_into_missing_directory_fails()
{
    QTemporaryDir dir;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    // MISSING is never created, so the write must fail and no file may appear at the path.
    const QString path = dir.filePath(QStringLiteral("MISSING/tavik_13042021.bmp"));
    const Write_Outcome outcome = write_bitmap_atomically(path, image);
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.error.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
}

void Snapshot_Test::converter_gets_the_path_as_one_argument_data()
{
    QTest::addColumn<QString>("bitmap");
    QTest::addColumn<QString>("argument");
    QTest::newRow("plain name") << "tavik_13042021.bmp" << "tavik_13042021.bmp";
    QTest::newRow("path with spaces") << "/tmp/MY SNAPS/tavik_13042021.bmp" << "/tmp/MY SNAPS/tavik_13042021.bmp";
    // Semicolons and $( ) must reach the converter as plain characters of one argument. The checks
    // for PWNED and PWNED2 in the tools directory show that nothing ran them as commands.
    QTest::newRow("shell characters stay text") << "/tmp/A;touch PWNED;$(touch PWNED2)/tavik_13042021.bmp"
                                                << "/tmp/A;touch PWNED;$(touch PWNED2)/tavik_13042021.bmp";
    // IMAGE_PATH=-X names a folder "-X", not the converter's option -X.
    QTest::newRow("leading dash stays a file") << "-Xtavik_13042021.bmp" << "./-Xtavik_13042021.bmp";
}

void Snapshot_Test::converter_gets_the_path_as_one_argument()
{
    QFETCH(QString, bitmap);
    QFETCH(QString, argument);
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    const QString record = tools.filePath(QStringLiteral("arguments"));
    // The test later waits for record to appear and reads the converter's arguments from it.
    QVERIFY(testing::write_fake_converter(tools.path(), record));

    const QString work = QDir::currentPath();
    // The current directory becomes the tools directory, so relative bitmap paths, and any file a
    // shell might create, end up where the checks below look.
    QVERIFY(QDir::setCurrent(tools.path()));
    bool started = false;
    {
        // Path_Guard is given a PATH with the tools directory first, so start_converter looks
        // there before the usual directories.
        Path_Guard path(tools.path().toUtf8() + ':' + qgetenv("PATH"));
        started = start_converter(bitmap);
    }
    QVERIFY(started);
    // The converter runs on its own; wait until it has written its record.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
    QDir::setCurrent(work);

    // The options before the path are fixed in order, and the bitmap path must arrive as the
    // single last argument.
    QCOMPARE(testing::recorded_arguments(record), (QStringList{"-out", "png", "-colors", "256", "-quiet", "-D", argument}));
    QVERIFY(!QFileInfo::exists(tools.filePath(QStringLiteral("PWNED"))));
    QVERIFY(!QFileInfo::exists(tools.filePath(QStringLiteral("PWNED2"))));
}

void Snapshot_Test::missing_converter_is_reported()
{
    QTemporaryDir empty;
    // PATH holds only an empty directory, so no converter can be found and start_converter must
    // return false.
    Path_Guard path(empty.path().toUtf8());
    QVERIFY(!start_converter(QStringLiteral("tavik_13042021.bmp")));
}

// QTEST_MAIN creates a QApplication, which the widget-based tests here need.
QTEST_MAIN(Snapshot_Test)
#include "test_snapshot.moc"
