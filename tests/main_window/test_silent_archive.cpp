// Closing the window while its archive's PostgreSQL server has gone silent (its processes
// stopped, as behind a dropped link): libpq would wait for an answer for hours, and the
// window's close with it. An add is cut off at once; received frames get a bounded wait
// for their last commit, and what was not stored is told. Either way the archive keeps
// whole transactions, and storing the same frames again completes it.

#include "archive.h"
#include "archive_date_dialog.h"
#include "archive_reader.h"
#include "form1.h"
#include "history_menu.h"
#include "open_history.h"
#include "postgres_cluster.h"
#include "reception_archiver.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Wakes the server after a while, so that a close that waits for it fails its check
// instead of holding the test until its timeout.
class Watchdog {
public:
    Watchdog(PostgresCluster& cluster, std::chrono::seconds after)
        : thread_([this, &cluster, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, after, [this] { return finished_; }))
                  cluster.resume();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

Reception reception(int n)
{
    FrameBuilder frame;
    frame.set("Frame Number", n);
    Reception r;
    std::copy(frame.bytes().begin(), frame.bytes().end(), r.frame.data());
    r.received_at_ms = 1765600000000 + n * 1000LL;
    r.source = "test";
    return r;
}

} // namespace

class SilentArchive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PostgresCluster> cluster;
    std::unique_ptr<QTemporaryDir> data_home, config_home;
    std::string location;

    std::int64_t ask(const char* sql)
    {
        archive::Archive archive(location, archive::Archive::Mode::OpenExisting);
        QSqlQuery query(archive.database());
        if (!query.exec(QLatin1String(sql)) || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    // Every reception refers to a frame and every frame has one: whole transactions.
    void verify_whole()
    {
        QCOMPARE(ask("SELECT count(*) FROM receptions WHERE frame_id NOT IN (SELECT id FROM frames)"), std::int64_t(0));
        QCOMPARE(ask("SELECT count(*) FROM frames WHERE id NOT IN (SELECT frame_id FROM receptions)"), std::int64_t(0));
    }

    // File > Add to archive, its date confirmed; the add then runs on its own.
    static void start_add(Form1& form)
    {
        set_archive_date_capture([](const QDate&) { return std::optional<QDate>(QDate(2026, 6, 1)); });
        form.findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
        set_archive_date_capture({});
    }

private slots:
    void initTestCase()
    {
        cluster = std::make_unique<PostgresCluster>();
        // As the window program does: a cut connection is told on the status line, not by
        // the driver once for each of its statements.
        archive::keep_lost_statement_notices_off_stderr();
    }
    void cleanupTestCase() { cluster.reset(); }

    void init()
    {
        // A cut connection leaves no line on standard error: the driver's per-statement
        // notices are filtered, and nothing is sent to a connection after it broke.
        for (const char* pattern : {"^Unable to free statement: ", "database not open"})
            QTest::failOnWarning(QRegularExpression(QLatin1String(pattern)));
        location = cluster->url(cluster->create_database());
        data_home = std::make_unique<QTemporaryDir>();
        config_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home->path()));
        QDir().mkpath(config_home->filePath(QStringLiteral("tavik")));
        QFile conf(config_home->filePath(QStringLiteral("tavik/conf.ini")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("ARCHIVE=" + QByteArray::fromStdString(location) + "\r\n");
    }
    void cleanup() { cluster->resume(); }

    // History... while the server is silent: the window goes on and says what it waits
    // for, and the history opens once the server answers. A form closed meanwhile does not
    // wait for it.
    void historyWaitsForASilentServerOffTheWindowsThread()
    {
        archive::Archive(location, archive::Archive::Mode::CreateOrOpen);
        cluster->pause();
        Watchdog watchdog(*cluster, std::chrono::seconds(20));
        const QString waiting = QStringLiteral("History: opening %1\u2026").arg(QString::fromStdString(location));
        {
            Form1 form;
            form.Text7()->setText(QStringLiteral("earlier news"));
            auto* menu = form.findChild<HistoryMenu*>();
            menu->action()->trigger();
            QTRY_COMPARE(form.Text7()->text(), waiting);
            QVERIFY(!menu->window());
            menu->action()->trigger(); // once more: still the one open under way
            QCOMPARE(menu->findChildren<history::HistoryOpening*>().size(), 1);
            cluster->resume();
            QTRY_VERIFY_WITH_TIMEOUT(menu->window(), 10000);
            QCOMPARE(form.Text7()->text(), QStringLiteral("earlier news"));
            QVERIFY(!menu->opening());
        }
        QTRY_COMPARE_WITH_TIMEOUT(history::ArchiveReader::threads_running(), 0, 10000);

        cluster->pause();
        {
            Form1 form;
            form.findChild<HistoryMenu*>()->action()->trigger();
            QTRY_COMPARE(form.Text7()->text(), waiting);
        }
        QVERIFY(history::ArchiveReader::threads_running() > 0); // still waiting for the server
        cluster->resume();
        QTRY_COMPARE_WITH_TIMEOUT(history::ArchiveReader::threads_running(), 0, 10000);
    }

    // The add's statement waits on the silent server: closing cuts it off at once.
    void closingDuringAnAddCutsOffTheSilentServer()
    {
        const int kFrames = 30000;
        const QString text = input_text(numbered_frames(kFrames));
        auto form = std::make_unique<Form1>();
        QCOMPARE(form->archive_location().toStdString(), location);
        form->Text8()->setPlainText(text);
        start_add(*form);
        // Connected and storing: the status line has moved past 0 %.
        QVERIFY(QTest::qWaitFor(
            [&] { return form->Text7()->text() != QStringLiteral("Adding to archive: 0 %\u2026"); }, 60000));
        cluster->pause();
        QTest::qWait(300);
        QVERIFY2(form->adding_to_archive(), "the add ended before the server was stopped");

        Watchdog watchdog(*cluster, std::chrono::seconds(8));
        QElapsedTimer clock;
        clock.start();
        form->close();
        form.reset();
        const qint64 took = clock.elapsed();
        qInfo("closed in %lld ms", static_cast<long long>(took));
        QVERIFY2(took < 2000, "closing waited for the silent server");

        cluster->resume();
        const std::int64_t stored = ask("SELECT count(*) FROM frames");
        QVERIFY(stored >= 0 && stored < kFrames);
        verify_whole();
        form = std::make_unique<Form1>();
        form->Text8()->setPlainText(text);
        start_add(*form);
        QVERIFY(QTest::qWaitFor([&] { return !form->adding_to_archive(); }, 60000));
        QCOMPARE(form->Text7()->text(), QStringLiteral("%1 of %2 frames new in the archive, %1 new receptions")
                                            .arg(kFrames - stored)
                                            .arg(kFrames));
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(kFrames));
        verify_whole();
    }

    // While receiving: a server that stops answering is said once it has been silent for a
    // while, and the frames waiting meanwhile are stored once it answers again.
    void aSilentServerIsSaidAndWhatWaitedIsStoredWhenItAnswers()
    {
        ReceptionArchiver archiver([this] { return QString::fromStdString(location); });
        archiver.set_silence_ms(1000);
        QSignalSpy failed(&archiver, &ReceptionArchiver::failed);
        QSignalSpy recovered(&archiver, &ReceptionArchiver::recovered);
        for (int n = 1; n <= 5; ++n)
            archiver.add(reception(n));
        QVERIFY(archiver.wait_until_stored(30000));
        QTest::qWait(1500); // nothing waits: nothing to say
        QCOMPARE(failed.count(), 0);

        cluster->pause();
        Watchdog watchdog(*cluster, std::chrono::seconds(15));
        for (int n = 6; n <= 8; ++n)
            archiver.add(reception(n));
        archiver.flush();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.value(0).value(0).toString(), QStringLiteral("no answer from the archive for 1 s"));
        QCOMPARE(recovered.count(), 0);

        cluster->resume();
        QVERIFY(recovered.wait(10000));
        QVERIFY(archiver.wait_until_stored(10000));
        QCOMPARE(archiver.stored(), std::uint64_t(8));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(8));
    }

    // Received frames handed over while the server is silent: the close waits the bound for
    // their commit, then cuts it off and tells how many were not stored.
    void closingWhileReceivedFramesWaitOnTheSilentServer()
    {
        auto archiver = std::make_unique<ReceptionArchiver>([this] { return QString::fromStdString(location); });
        for (int n = 1; n <= 5; ++n)
            archiver->add(reception(n));
        QVERIFY(archiver->wait_until_stored(30000));

        cluster->pause();
        for (int n = 6; n <= 8; ++n)
            archiver->add(reception(n));
        archiver->flush();
        QTest::qWait(300);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("tavik: 3 received frames not stored in the archive: no answer from the archive "
                                      "within %1 s")
                           .arg(ReceptionArchiver::kEndWaitMs / 1000)));
        Watchdog watchdog(*cluster, std::chrono::seconds(15));
        QElapsedTimer clock;
        clock.start();
        archiver.reset();
        const qint64 took = clock.elapsed();
        qInfo("closed in %lld ms", static_cast<long long>(took));
        QVERIFY2(took < ReceptionArchiver::kEndWaitMs + 2000, "closing waited past its bound");

        cluster->resume();
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(5));
        verify_whole();
    }
};

QTEST_MAIN(SilentArchive)
#include "test_silent_archive.moc"
