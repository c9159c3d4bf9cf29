// Start-up of the real window beside a conf.ini that is broken in every way we could
// think of: start-up always completes, with what the file's readable lines say or with
// the defaults; and the user's conf.ini under XDG_CONFIG_HOME read first, the one beside
// the program winning. This program runs from a folder of its own: nobody else sees its
// conf.ini.
#include "config_file.h"
#include "form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;

namespace {

// conf.ini in the directory of the running executable, the file read beside the program.
QString conf_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/conf.ini");
}

void remove_conf()
{
    const QFileInfo info(conf_path());
    // A directory needs removeRecursively; anything else, link or pipe included, is removed by
    // name.
    if (info.isDir())
        QDir(conf_path()).removeRecursively();
    else
        QFile::remove(conf_path()); // a file, a pipe or a link
}

QByteArray every_byte()
{
    QByteArray bytes;
    // Each of the 256 byte values once, from 255 down to 0, so NUL, CR, LF and '=' all appear in
    // the binary.
    for (int b = 255; b >= 0; --b)
        bytes += char(b);
    return bytes;
}

// Comment lines filling a file to size bytes, then the settings.
QByteArray padded(qsizetype size, const QByteArray& settings)
{
    const QByteArray line = "# " + QByteArray(76, '-') + "\r\n";
    QByteArray text;
    // Each comment line is 80 bytes; the +3 keeps room for at least one '#' and a CRLF after the
    // last line.
    while (text.size() + line.size() + settings.size() + 3 <= size)
        text += line;
    // Fills the remainder so that the total is exactly size: for size 100 and a 15-byte setting,
    // one 80-byte line, then 3 '#' and CRLF, then the setting.
    text += QByteArray(size - text.size() - settings.size() - 2, '#') + "\r\n";
    return text + settings;
}

} // namespace

// XDG_CONFIG_HOME points at user_config_, and every test starts and ends with no conf.ini beside
// the program.
class StartupConf : public QObject {
    Q_OBJECT

    QTemporaryDir user_config_;

    void write_user_conf(const QByteArray& bytes)
    {
        QVERIFY(QDir().mkpath(user_config_.filePath(QStringLiteral("tavik"))));
        QFile file(user_config_.filePath(QStringLiteral("tavik/conf.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    // The user's own settings never reach these cases: XDG_CONFIG_HOME is a folder of ours.
    void initTestCase()
    {
        QVERIFY(user_config_.isValid());
        // Set before any window is built and kept for the whole run.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(user_config_.path()));
    }
    void init() { remove_conf(); }
    void cleanup()
    {
        remove_conf();
        QFile::remove(user_config_.filePath(QStringLiteral("tavik/conf.ini")));
    }

    // The user file hides the button and sets IMAGE_PATH; the file beside the program then shows
    // the button while IMAGE_PATH from the user file still holds.
    void userFileThenBesideTheProgram()
    {
        write_user_conf("IMAGE_PATH=/user/\r\nSCREENSHOT=NO\r\n");
        {
            // Scoped so that the first window is gone before the second one reads the files.
            Form1 form;
            QVERIFY(!form.Command1()->isVisibleTo(&form));
            QCOMPARE(form.Image_Path(), QStringLiteral("/user/"));
        }
        QFile beside(conf_path());
        QVERIFY(beside.open(QIODevice::WriteOnly));
        QVERIFY(beside.write("SCREENSHOT=YES\r\n") > 0);
        beside.close();
        Form1 form;
        QVERIFY(form.Command1()->isVisibleTo(&form));
        QCOMPARE(form.Image_Path(), QStringLiteral("/user/"));
    }

    void startupCompletes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("button_shown");
        QTest::addColumn<QString>("image_path");
        const QByteArray hide = "SCREENSHOT=no\r\n";
        const qsizetype limit = qsizetype(kMaxConfigFileBytes);

        QTest::newRow("empty file") << "file" << QByteArray() << true << QString();
        QTest::newRow("a directory named conf.ini") << "directory" << QByteArray() << true << QString();
        // The file holds a setting that hides the button, yet the button is expected: a file
        // without read permission is not read.
        QTest::newRow("unreadable") << "unreadable" << hide << true << QString();
        QTest::newRow("binary around settings")
            << "file" << every_byte() + "\r\n" + hide + "IMAGE_PATH=/tmp/snaps/\r\n" + every_byte() << false
            << QStringLiteral("/tmp/snaps/");
        // Spaces around '=', a lowercase key and "No" still hide the button, and a last line with
        // no line end still counts.
        QTest::newRow("last line without line end")
            << "file" << QByteArray("IMAGE_PATH = /tmp/a/\r\nscreenshot = No") << false << QStringLiteral("/tmp/a/");
        QTest::newRow("only a line end-less comment") << "file" << QByteArray("#SCREENSHOT=NO") << true << QString();
        QTest::newRow("at the size limit, read") << "file" << padded(limit, hide) << false << QString();
        // The setting sits at the end of the file, yet one byte over kMaxConfigFileBytes makes the
        // whole file ignored.
        QTest::newRow("one byte over the size limit, ignored whole")
            << "file" << padded(limit + 1, hide) << true << QString();
        QTest::newRow("8 MB, ignored whole") << "file" << padded(8 * limit, hide) << true << QString();
        QTest::newRow("a pipe nobody writes to") << "pipe" << QByteArray() << true << QString();
        QTest::newRow("a link to an endless device") << "link" << QByteArray("/dev/zero") << true << QString();
        QTest::newRow("a link to nowhere") << "link" << QByteArray("/nonexistent/conf.ini") << true << QString();
    }

    void startupCompletes()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, button_shown);
        QFETCH(QString, image_path);
        const QByteArray path = QFile::encodeName(conf_path());

        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(conf_path()));
        } else if (kind == QLatin1String("pipe")) {
            QCOMPARE(mkfifo(path.constData(), 0600), 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(QString::fromLatin1(bytes), conf_path()));
        } else {
            if (kind == QLatin1String("unreadable") && geteuid() == 0)
                QSKIP("root reads a file without read permission");
            QFile file(conf_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            file.close();
            // Permissions are taken away only after the file has been written and closed.
            if (kind == QLatin1String("unreadable"))
                QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        }

        // The constructor runs the load step; the rows check that it reads the file or falls back
        // to the defaults.
        Form1 form;

        QCOMPARE(form.Command1()->isVisibleTo(&form), button_shown);
        QCOMPARE(form.Image_Path(), image_path);
        // The rest of the load step ran: captions, units and the hidden surface.
        QCOMPARE(form.Option1(0)->text().isEmpty(), false);
        // Captions are filled whatever conf.ini held.
        QCOMPARE(form.Option1(44)->text(), QStringLiteral("Battery Volt"));
        QVERIFY(!form.Picture2()->isVisibleTo(&form));
    }
};

QTEST_MAIN(StartupConf)
#include "test_startup_conf.moc"
