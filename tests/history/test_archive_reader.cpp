// The history window's reader: requests run one at a time on its own thread, answers come
// back on the window's thread, a newer request under the same key supersedes an older one,
// a slow read is told, and a reader that goes while a read is stuck neither waits for it
// nor is touched by it afterwards. The reads here are plain functions that wait on a latch
// (no archive is needed to order them); the window's tests read real archives.
#include "archive_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

using namespace tavik::history;

namespace {

// A source the reads ignore: the requests here are about order, not data.
class NoData : public SeriesSource {
public:
    std::optional<TimeRange> span() override { return std::nullopt; }
    std::optional<std::int64_t> last_pass_start() override { return std::nullopt; }
    std::int64_t reception_mark() override { return 0; }
    std::optional<std::int64_t> earliest_change_since(std::int64_t) override { return std::nullopt; }
    std::vector<Column> reduced(const PlotParameter&, TimeRange, int) override { return {}; }
    std::optional<std::vector<Sample>> samples(const PlotParameter&, TimeRange, std::size_t) override
    {
        return std::vector<Sample>{};
    }
    std::vector<Sample> points_near(const PlotParameter&, std::int64_t, std::int64_t, int) override { return {}; }
    std::optional<FrameInfo> frame(std::int64_t) override { return std::nullopt; }
    void rows(const std::vector<const PlotParameter*>&, TimeRange, const std::function<void(const ExportRow&)>&) override
    {
    }
};

SeriesSource::Opener no_data()
{
    return [] { return std::make_unique<NoData>(); };
}

// Holds reads until opened; shared with them, so it may outlive the test's scope.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool has_waiter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting > 0;
    }
};

} // namespace

class TestArchiveReader : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(ArchiveReader::threads_running(), 0); }

    // A, running, and B, waiting, are both superseded by C: B never runs, A's answer is
    // dropped, C's comes, on the window's thread. Another key is not touched.
    void a_newer_request_supersedes_older_ones()
    {
        ArchiveReader reader(no_data(), nullptr);
        QVERIFY(reader.threaded());
        auto latch = std::make_shared<Latch>();
        auto ran = std::make_shared<std::vector<char>>();
        auto ran_mutex = std::make_shared<std::mutex>();
        std::vector<char> answered;
        QThread* window_thread = QThread::currentThread();
        bool answered_here = true;
        const auto request = [&](char name, bool hold) {
            return [=, &answered, &answered_here](SeriesSource&) -> ArchiveReader::Answer {
                {
                    std::lock_guard<std::mutex> lock(*ran_mutex);
                    ran->push_back(name);
                }
                if (hold)
                    latch->wait();
                return [=, &answered, &answered_here] {
                    answered.push_back(name);
                    answered_here = answered_here && QThread::currentThread() == window_thread;
                };
            };
        };
        const auto never = [](const QString&, bool) { QFAIL("no read fails here"); };
        reader.ask(QStringLiteral("view"), request('A', true), never);
        QTRY_VERIFY(latch->has_waiter());
        reader.ask(QStringLiteral("view"), request('B', false), never);
        reader.ask(QStringLiteral("other"), request('X', false), never);
        reader.ask(QStringLiteral("view"), request('C', false), never);
        QVERIFY(reader.busy());
        latch->release();
        QTRY_VERIFY(!reader.busy());
        QCOMPARE(answered, (std::vector<char>{'X', 'C'}));
        QVERIFY(answered_here);
        std::lock_guard<std::mutex> lock(*ran_mutex);
        QCOMPARE(*ran, (std::vector<char>{'A', 'X', 'C'}));
    }

    void a_dropped_request_is_not_answered()
    {
        ArchiveReader reader(no_data(), nullptr);
        auto latch = std::make_shared<Latch>();
        int answers = 0;
        reader.ask(QStringLiteral("frame"), [latch, &answers](SeriesSource&) -> ArchiveReader::Answer {
            latch->wait();
            return [&answers] { ++answers; };
        }, [](const QString&, bool) {});
        QTRY_VERIFY(latch->has_waiter());
        reader.drop(QStringLiteral("frame"));
        QVERIFY(!reader.busy());
        latch->release();
        // Something asked after it is answered, so the dropped answer had its chance.
        bool later = false;
        reader.ask(QStringLiteral("later"), [&later](SeriesSource&) -> ArchiveReader::Answer {
            return [&later] { later = true; };
        }, [](const QString&, bool) {});
        QTRY_VERIFY(later);
        QCOMPARE(answers, 0);
    }

    // A read that throws is told through failed, a lost connection as such.
    void failures_go_to_failed()
    {
        struct Case {
            const char* name;
            bool lost;
        };
        for (const Case c : {Case{"query", false}, Case{"lost", true}}) {
            ArchiveReader reader(no_data(), nullptr);
            std::optional<std::pair<QString, bool>> told;
            reader.ask(QStringLiteral("x"), [c](SeriesSource&) -> ArchiveReader::Answer {
                if (c.lost)
                    throw ConnectionLost(std::string("archive: gone ") + c.name);
                throw SourceError(std::string("archive: bad ") + c.name);
            }, [&told](const QString& message, bool lost) { told = std::make_pair(message, lost); });
            QTRY_VERIFY2(told.has_value(), c.name);
            QCOMPARE(told->second, c.lost);
            QCOMPARE(told->first, QString::fromLatin1(c.lost ? "archive: gone lost" : "archive: bad query"));
        }
    }

    // An archive out of reach: the opener's failure is every request's, and it is not
    // tried again within two seconds, however often the window asks.
    void a_failed_open_is_not_retried_at_once()
    {
        auto opens = std::make_shared<std::atomic<int>>(0);
        ArchiveReader reader([opens]() -> std::unique_ptr<SeriesSource> {
            ++*opens;
            throw ConnectionLost("archive: the connection to the server is lost (refused)");
        }, nullptr);
        QStringList told;
        for (int i = 0; i < 5; ++i)
            reader.ask(QStringLiteral("r%1").arg(i), [](SeriesSource&) -> ArchiveReader::Answer { return {}; },
                [&told](const QString& message, bool lost) {
                    QVERIFY(lost);
                    told << message;
                });
        QTRY_COMPARE(told.size(), 5);
        QCOMPARE(told.filter(QStringLiteral("is lost (refused)")).size(), 5);
        QCOMPARE(opens->load(), 1); // on start; the five asked within the pause
        QTest::qWait(2100);
        bool answered = false;
        reader.ask(QStringLiteral("again"), [](SeriesSource&) -> ArchiveReader::Answer { return {}; },
            [&answered](const QString&, bool) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(opens->load(), 2);
    }

    // Longer than kSlowMs is told once, and its end; a quick read says nothing.
    void a_slow_read_is_told()
    {
        ArchiveReader reader(no_data(), nullptr);
        QSignalSpy slow(&reader, &ArchiveReader::slow);
        bool done = false;
        reader.ask(QStringLiteral("quick"), [](SeriesSource&) -> ArchiveReader::Answer { return {}; },
            [](const QString&, bool) {});
        QTRY_VERIFY(!reader.busy());
        QTest::qWait(ArchiveReader::kSlowMs + 100);
        QCOMPARE(slow.count(), 0);
        reader.ask(QStringLiteral("slow"), [](SeriesSource&) -> ArchiveReader::Answer {
            QThread::msleep(3 * ArchiveReader::kSlowMs);
            return {};
        }, [](const QString&, bool) {});
        reader.ask(QStringLiteral("after"), [&done](SeriesSource&) -> ArchiveReader::Answer {
            return [&done] { done = true; };
        }, [](const QString&, bool) {});
        QTRY_COMPARE(slow.count(), 1);
        QCOMPARE(slow[0][0].toBool(), true);
        QTRY_VERIFY(done);
        QTRY_COMPARE(slow.count(), 2);
        QCOMPARE(slow[1][0].toBool(), false);
    }

    // The reader goes while a read is stuck: at once, and the read's answer, which would
    // touch what went with it, never runs. The thread ends when the read comes back.
    void going_while_a_read_is_stuck_does_not_wait()
    {
        auto latch = std::make_shared<Latch>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        {
            auto reader = std::make_unique<ArchiveReader>(no_data(), nullptr);
            reader->ask(QStringLiteral("stuck"), [latch, answered](SeriesSource&) -> ArchiveReader::Answer {
                latch->wait();
                return [answered] { *answered = true; };
            }, [](const QString&, bool) {});
            reader->ask(QStringLiteral("queued"), [answered](SeriesSource&) -> ArchiveReader::Answer {
                *answered = true;
                return {};
            }, [](const QString&, bool) {});
            QTRY_VERIFY(latch->has_waiter());
            QElapsedTimer clock;
            clock.start();
            reader.reset();
            QVERIFY(clock.elapsed() < 100);
        }
        QCOMPARE(ArchiveReader::threads_running(), 1);
        latch->release();
        QTRY_COMPARE(ArchiveReader::threads_running(), 0);
        QCoreApplication::processEvents();
        QVERIFY(!*answered);
    }

    // Without an opener the read runs at once, here, through the source given.
    void without_an_opener_reads_here()
    {
        NoData source;
        ArchiveReader reader(nullptr, &source);
        QVERIFY(!reader.threaded());
        SeriesSource* used = nullptr;
        bool answered = false;
        reader.ask(QStringLiteral("x"), [&used](SeriesSource& s) -> ArchiveReader::Answer {
            used = &s;
            return {};
        }, [](const QString&, bool) {});
        reader.ask(QStringLiteral("y"), [&answered](SeriesSource&) -> ArchiveReader::Answer {
            return [&answered] { answered = true; };
        }, [](const QString&, bool) {});
        QCOMPARE(used, &source);
        QVERIFY(answered);
        QVERIFY(!reader.busy());
        QCOMPARE(ArchiveReader::threads_running(), 0);
    }
};

// The test's own main: the last check is what the application object does as it goes.
int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        TestArchiveReader test;
        status = QTest::qExec(&test, argc, argv);
        // A read that ends a while after its reader went, as one that closes its connection
        // late: the application waits for its thread before the program's globals go.
        ArchiveReader reader(no_data(), nullptr);
        reader.ask(QStringLiteral("late"), [](SeriesSource&) -> ArchiveReader::Answer {
            QThread::msleep(300);
            return {};
        }, [](const QString&, bool) {});
    }
    if (ArchiveReader::threads_running() != 0) {
        std::fprintf(stderr, "FAIL: a reader thread still ran after the application object had gone\n");
        return 1;
    }
    return status;
}

#include "test_archive_reader.moc"
