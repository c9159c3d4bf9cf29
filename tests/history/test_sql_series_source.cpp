// The archive reader against SQLite and a throwaway PostgreSQL cluster holding the same
// receptions: everything it answers is compared with what the receptions say.
#include "archive.h"
#include "column_difference.h"
#include "frame_buckets.h"
#include "frame_gen.h"
#include "generated_receptions.h"
#include "postgres_cluster.h"
#include "sql_series_source.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>
#include <set>
#include <map>
#include <functional>
#include <memory>
#include <thread>

using namespace tavik;
using namespace tavik::history;
using tavik::testing::ArchivedReception;

namespace {

constexpr std::int64_t kStart = 1'767'225'600'000; // 2026-01-01T00:00:00Z

struct Expected {
    std::vector<ArchivedReception> receptions; // in insertion order
    std::vector<std::int64_t> first_at;        // per frame id - 1
    std::vector<std::string> first_station;
    std::vector<FrameBuffer> frames;

    std::vector<Sample> samples(const PlotParameter& p) const
    {
        std::vector<Sample> out;
        for (std::size_t i = 0; i < frames.size(); ++i)
            out.push_back({first_at[i], read_parameter(frames[i], Parameter_Table[static_cast<std::size_t>(p.index)]),
                static_cast<std::int64_t>(i + 1)});
        std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) {
            return a.t_ms != b.t_ms ? a.t_ms < b.t_ms : a.frame_id < b.frame_id;
        });
        return out;
    }
};

// The frames by id (in the order they were first stored) and their first receptions.
void work_out_frames(Expected& e)
{
    std::map<std::string, std::size_t> id_of;
    for (const ArchivedReception& r : e.receptions) {
        const std::string key(reinterpret_cast<const char*>(r.frame.data()), kFrameLength);
        const auto [it, fresh] = id_of.emplace(key, e.frames.size());
        if (fresh) {
            e.frames.push_back(r.frame);
            e.first_at.push_back(r.received_at_ms);
            e.first_station.push_back(r.station);
        } else if (r.received_at_ms < e.first_at[it->second]) {
            e.first_at[it->second] = r.received_at_ms;
            e.first_station[it->second] = r.station;
        }
    }
}

Expected make_receptions()
{
    Expected e;
    e.receptions = tavik::testing::generated_receptions(0, 3000, kStart);
    // The same frames heard again: later by one station (does not count), and frame 101
    // earlier by another (now its first reception).
    for (int i = 0; i < 5; ++i) {
        ArchivedReception again = e.receptions[static_cast<std::size_t>(i)];
        again.received_at_ms += 30 * 60'000;
        again.station = "LATE";
        e.receptions.push_back(again);
    }
    ArchivedReception early = e.receptions[100];
    early.received_at_ms -= 1000;
    early.station = "EARLYBIRD";
    e.receptions.push_back(early);

    work_out_frames(e);
    return e;
}

// Frames in bursts with gaps of hours, values from a few levels so that extremes tie, then
// some heard again: later (nothing moves) or earlier, by seconds or days (the frame moves
// to another hour, and maybe another column). No two receptions share a millisecond, so
// the order of a scan is the order of time alone on both engines.
Expected random_receptions(std::mt19937_64& random)
{
    Expected e;
    std::set<std::int64_t> used;
    const auto unused = [&](std::int64_t t) {
        while (!used.insert(t).second)
            ++t;
        return t;
    };
    const auto between = [&](std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(hi - lo + 1));
    };
    std::int64_t t = kStart;
    for (int n = 0; n < 2500; ++n) {
        t += random() % 40 == 0 ? between(3'600'000, 30 * 3'600'000) : between(1000, 90'000);
        cli::FrameContent c = cli::plausible_frame(static_cast<std::uint64_t>(n));
        c.set("Frame Number", n & 0xFFFF);
        c.set("Frame Time", n);
        c.set("Battery Volt", 7000 + between(0, 3) * 100);
        c.set("BRK Temp", between(-3, 3));
        c.set("BRK Module State", between(0, 2) * 0x101);
        ArchivedReception r;
        r.frame = cli::build_frame(c);
        r.received_at_ms = unused(t);
        r.station = "ALPHA";
        r.source = "random.log";
        e.receptions.push_back(r);
    }
    for (int i = 0; i < 400; ++i) {
        ArchivedReception again = e.receptions[random() % 2500];
        const std::int64_t by = random() % 2 ? between(1000, 600'000) : between(3'600'000, 3 * 86'400'000LL);
        again.received_at_ms = unused(again.received_at_ms + (random() % 3 == 0 ? by : -by));
        again.station = "BRAVO";
        e.receptions.push_back(again);
    }
    work_out_frames(e);
    return e;
}

void compare(const std::vector<Column>& got, const std::vector<Column>& want)
{
    const std::string difference = tavik::testing::column_difference(got, want);
    QVERIFY2(difference.empty(), difference.c_str());
}

} // namespace

class TestSqlSeriesSource : public QObject {
    Q_OBJECT

    Expected expected_;
    QTemporaryDir dir_;
    std::unique_ptr<tavik::testing::PostgresCluster> pg_;
    std::map<QString, std::unique_ptr<SqlSeriesSource>> sources_;

    SqlSeriesSource& source()
    {
        QFETCH(QString, engine);
        return *sources_.at(engine);
    }

    // A connection (not yet open) named name to the archive at location: a SQLite path, or
    // a database of the cluster as its URL.
    QSqlDatabase connection(const QString& engine, const std::string& location, const QString& name)
    {
        if (engine == QLatin1String("sqlite")) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(location));
            return db;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(pg_->port());
        db.setUserName(QStringLiteral("tavik")); // the password: PGPASSWORD, set by the cluster
        db.setDatabaseName(QString::fromStdString(location.substr(location.rfind('/') + 1)));
        return db;
    }

    void engines()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

private slots:
    void initTestCase()
    {
        expected_ = make_receptions();
        QVERIFY(dir_.isValid());
        {
            const QString path = dir_.filePath(QStringLiteral("archive.sqlite"));
            tavik::testing::add_receptions(path.toStdString(), expected_.receptions);
            QSqlDatabase db = connection(QStringLiteral("sqlite"), path.toStdString(), QStringLiteral("sqlite"));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            sources_[QStringLiteral("sqlite")] = std::make_unique<SqlSeriesSource>(db);
        }
        pg_ = std::make_unique<tavik::testing::PostgresCluster>();
        const std::string database = pg_->create_database();
        tavik::testing::add_receptions(pg_->url(database), expected_.receptions);
        QSqlDatabase db = connection(QStringLiteral("postgresql"), pg_->url(database), QStringLiteral("postgresql"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        sources_[QStringLiteral("postgresql")] = std::make_unique<SqlSeriesSource>(db);
    }

    void cleanupTestCase()
    {
        sources_.clear();
        for (const char* name : {"sqlite", "postgresql"}) {
            QSqlDatabase::database(QLatin1String(name), false).close();
            QSqlDatabase::removeDatabase(QLatin1String(name));
        }
        pg_.reset();
    }

    void span_and_last_pass_data() { engines(); }
    void span_and_last_pass()
    {
        const auto span = source().span();
        QVERIFY(span);
        std::int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const auto& r : expected_.receptions) {
            lo = std::min(lo, r.received_at_ms);
            hi = std::max(hi, r.received_at_ms);
        }
        QCOMPARE(span->t0, lo);
        QCOMPARE(span->t1, hi);
        // a copy for another thread reads the same archive
        std::optional<TimeRange> copied;
        std::thread([&, opener = source().copier()] { copied = opener()->span(); }).join();
        QVERIFY(copied && *copied == *span);
        // ten passes of 300 frames: the last begins with frame 2700
        QCOMPARE(source().last_pass_start(), std::optional<std::int64_t>(expected_.receptions[2700].received_at_ms));
    }

    // Frames heard again later (a second station's log, the same log dated another day)
    // are new receptions of old frames, drawn at their first: the last pass is the newest
    // run of what the plot draws, and it lies within the span, so "Last pass" shows it.
    void last_pass_of_frames_heard_again_later_data() { engines(); }
    void last_pass_of_frames_heard_again_later()
    {
        QFETCH(QString, engine);
        const auto passes = tavik::testing::generated_receptions(0, 600, kStart); // two passes of 300
        auto again = std::vector<ArchivedReception>(passes.begin(), passes.begin() + 50);
        for (ArchivedReception& r : again)
            r.received_at_ms += 3 * 86'400'000LL;
        const std::string location = engine == QLatin1String("sqlite")
                                         ? dir_.filePath(QStringLiteral("heard-again.sqlite")).toStdString()
                                         : pg_->url(pg_->create_database());
        tavik::testing::add_receptions(location, passes);
        tavik::testing::add_receptions(location, again);
        const QString name = engine + QLatin1String("-heard-again");
        {
            QSqlDatabase db = connection(engine, location, name);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            SqlSeriesSource source(db);
            const auto span = source.span();
            QVERIFY(span);
            QCOMPARE(span->t1, passes.back().received_at_ms);
            QCOMPARE(source.last_pass_start(), std::optional<std::int64_t>(passes[300].received_at_ms));
            const auto range = preset_range(Preset::LastPass, span, source.last_pass_start());
            QVERIFY(range && range->t0 < passes[300].received_at_ms && range->t1 > passes.back().received_at_ms
                    && range->span() < 3'600'000);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    void reduced_as_a_scan_of_the_receptions_data() { engines(); }
    void reduced_as_a_scan_of_the_receptions()
    {
        const std::int64_t day = 86'400'000;
        const TimeRange ranges[] = {{kStart - day, kStart + 2 * day}, {kStart + 3 * 3'600'000, kStart + 9 * 3'600'000},
            {kStart + 1000, kStart + 61'000}};
        for (const char* caption : {"Battery Volt", "BRK Temp", "BRK Module State", "Panel X+ Temp"}) {
            const PlotParameter* p = plot_parameter(caption);
            QVERIFY(p);
            const auto all = expected_.samples(*p);
            for (const TimeRange& range : ranges)
                for (int width : {1, 300, 1237})
                    compare(source().reduced(*p, range, width), reduce(all, range.t0, range.t1, width));
        }
    }

    // The hourly summary serves the hours that fall whole into a column: random ranges and
    // widths give the same columns as a scan of the frames, on an archive kept by the
    // writer, on the same archive as version 1 had it (no summary), and once it is upgraded.
    void reduced_with_the_summary_as_a_plain_scan_data() { engines(); }
    void reduced_with_the_summary_as_a_plain_scan()
    {
        QFETCH(QString, engine);
        const std::uint64_t seed = std::random_device{}();
        std::mt19937_64 random(seed);
        const Expected e = random_receptions(random);
        std::string location;
        if (engine == QLatin1String("sqlite"))
            location = dir_.filePath(QStringLiteral("random.sqlite")).toStdString();
        else
            location = pg_->url(pg_->create_database());
        // Three writers, so moves happen within a transaction and across them.
        const auto part = [&](std::size_t from, std::size_t to) {
            tavik::testing::add_receptions(location, std::vector<ArchivedReception>(e.receptions.begin() + from,
                e.receptions.begin() + to));
        };
        part(0, 2500);
        part(2500, 2700);
        part(2700, e.receptions.size());

        const auto check = [&](const char* stage) {
            const QString name = engine + QLatin1String("-random-") + QLatin1String(stage);
            {
                QSqlDatabase db = connection(engine, location, name);
                QVERIFY2(db.open(), qPrintable(db.lastError().text()));
                SqlSeriesSource source(db);
                const auto log_uniform = [&](double lo, double hi) {
                    return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random));
                };
                for (int i = 0; i < 40; ++i) {
                    // Every other range has columns of an hour or more, where the summary serves.
                    const bool wide = i % 2 == 0;
                    const double span_ms = log_uniform(wide ? 2 * 3600e3 : 60e3, 40 * 86'400e3);
                    const std::int64_t t0 = kStart + static_cast<std::int64_t>(random() % (30 * 86'400'000LL)) - 86'400'000;
                    const TimeRange range{t0, t0 + static_cast<std::int64_t>(span_ms)};
                    const int width = static_cast<int>(log_uniform(1, wide ? span_ms / 3600e3 : 2000));
                    for (const char* caption : {"Battery Volt", "BRK Temp", "BRK Module State"}) {
                        const PlotParameter* p = plot_parameter(caption);
                        compare(source.reduced(*p, range, width), reduce(e.samples(*p), range.t0, range.t1, width));
                        if (QTest::currentTestFailed()) {
                            qWarning("%s: seed %llu, %s over [%lld, %lld] in %d columns", stage,
                                static_cast<unsigned long long>(seed), caption, static_cast<long long>(range.t0),
                                static_cast<long long>(range.t1), width);
                            return;
                        }
                    }
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        };
        check("kept by the writer");
        if (QTest::currentTestFailed())
            return;
        {
            archive::Archive archive(location, archive::Archive::Mode::OpenExisting);
            archive.run("DROP TABLE frame_buckets", "dropping the summary");
            archive.run("UPDATE meta SET value = '1' WHERE key = 'schema_version'", "writing version 1");
        }
        check("version 1");
        if (QTest::currentTestFailed())
            return;
        {
            archive::Archive upgraded(location, archive::Archive::Mode::OpenExisting);
            QCOMPARE(upgraded.schema_version(), archive::kSchemaVersion);
        }
        check("upgraded");
    }

    void samples_or_nothing_when_too_many_data() { engines(); }
    void samples_or_nothing_when_too_many()
    {
        const PlotParameter* p = plot_parameter("Tot Generated Pwr");
        const TimeRange all{kStart - 1000, kStart + 30LL * 86'400'000};
        const auto got = source().samples(*p, all, 10'000);
        QVERIFY(got);
        const auto want = expected_.samples(*p);
        QCOMPARE(got->size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            QCOMPARE((*got)[i].t_ms, want[i].t_ms);
            QCOMPARE((*got)[i].value, want[i].value);
            QCOMPARE((*got)[i].frame_id, want[i].frame_id);
        }
        QVERIFY(!source().samples(*p, all, want.size() - 1));
        QVERIFY(source().samples(*p, {kStart - 10'000, kStart - 5000}, 5)->empty());
    }

    void points_near_and_frame_data() { engines(); }
    void points_near_and_frame()
    {
        const PlotParameter* p = plot_parameter("MS Temp");
        const std::int64_t t = expected_.receptions[150].received_at_ms + 700; // frames every 2 s
        const auto near = source().points_near(*p, t, 5000, 3);
        QCOMPARE(near.size(), std::size_t(3));
        QCOMPARE(near[0].frame_id, std::int64_t(151));
        QCOMPARE(near[1].frame_id, std::int64_t(152));
        QCOMPARE(near[2].frame_id, std::int64_t(150));
        QVERIFY(source().points_near(*p, kStart - 100'000, 5000, 3).empty());

        const auto info = source().frame(101); // received first by EARLYBIRD
        QVERIFY(info);
        QCOMPARE(info->station, std::string("EARLYBIRD"));
        QCOMPARE(info->received_at_ms, expected_.receptions[100].received_at_ms - 1000);
        QCOMPARE(info->bytes.size(), std::size_t(kFrameLength));
        QVERIFY(std::equal(info->bytes.begin(), info->bytes.end(), expected_.frames[100].data()));
        QVERIFY(!source().frame(999'999));
    }

    void rows_of_a_range_data() { engines(); }
    void rows_of_a_range()
    {
        const PlotParameter* volt = plot_parameter("Battery Volt");
        const PlotParameter* state = plot_parameter("MS Payload State");
        const TimeRange range{expected_.receptions[290].received_at_ms, expected_.receptions[310].received_at_ms};
        std::vector<ExportRow> rows;
        source().rows({volt, state}, range, [&](const ExportRow& r) { rows.push_back(r); });
        QCOMPARE(rows.size(), std::size_t(21));
        for (const ExportRow& r : rows) {
            const auto i = static_cast<std::size_t>(r.frame_id - 1);
            QCOMPARE(r.received_at_ms, expected_.first_at[i]);
            QCOMPARE(r.station, expected_.first_station[i]);
            QCOMPARE(r.values.size(), std::size_t(2));
            QCOMPARE(r.values[0], read_parameter(expected_.frames[i], Parameter_Table[static_cast<std::size_t>(volt->index)]));
            QCOMPARE(r.values[1], read_parameter(expected_.frames[i], Parameter_Table[static_cast<std::size_t>(state->index)]));
        }
    }

    // The server restarted between two queries: the next one answers on a new connection,
    // and while it is away the reason says the connection is lost. Every query the window
    // makes goes through the same reconnection.
    void a_restarted_server_is_reconnected()
    {
        const QString name = QStringLiteral("postgresql-restarted");
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(QStringLiteral("postgresql"), name);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            SqlSeriesSource source(db);
            const PlotParameter* volt = plot_parameter("Battery Volt");
            const TimeRange all{kStart - 86'400'000LL, kStart + 40 * 86'400'000LL};
            const auto span = source.span();
            const auto columns = source.reduced(*volt, all, 800);
            const std::pair<const char*, std::function<bool()>> queries[] = {
                {"span", [&] { return source.span() == span; }},
                {"reduced", [&] { return source.reduced(*volt, all, 800).size() == columns.size(); }},
                {"frame", [&] { return source.frame(1).has_value(); }},
                {"rows", [&] {
                     std::size_t n = 0;
                     source.rows({volt}, all, [&](const ExportRow&) { ++n; });
                     return n == expected_.first_at.size();
                 }},
            };
            for (const auto& [what, query] : queries) {
                pg_->stop();
                pg_->start();
                QVERIFY2(query(), what);
            }
            pg_->stop();
            QVERIFY_THROWS_EXCEPTION(ConnectionLost, source.span());
            pg_->start();
            // Tries again at most every few seconds: a bounded wait for the next try.
            bool back = false;
            for (int i = 0; i < 100 && !back; ++i) {
                try {
                    back = source.span() == span;
                } catch (const ConnectionLost&) {
                    QTest::qWait(100);
                }
            }
            QVERIFY(back);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Last: it stops the server. A server that went away is named as the reason, not an
    // empty text after "reading ...:", for every query the window makes.
    void a_server_gone_away_is_the_reason_given()
    {
        const QString name = QStringLiteral("postgresql-gone");
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(QStringLiteral("postgresql"), name);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            SqlSeriesSource source(db);
            const PlotParameter* volt = plot_parameter("Battery Volt");
            const TimeRange all{kStart - 86'400'000LL, kStart + 40 * 86'400'000LL};
            QVERIFY(source.span());
            pg_->stop();
            const std::pair<const char*, std::function<void()>> queries[] = {
                {"span", [&] { source.span(); }},
                {"last pass", [&] { source.last_pass_start(); }},
                {"reduced", [&] { source.reduced(*volt, all, 800); }},
                {"samples", [&] { source.samples(*volt, all, 100); }},
                {"frame", [&] { source.frame(1); }},
                {"rows", [&] { source.rows({volt}, all, [](const ExportRow&) {}); }},
            };
            for (const auto& [what, query] : queries) {
                QString message;
                try {
                    query();
                } catch (const SourceError& e) {
                    message = QString::fromStdString(e.what());
                }
                // "archive: reading ...: <reason>", or "archive: the connection ... is lost (<reason>)"
                const QString reason = (message.endsWith(QLatin1Char(')'))
                                               ? message.section(QLatin1Char('('), -1).chopped(1)
                                               : message.section(QStringLiteral(": "), 2))
                                           .trimmed();
                QVERIFY2(!reason.isEmpty(), qPrintable(QStringLiteral("%1: \"%2\"").arg(QLatin1String(what), message)));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        pg_->start();
    }
};

QTEST_GUILESS_MAIN(TestSqlSeriesSource)
#include "test_sql_series_source.moc"
