// The history window on a PostgreSQL archive of a throwaway cluster, opened as a user opens
// it (by URL): an export written while the window goes on, closing the window in the middle
// of one, the server stopped and started again on the same port, and the server gone silent
// (stopped with SIGSTOP) in the middle of a read or an export.
#include "archive_reader.h"
#include "generated_receptions.h"
#include "history_window.h"
#include "open_history.h"
#include "postgres_cluster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace tavik;
using namespace tavik::history;

namespace {

constexpr std::int64_t kStart = 1'767'225'600'000; // 2026-01-01T00:00:00Z
constexpr int kFrames = 3000;

QString status_text(HistoryWindow& w)
{
    QString text;
    for (QLabel* label : w.statusBar()->findChildren<QLabel*>())
        text += label->text();
    return text;
}

std::int64_t frames_drawn(HistoryWindow& w, const char* caption)
{
    const auto* columns = w.plot()->columns_of(plot_parameter(caption)->index);
    std::int64_t count = 0;
    if (columns)
        for (const Column& c : *columns)
            count += c.count;
    return count;
}

// The window reads the archive on a thread of its own: waits until every read is answered.
bool settle(HistoryWindow& w)
{
    return QTest::qWaitFor([&] { return !w.plot()->loading(); }, 20000);
}

// A picture of the window for a person to look at, when TAVIK_SCREENSHOTS names a folder.
void screenshot(QWidget& w, const char* name)
{
    const QByteArray dir = qgetenv("TAVIK_SCREENSHOTS");
    if (!dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Runs rescue on a thread of its own unless disarmed within limit: a close that would hang
// then ends, late, and its test fails instead of holding up the whole run.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> rescue)
        : thread_([this, limit, rescue = std::move(rescue)] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (wake_.wait_for(lock, limit, [this] { return disarmed_; }))
                  return;
              fired_ = true;
              lock.unlock();
              rescue();
          })
    {
    }
    ~Watchdog() { disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Whether it had to step in.
    bool disarm()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

} // namespace

class TestHistoryPostgres : public QObject {
    Q_OBJECT

    std::unique_ptr<tavik::testing::PostgresCluster> pg_;
    QTemporaryDir dir_;
    int lockers_ = 0;
    bool stopped_ = false;
    bool paused_ = false;

    void stop_server()
    {
        pg_->stop();
        stopped_ = true;
    }
    void start_server()
    {
        pg_->start();
        stopped_ = false;
    }
    void pause_server()
    {
        pg_->pause();
        paused_ = true;
    }
    void resume_server()
    {
        pg_->resume();
        paused_ = false;
    }

    // A database of kFrames generated frames, as its URL.
    std::string archive()
    {
        const std::string url = pg_->url(pg_->create_database());
        tavik::testing::add_receptions(url, tavik::testing::generated_receptions(0, kFrames, kStart));
        return url;
    }

    std::unique_ptr<HistoryWindow> window(const std::string& url)
    {
        QString error;
        auto w = open_history_window(QString::fromStdString(url), dir_.path(), error);
        if (!w)
            qWarning("%s", qPrintable(error));
        else {
            // The test drives the live refresh itself.
            w->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)->stop();
            w->resize(1100, 700);
            w->show();
            if (!settle(*w))
                qWarning("the window's first range was not read");
        }
        return w;
    }

    // The test's own connection to the archive at url, not yet open.
    QSqlDatabase connection(const std::string& url, const QString& name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(pg_->port());
        db.setUserName(QStringLiteral("tavik"));
        db.setDatabaseName(QString::fromStdString(url.substr(url.rfind('/') + 1)));
        return db;
    }

    // A connection that holds the frames table locked until commit: every read of it waits,
    // so an export started meanwhile is sure to be running.
    QSqlDatabase lock_frames(const std::string& url)
    {
        QSqlDatabase db = connection(url, QStringLiteral("locker-%1").arg(++lockers_));
        if (!db.open() || !db.transaction() || !QSqlQuery(db).exec(QStringLiteral("LOCK TABLE frames IN ACCESS EXCLUSIVE MODE")))
            qWarning("lock: %s", qPrintable(db.lastError().text()));
        return db;
    }

    // Some query of the database waits for a lock (an export held up by lock_frames).
    static bool someone_waits_for_a_lock(QSqlDatabase& locker)
    {
        QSqlQuery q(locker);
        // Within a transaction the activity view is read once and then kept.
        return q.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()")) && q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND wait_event_type = 'Lock'"))
            && q.next() && q.value(0).toInt() > 0;
    }

    // From a thread of the test's own: the server answers again and every other connection to
    // the database ends, the lock holder's too, so that whatever waited goes on.
    void end_every_wait(const std::string& url)
    {
        pg_->resume();
        const QString name = QStringLiteral("rescue");
        {
            QSqlDatabase db = connection(url, name);
            if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                                  "WHERE datname = current_database() AND pid <> pg_backend_pid()")))
                qWarning("rescue: %s", qPrintable(db.lastError().text()));
        }
        QSqlDatabase::removeDatabase(name);
    }

    // A file of an earlier export, under the name the next one takes.
    static bool write_older_export(const QString& path)
    {
        QFile old(path);
        return old.open(QIODevice::WriteOnly) && old.write("an older export\n") == 16;
    }

    static void release(QSqlDatabase& db)
    {
        if (!db.isValid())
            return;
        const QString name = db.connectionName();
        db.commit();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        pg_ = std::make_unique<tavik::testing::PostgresCluster>();
    }

    void cleanupTestCase() { pg_.reset(); }

    // A test that failed with the server stopped leaves it running for the next.
    void cleanup()
    {
        if (paused_)
            resume_server();
        if (stopped_)
            start_server();
        // A window closed in the middle of a read cuts it off: its thread ends on its own.
        QTRY_COMPARE_WITH_TIMEOUT(ArchiveReader::threads_running(), 0, 20000);
    }

    void export_runs_while_the_window_goes_on()
    {
        const std::string url = archive();
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->plot()->loading(), 20000);
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("year.csv"));

        QSqlDatabase lock = lock_frames(url);
        QSignalSpy finished(w.get(), &HistoryWindow::export_finished);
        QVERIFY(w->export_csv(csv));
        QVERIFY(w->exporting());
        QVERIFY(status_text(*w).contains(QStringLiteral("Exporting to ") + csv));
        QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("Export"))->isEnabled());
        // Another export waits its turn, and says so.
        QVERIFY(!w->export_csv(out.filePath(QStringLiteral("other.csv"))));
        QVERIFY(!w->export_image(out.filePath(QStringLiteral("other.png"))));
        QVERIFY2(status_text(*w).contains(QStringLiteral("Still exporting to ") + csv), qPrintable(status_text(*w)));
        // The plot answers the wheel meanwhile.
        HistoryPlot* plot = w->plot();
        const TimeRange before = plot->view().visible();
        const QPointF at = plot->plot_rect().center();
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        QCOMPARE(plot->view().visible().span(), std::llround(before.span() * 0.8));
        QTest::qWait(50);
        QVERIFY(finished.isEmpty());
        QVERIFY(!QFile::exists(csv)); // nothing under the name before it is whole

        release(lock);
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY2(finished.first().first().toBool(), qPrintable(finished.first().at(1).toString()));
        QVERIFY(!w->exporting());
        QVERIFY(w->findChild<QPushButton*>(QStringLiteral("Export"))->isEnabled());

        // The rows of the range the export began with, as a SELECT counts them.
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("received_at,station,Battery Volt [mV]\r"));
        {
            QSqlDatabase db = connection(url, QStringLiteral("check"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM frames WHERE first_received_at >= ? AND first_received_at <= ?"));
            q.addBindValue(QVariant::fromValue<qlonglong>(before.t0));
            q.addBindValue(QVariant::fromValue<qlonglong>(before.t1));
            QVERIFY(q.exec() && q.next());
            QCOMPARE(q.value(0).toInt(), kFrames);
            QCOMPARE(lines.size(), kFrames + 2); // the header, the rows, the empty end
            QVERIFY(status_text(*w).contains(QStringLiteral("%1 frames written to %2").arg(kFrames).arg(csv)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("year.csv")});
    }

    // Closed with an export under way: the export stops and its partial file goes, and a
    // file under that name before stays as it was.
    void closing_the_window_cancels_the_export()
    {
        const std::string url = archive();
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("kept.csv"));
        QVERIFY(write_older_export(csv));
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->plot()->loading(), 20000);
        QSqlDatabase lock = lock_frames(url);
        QVERIFY(w->export_csv(csv));
        QVERIFY(w->exporting());
        QVERIFY(w->close());
        release(lock); // the export's query may go on now, and sees that it is cancelled
        w.reset();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.csv")});
        QFile kept(csv);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("an older export\n"));
    }

    // The server stopped and started again on the same port: the window says the connection
    // is lost, once, and the next refresh after the server is back reconnects and takes in
    // the frames stored meanwhile.
    void reconnects_when_the_server_is_back()
    {
        const std::string url = archive();
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->plot()->loading(), 20000);
        HistoryPlot* plot = w->plot();
        const TimeRange zoom = plot->view().visible();
        QCOMPARE(frames_drawn(*w, "Battery Volt"), std::int64_t(kFrames));

        stop_server();
        plot->refresh_newer();
        QVERIFY(settle(*w));
        const QString lost = status_text(*w);
        QVERIFY2(lost.contains(QStringLiteral("connection to the server is lost")), qPrintable(lost));
        // Refreshes while it is away keep the one message.
        for (int i = 0; i < 5; ++i) {
            plot->refresh_newer();
            QVERIFY(settle(*w));
            QCOMPARE(status_text(*w), lost);
        }
        // The plot still draws what it holds.
        QCOMPARE(frames_drawn(*w, "Battery Volt"), std::int64_t(kFrames));

        start_server();
        tavik::testing::add_receptions(url, tavik::testing::generated_receptions(kFrames, 300, kStart));
        QTRY_VERIFY_WITH_TIMEOUT((plot->refresh_newer(), status_text(*w).contains(QStringLiteral("is back"))), 20000);
        QVERIFY(settle(*w));
        // The view showed all there was: it grows to take them in.
        QCOMPARE(plot->view().visible().t0, zoom.t0);
        QCOMPARE(frames_drawn(*w, "Battery Volt"), std::int64_t(kFrames + 300));

        // A parameter ticked afterwards loads on a connection of its own as before.
        QVERIFY(w->show_parameter(QStringLiteral("BRK Temp")));
        QTRY_VERIFY_WITH_TIMEOUT(!plot->loading(), 20000);
        QCOMPARE(frames_drawn(*w, "BRK Temp"), std::int64_t(kFrames + 300));

        // Lost on a range button, and back before a refresh came: the refresh says so too.
        stop_server();
        w->findChild<QPushButton*>(QStringLiteral("Day"))->click();
        QVERIFY(settle(*w));
        QVERIFY2(status_text(*w).contains(QStringLiteral("connection to the server is lost")), qPrintable(status_text(*w)));
        start_server();
        // Past the pause between two tries, as the five seconds of the live refresh are:
        // the first refresh reconnects at once.
        QTest::qWait(2500);
        plot->refresh_newer();
        QVERIFY(settle(*w));
        QVERIFY2(status_text(*w).contains(QStringLiteral("is back")), qPrintable(status_text(*w)));
        w->findChild<QPushButton*>(QStringLiteral("Day"))->click();
        QVERIFY(settle(*w));
        QCOMPARE(plot->view().visible().span(), 86'400'000 + 2 * 864'000);
    }

    // A parameter ticked while the server is away loads once it is back.
    void a_load_begun_while_the_server_is_away_goes_on()
    {
        const std::string url = archive();
        auto w = window(url);
        QVERIFY(w);
        HistoryPlot* plot = w->plot();
        stop_server();
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QVERIFY(settle(*w));
        QVERIFY2(status_text(*w).contains(QStringLiteral("connection to the server is lost")), qPrintable(status_text(*w)));
        QCOMPARE(frames_drawn(*w, "Battery Volt"), std::int64_t(0));
        start_server();
        // Each refresh settled before the next: one asked meanwhile is a read not answered yet.
        QTRY_VERIFY_WITH_TIMEOUT((plot->refresh_newer(), settle(*w)) && frames_drawn(*w, "Battery Volt") == kFrames, 30000);
        QVERIFY(status_text(*w).contains(QStringLiteral("is back")) || status_text(*w).contains(QStringLiteral("read from")));
    }

    // The server goes silent in the middle of reads: the window's event loop goes on turning
    // (a timer keeps firing), the plot keeps what it drew, the status line says it is
    // loading, and the data arrives once the server answers again.
    void a_silent_server_leaves_the_window_turning()
    {
        const std::string url = archive();
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QVERIFY(settle(*w));
        HistoryPlot* plot = w->plot();
        const TimeRange all = plot->view().visible();

        pause_server();
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->show_parameter(QStringLiteral("BRK Temp")));
        w->findChild<QPushButton*>(QStringLiteral("Day"))->click();
        QVERIFY(clock.elapsed() < 200);
        QTest::qWait(1500);
        // A hundred and fifty turns at most; a busy machine gives fewer, a frozen one none.
        QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));
        QVERIFY(plot->loading());
        QVERIFY2(status_text(*w).contains(QStringLiteral("Loading…")), qPrintable(status_text(*w)));
        QCOMPARE(frames_drawn(*w, "Battery Volt"), std::int64_t(kFrames));
        QCOMPARE(frames_drawn(*w, "BRK Temp"), std::int64_t(0));
        QCOMPARE(plot->view().visible(), all); // the range button's read waits with the others
        screenshot(*w, "history-silent-server");

        resume_server();
        QVERIFY(settle(*w));
        QCOMPARE(plot->view().visible().span(), 86'400'000 + 2 * 864'000);
        plot->choose_range(all);
        QCOMPARE(frames_drawn(*w, "BRK Temp"), std::int64_t(kFrames));
        QVERIFY(!status_text(*w).contains(QStringLiteral("Loading…")));
        screenshot(*w, "history-server-back");
    }

    // Closed while a read waits for a silent server: at once, and the read that comes back
    // later touches nothing of the window (the sanitizer run holds it to that).
    void closing_while_a_read_is_stuck()
    {
        const std::string url = archive();
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QVERIFY(settle(*w));
        pause_server();
        QVERIFY(w->show_parameter(QStringLiteral("BRK Temp")));
        QTest::qWait(300);
        QVERIFY(w->plot()->loading());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->close());
        w.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // The read is cut off rather than waited for: its thread ends with the server still silent.
        QTRY_COMPARE_WITH_TIMEOUT(ArchiveReader::threads_running(), 0, 2000);
        qInfo("the read's thread ended %lld ms after the close began", clock.elapsed());
        resume_server();
    }

    // Closed while the export's query waits for a silent server: the close returns at once,
    // the export ends cancelled and leaves only the file that was there before, as it was,
    // and no thread of the window is left waiting. The window goes at once, or after the
    // export told its end.
    void closing_while_an_export_is_stuck_data()
    {
        QTest::addColumn<bool>("told");
        QTest::newRow("window destroyed at once") << false;
        QTest::newRow("end told first") << true;
    }

    void closing_while_an_export_is_stuck()
    {
        QFETCH(bool, told);
        const std::string url = archive();
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("kept.csv"));
        QVERIFY(write_older_export(csv));
        auto w = window(url);
        QVERIFY(w);
        QVERIFY(w->show_parameter(QStringLiteral("Battery Volt")));
        QVERIFY(settle(*w));
        QSqlDatabase lock = lock_frames(url);
        // Before the window goes, also when a check fails: its export waits for the lock.
        const auto unlock = qScopeGuard([&] {
            if (paused_)
                resume_server();
            release(lock);
        });
        QVERIFY(w->export_csv(csv));
        // The export's query is at the server, not still connecting.
        QTRY_VERIFY_WITH_TIMEOUT(someone_waits_for_a_lock(lock), 10000);
        pause_server();

        // libpq would wait two hours: past five seconds the server is woken and the lock ended,
        // and the close, returning then, fails below.
        Watchdog watchdog(std::chrono::seconds(5), [this, url] { end_every_wait(url); });
        QSignalSpy finished(w.get(), &HistoryWindow::export_finished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->close());
        if (told) {
            QVERIFY(finished.wait(1000) || !finished.isEmpty());
            QCOMPARE(finished.first().at(0).toBool(), false);
            const QString message = finished.first().at(1).toString();
            QVERIFY2(message.contains(QStringLiteral("cancelled")), qPrintable(message));
        }
        w.reset();
        const qint64 took = clock.elapsed();
        const bool rescued = watchdog.disarm();
        qInfo("the window closed in %lld ms", took);
        QVERIFY2(!rescued && took < 1000, qPrintable(QString::number(took)));
        QTRY_COMPARE_WITH_TIMEOUT(ArchiveReader::threads_running(), 0, 2000);

        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("kept.csv")});
        QFile kept(csv);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("an older export\n"));
    }
};

QTEST_MAIN(TestHistoryPostgres)
#include "test_history_postgres.moc"
