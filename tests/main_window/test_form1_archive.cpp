// File > Add to archive: every frame of the input box, the date the user confirms, the
// count of what was new on the status line, and nothing written on a keystroke.

#include "archive.h"
#include "archive_date_dialog.h"
#include "form1.h"
#include "message_box.h"
#include "text_box.h"
#include "time_text.h"
#include "window_test_support.h"

#include <QAction>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavik;
using namespace tavik::testing;

class Form1Archive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> data_home;
    std::unique_ptr<Form1> form;
    QStringList messages;
    QList<QDate> proposed;

    QString archive_path() const { return data_home->filePath(QStringLiteral("tavik/archive.sqlite")); }

    void add_to_archive(std::optional<QDate> answer)
    {
        set_archive_date_capture([this, answer](const QDate& date) {
            proposed << date;
            return answer;
        });
        form->findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
    }

    std::int64_t ask(const char* sql)
    {
        archive::Archive archive(archive_path().toStdString(), archive::Archive::Mode::OpenExisting);
        QSqlQuery query(archive.database());
        if (!query.exec(QLatin1String(sql)) || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    // 150 frames, past the 100 the window keeps; the last one labelled.
    static QString many_frames()
    {
        std::vector<std::string> lines = numbered_frames(149);
        lines.push_back("12:34:56 " + numbered_frame(150));
        return input_text(lines);
    }

private slots:
    void init()
    {
        data_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home->path()));
        form = std::make_unique<Form1>();
        messages.clear();
        proposed.clear();
        set_message_capture([this](const QString&, const QString& text) { messages << text; });
    }
    void cleanup()
    {
        form.reset();
        set_message_capture({});
        set_archive_date_capture({});
        data_home.reset();
    }

    void storesEveryFrameOfTheInputBoxOnce()
    {
        QCOMPARE(form->archive_location(), archive_path());
        form->Text8()->setPlainText(many_frames());
        QTest::keyClicks(form->Text8(), QStringLiteral(" x"));
        QTest::keyClick(form->Text8(), Qt::Key_Backspace);
        QTest::keyClick(form->Text8(), Qt::Key_Backspace);
        QVERIFY2(!QFile::exists(archive_path()), "typing wrote the archive");

        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(proposed.value(0), QDateTime::currentDateTimeUtc().date());
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QCOMPARE(form->Text7()->text(), QStringLiteral("150 of 150 frames new in the archive, 150 new receptions"));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(150));
        const std::int64_t day = *archive::parse_date("2026-06-01");
        QCOMPARE(ask("SELECT min(received_at) FROM receptions"), day);
        QCOMPARE(ask("SELECT max(received_at) FROM receptions"), day + (12 * 3600 + 34 * 60 + 56) * 1000);

        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(form->Text7()->text(), QStringLiteral("0 of 150 frames new in the archive, 0 new receptions"));
        add_to_archive(QDate(2026, 6, 2)); // another day: the same frames, new receptions
        QCOMPARE(form->Text7()->text(), QStringLiteral("0 of 150 frames new in the archive, 150 new receptions"));
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(300));
    }

    // A label that is no time of day is never dated silently: the status line says how
    // many frames took the time of the line before.
    void unusableTimeLabelsAreTold()
    {
        struct Case {
            std::vector<std::string> lines;
            QString status;
        };
        const Case cases[] = {
            {{"10:00:00 " + numbered_frame(1), "99:99:99 " + numbered_frame(2)},
                QStringLiteral("2 of 2 frames new in the archive, 2 new receptions; 1 time label was no time of day, "
                               "dated as the line before")},
            {{"10:00:00 " + numbered_frame(3), "25:00:00 " + numbered_frame(4), "1x:00:00 " + numbered_frame(5)},
                QStringLiteral("3 of 3 frames new in the archive, 3 new receptions; 2 time labels were no time of day, "
                               "dated as the lines before")},
            {{"10:00:00 " + numbered_frame(6), numbered_frame(7)},
                QStringLiteral("2 of 2 frames new in the archive, 2 new receptions")},
        };
        for (const Case& c : cases) {
            form->Text8()->setPlainText(input_text(c.lines));
            add_to_archive(QDate(2026, 6, 1));
            QCOMPARE(form->Text7()->text(), c.status);
        }
        const std::int64_t ten = *archive::parse_date("2026-06-01") + 10 * 3600 * 1000;
        QCOMPARE(ask("SELECT min(received_at) FROM receptions"), ten);
        QCOMPARE(ask("SELECT max(received_at) FROM receptions"), ten);
    }

    void cancelWritesNothing()
    {
        form->Text8()->setPlainText(many_frames());
        add_to_archive(std::nullopt);
        QVERIFY(!QFile::exists(archive_path()));
        QVERIFY(messages.isEmpty());
    }

    void noFramesNoArchive()
    {
        for (const QString& text : {QString(), QStringLiteral("no frames here\n\n")}) {
            form->Text8()->setPlainText(text);
            add_to_archive(QDate(2026, 6, 1));
            QCOMPARE(form->Text7()->text(), QStringLiteral("No frames to add to the archive"));
            QVERIFY2(proposed.isEmpty(), "a date was asked for with nothing to store");
            QVERIFY(!QFile::exists(archive_path()));
        }
    }

    void aFileThatIsNoArchiveIsReportedAndKept()
    {
        QDir().mkpath(data_home->filePath(QStringLiteral("tavik")));
        QFile notes(archive_path());
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my notes\n");
        notes.close();
        form->Text8()->setPlainText(many_frames());
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("not a TAVIK archive")), qPrintable(messages[0]));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes\n"));
    }
};

QTEST_MAIN(Form1Archive)
#include "test_form1_archive.moc"
