// The load step: captions first, then conf.ini beside the executable, then the hidden
// snapshot surface. This program runs from a folder of its own, so the conf.ini it
// writes there is seen by nobody else.
#include "form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace tavik;

class Form1Load : public QObject {
    Q_OBJECT

private:
    QString config_path() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/conf.ini"); }

    void write_config(const QByteArray& text)
    {
        QFile file(config_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

private slots:
    void init() { QFile::remove(config_path()); }
    void cleanup() { QFile::remove(config_path()); }

    void settingsFromConfigFile_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("button_shown");
        QTest::addColumn<QString>("image_path");
        QTest::newRow("no file") << QByteArray() << true << QString();
        QTest::newRow("hidden, path kept as written")
            << QByteArray("# snapshots\r\nscreenshot = no\r\nIMAGE_PATH = /tmp/My Snaps/\r\n") << false
            << QStringLiteral("/tmp/My Snaps/");
        QTest::newRow("shown by yes") << QByteArray("SCREENSHOT=Yes\n") << true << QString();
        QTest::newRow("UTF-8 path") << QByteArray("IMAGE_PATH=/tmp/caf\xC3\xA9/\r\n") << true
                                    << QStringLiteral("/tmp/caf\u00E9/");
    }

    void settingsFromConfigFile()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, button_shown);
        QFETCH(QString, image_path);
        if (!config.isNull())
            write_config(config);

        Form1 form;

        QCOMPARE(form.Command1()->isVisibleTo(&form), button_shown);
        QCOMPARE(form.Image_Path(), image_path);
        // Captions are in place and the surface is hidden whatever the file says.
        QCOMPARE(form.Option1(44)->text(), QStringLiteral("Battery Volt"));
        QVERIFY(!form.Picture2()->isVisibleTo(&form));
    }

    void surfaceCoversTheClientAreaOnceShown()
    {
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Picture2()->geometry(), form.centralWidget()->rect());
        QVERIFY(!form.Picture2()->isVisible());
    }
};

QTEST_MAIN(Form1Load)
#include "test_form1_load.moc"
