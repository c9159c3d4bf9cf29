// The archive through both engines, with one test suite: SQLite in a temporary folder,
// PostgreSQL in a throwaway cluster on 127.0.0.1.

#include "archive_export.h"
#include "archive_test_support.h"
#include "archive_writer.h"
#include "column_names.h"
#include "frame_buckets.h"
#include "plot_values.h"
#include "time_text.h"

#include <QSqlDatabase>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace tavik;
using namespace tavik::archive;
using namespace tavik::testing;

class ArchiveEngines : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        dir_ = fresh_folder("archive");
        location_ = fresh_location(GetParam(), dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A statement on the archive's database that is not the archive's business.
    void exec(const std::string& sql)
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        QSqlQuery query(archive.database());
        ASSERT_TRUE(query.exec(QString::fromStdString(sql))) << sql;
    }

    std::filesystem::path dir_;
    std::string location_;
};

std::string error_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ArchiveError& e) {
        return e.what();
    }
    return "";
}

QStringList field_names(QSqlDatabase& db, const char* table)
{
    const QSqlRecord record = db.record(QLatin1String(table));
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i);
    return names;
}

TEST_P(ArchiveEngines, NewArchiveHasTheVersionedSchema)
{
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        EXPECT_EQ(archive.schema_version(), kSchemaVersion);
        const QStringList frames = field_names(archive.database(), "frames");
        const QStringList view = field_names(archive.database(), "telemetry");
        for (const char* name : {"id", "frame", "text_field"})
            EXPECT_TRUE(frames.contains(name)) << name;
        for (const char* name : {"frame_id", "received_at", "received_at_ms", "station", "text_field"})
            EXPECT_TRUE(view.contains(name)) << name;
        for (const std::string& column : parameter_columns()) {
            EXPECT_TRUE(frames.contains(QString::fromStdString(column))) << column;
            EXPECT_TRUE(view.contains(QString::fromStdString(column))) << column;
        }
        const QStringList receptions = field_names(archive.database(), "receptions");
        for (const char* name : {"frame_id", "received_at", "station", "source", "rssi", "snr", "frequency_error", "time_label"})
            EXPECT_TRUE(receptions.contains(name)) << name;
    }
    // Opened again: found, not made again.
    Archive again(location_, Archive::Mode::OpenExisting);
    EXPECT_EQ(again.schema_version(), kSchemaVersion);
    EXPECT_EQ(ask(location_, "SELECT value FROM meta WHERE key = 'schema_version'").toString().toStdString(),
              std::to_string(kSchemaVersion));
}

TEST_P(ArchiveEngines, StoresEachFrameAndEachReceptionOnce)
{
    const std::int64_t t0 = *parse_utc_time("2026-06-01T10:00:00");
    Archive archive(location_, Archive::Mode::CreateOrOpen);
    {
        ArchiveWriter writer(archive);
        for (int n = 0; n < 3; ++n) {
            Reception r = reception_of(n, t0 + n * 10000, "alpha");
            r.rssi = -97.5;
            writer.add(r);
        }
        writer.commit();
        EXPECT_EQ(writer.new_frames(), 3u);
        EXPECT_EQ(writer.new_receptions(), 3u);
    }
    {
        ArchiveWriter again(archive);
        for (int n = 0; n < 3; ++n) {
            Reception r = reception_of(n, t0 + n * 10000, "alpha");
            again.add(r);
        }
        again.commit();
        EXPECT_EQ(again.new_frames(), 0u);
        EXPECT_EQ(again.new_receptions(), 0u);
    }
    {
        // Another station heard frame 1 earlier, a third one frame 2 later.
        ArchiveWriter others(archive);
        others.add(reception_of(1, t0 + 5000, "bravo"));
        others.add(reception_of(2, t0 + 99000, "charlie"));
        others.add(reception_of(2, t0 + 99000, "charlie", "other.log"));
        others.commit();
        EXPECT_EQ(others.new_frames(), 0u);
        EXPECT_EQ(others.new_receptions(), 3u);
    }
    EXPECT_EQ(count_of(location_, "frames"), 3);
    EXPECT_EQ(count_of(location_, "receptions"), 6);
    EXPECT_EQ(ask(location_, "SELECT station FROM telemetry WHERE frame_id = 2").toString(), "bravo");
    EXPECT_EQ(ask(location_, "SELECT received_at_ms FROM telemetry WHERE frame_id = 2").toLongLong(), t0 + 5000);
    EXPECT_EQ(ask(location_, "SELECT station FROM telemetry WHERE frame_id = 3").toString(), "alpha");
    EXPECT_EQ(ask(location_, "SELECT rssi FROM receptions WHERE frame_id = 1").toDouble(), -97.5);
    EXPECT_TRUE(ask(location_, "SELECT snr FROM receptions WHERE frame_id = 1").isNull());

    // The columns hold what the grid shows.
    Tlm_Record record;
    DecoderSink silent;
    decode_frame(cli::build_frame(cli::plausible_frame(1)), record, silent);
    for (int k = 0; k < kParameterCount; ++k) {
        const std::string column = parameter_columns()[static_cast<std::size_t>(k)];
        EXPECT_EQ(ask(location_, "SELECT " + column + " FROM telemetry WHERE frame_id = 2").toString().toStdString(),
                  grid_text(record, k))
            << column;
    }
    EXPECT_EQ(ask(location_, "SELECT text_field FROM telemetry WHERE frame_id = 2").toByteArray().toStdString(),
              record.Text_Field);
    const std::string readable = ask(location_, "SELECT received_at FROM telemetry WHERE frame_id = 2").toString().toStdString();
    EXPECT_NE(readable.find("2026-06-01"), std::string::npos) << readable;
    EXPECT_NE(readable.find("10:00:05"), std::string::npos) << readable;
}

TEST_P(ArchiveEngines, CommitsAtMostAThousandFramesAtATime)
{
    Archive archive(location_, Archive::Mode::CreateOrOpen);
    ArchiveWriter writer(archive);
    for (int n = 0; n < 2500; ++n)
        writer.add(reception_of(n, 1000 * n));
    EXPECT_EQ(count_of(location_, "frames"), 2000);
    EXPECT_EQ(writer.queued(), 500u);
    writer.commit();
    EXPECT_EQ(count_of(location_, "frames"), 2500);
    EXPECT_EQ(count_of(location_, "receptions"), 2500);
}

TEST_P(ArchiveEngines, CommitsWhatWaitedASecond)
{
    Archive archive(location_, Archive::Mode::CreateOrOpen);
    ArchiveWriter writer(archive);
    writer.add(reception_of(0, 0));
    writer.commit_if_due();
    EXPECT_EQ(count_of(location_, "frames"), 0);
    std::this_thread::sleep_for(ArchiveWriter::kMaxBatchAge + std::chrono::milliseconds(50));
    writer.commit_if_due();
    EXPECT_EQ(count_of(location_, "frames"), 1);
    writer.add(reception_of(1, 0));
    std::this_thread::sleep_for(ArchiveWriter::kMaxBatchAge + std::chrono::milliseconds(50));
    writer.add(reception_of(2, 0)); // an add past the age commits as well
    EXPECT_EQ(count_of(location_, "frames"), 3);
}

TEST_P(ArchiveEngines, ExportsFramesByFirstReception)
{
    const std::int64_t day = *parse_date("2026-06-01");
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        for (int n = 0; n < 6; ++n)
            writer.add(reception_of(n, day + n * 3600000, n % 2 ? "odd" : "even"));
        writer.add(reception_of(4, day - 1, "early")); // frame 4 was first heard the day before
        writer.add(reception_of(5, day + 99 * 3600000, "late"));
        // Heard again at the same time by the same station through another source, and by
        // another station: the label stays the first row's.
        Reception tie = reception_of(2, day + 2 * 3600000, "even", "other.log");
        tie.time_label = "11:11:11";
        writer.add(tie);
        tie.station = "neighbour";
        tie.time_label = "22:22:22";
        writer.add(tie);
        writer.commit();
    }
    Archive archive(location_, Archive::Mode::OpenExisting);
    const auto exported = [&](ExportFilter filter) {
        ExportQuery query(archive, filter);
        std::vector<std::string> rows;
        ExportedFrame frame;
        while (query.next(frame)) {
            rows.push_back(std::to_string(frame.frame_id) + " " + format_utc_ms(frame.received_at_ms) + " "
                           + frame.station + " " + frame.time_label + " " + std::to_string(frame.receptions));
            EXPECT_EQ(cli::frame_hex(frame.frame), cli::frame_hex(cli::build_frame(cli::plausible_frame(frame.frame_id - 1))));
        }
        return rows;
    };
    EXPECT_EQ(exported({}), (std::vector<std::string>{
                                "5 2026-05-31T23:59:59.999Z early 10:15:40 2",
                                "1 2026-06-01T00:00:00.000Z even 10:15:00 1",
                                "2 2026-06-01T01:00:00.000Z odd 10:15:10 1",
                                "3 2026-06-01T02:00:00.000Z even 10:15:20 3",
                                "4 2026-06-01T03:00:00.000Z odd 10:15:30 1",
                                "6 2026-06-01T05:00:00.000Z odd 10:15:50 2",
                            }));
    ExportFilter range;
    range.since_ms = day + 3600000;
    range.until_ms = day + 3 * 3600000;
    EXPECT_EQ(exported(range), (std::vector<std::string>{"2 2026-06-01T01:00:00.000Z odd 10:15:10 1",
                                                         "3 2026-06-01T02:00:00.000Z even 10:15:20 3"}));
    ExportFilter station;
    station.station = "odd";
    station.since_ms = day + 1;
    EXPECT_EQ(exported(station).size(), 3u);
    ExportFilter nothing;
    nothing.until_ms = day - 1;
    EXPECT_TRUE(exported(nothing).empty());

    const ArchiveStats stats = archive.stats();
    EXPECT_EQ(stats.frames, 6);
    EXPECT_EQ(stats.receptions, 10);
    EXPECT_EQ(stats.stations, 5);
    EXPECT_EQ(stats.first_ms, day - 1);
    EXPECT_EQ(stats.last_ms, day + 99 * 3600000);
}

// A time label is the line's first eight characters, Windows-1252 like the rest of the
// line: the archive holds them as those characters, and an export gives back its bytes.
TEST_P(ArchiveEngines, TimeLabelsKeepTheirCodePageCharacters)
{
    const struct {
        std::string label;
        const char16_t* stored;
    } cases[] = {
        {"10:15:00", u"10:15:00"},
        {"AB:C\xC9" "FGH", u"AB:C\u00C9FGH"},
        {"\x80\x80:12:34", u"\u20AC\u20AC:12:34"},
        {"\x81\x9F:\xFF" "0:00", u"\u0081\u0178:\u00FF0:00"},
    };
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        int n = 0;
        for (const auto& c : cases) {
            Reception reception = reception_of(static_cast<std::uint64_t>(n), n * 1000LL);
            reception.time_label = c.label;
            writer.add(reception);
            ++n;
        }
        writer.commit();
    }
    Archive archive(location_, Archive::Mode::OpenExisting);
    QSqlQuery query(archive.database());
    ASSERT_TRUE(query.exec("SELECT time_label FROM receptions ORDER BY received_at"));
    for (const auto& c : cases) {
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QString::fromUtf16(c.stored)) << c.label;
    }
    query.finish();
    ExportQuery exported(archive, {});
    ExportedFrame frame;
    for (const auto& c : cases) {
        ASSERT_TRUE(exported.next(frame));
        EXPECT_EQ(frame.time_label, c.label);
    }
}

// A NUL byte may come with a log line's label or a network message's station; PostgreSQL
// text cannot hold it, and Qt's driver cut the statement short at it. It is kept as the
// symbol for NUL in both engines, and the label's export gives the byte back.
TEST_P(ArchiveEngines, NulBytesInTextsAreStored)
{
    const std::string label("AB:C\0FGH", 8), station("home\0away", 9);
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        Reception reception = reception_of(0, 1000, station, std::string("log\0.txt", 8));
        reception.time_label = label;
        writer.add(reception);
        EXPECT_EQ(error_of([&] { writer.commit(); }), "");
        writer.add(reception); // the same reception again: nothing new
        writer.commit();
        EXPECT_EQ(writer.new_receptions(), 1u);
    }
    Archive archive(location_, Archive::Mode::OpenExisting);
    QSqlQuery query(archive.database());
    ASSERT_TRUE(query.exec("SELECT time_label, station, source FROM receptions"));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), QString::fromUtf16(u"AB:C\u2400FGH"));
    EXPECT_EQ(query.value(1).toString(), QString::fromUtf16(u"home\u2400away"));
    EXPECT_EQ(query.value(2).toString(), QString::fromUtf16(u"log\u2400.txt"));
    EXPECT_FALSE(query.next());
    query.finish();
    ExportQuery exported(archive, {});
    ExportedFrame frame;
    ASSERT_TRUE(exported.next(frame));
    EXPECT_EQ(frame.time_label, label);
    EXPECT_EQ(frame.station, "home\xE2\x90\x80" "away");
}

TEST_P(ArchiveEngines, NewerSchemaIsRefusedAndLeftAlone)
{
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        writer.add(reception_of(0, 0));
        writer.commit();
    }
    exec("UPDATE meta SET value = '" + std::to_string(kSchemaVersion + 1) + "' WHERE key = 'schema_version'");
    std::string bytes_before;
    if (GetParam() == Engine::Sqlite) {
        std::ifstream in(location_, std::ios::binary);
        bytes_before.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const Archive::Mode mode : {Archive::Mode::CreateOrOpen, Archive::Mode::OpenExisting, Archive::Mode::ReadOnly}) {
        const std::string error = error_of([&] { Archive archive(location_, mode); });
        EXPECT_NE(error.find("newer program"), std::string::npos) << error;
        EXPECT_NE(error.find("left untouched"), std::string::npos) << error;
    }
    if (GetParam() == Engine::Sqlite) {
        std::ifstream in(location_, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes_before);
        return;
    }
    // Through a plain connection, since the archive refuses to open.
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "peek");
    {
        const ArchiveLocation where = parse_location(location_);
        db.setHostName(QString::fromStdString(where.host));
        db.setPort(where.port);
        db.setDatabaseName(QString::fromStdString(where.database));
        db.setUserName(QString::fromStdString(where.user));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("SELECT value FROM meta WHERE key = 'schema_version'") && query.next());
        EXPECT_EQ(query.value(0).toInt(), kSchemaVersion + 1);
        ASSERT_TRUE(query.exec("SELECT count(*) FROM frames") && query.next());
        EXPECT_EQ(query.value(0).toInt(), 1);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peek");
}

std::vector<SchemaStep> steps_with(std::vector<std::string> version_2)
{
    std::vector<SchemaStep> steps = schema_steps();
    steps.push_back({kSchemaVersion + 1, [version_2](const Dialect&) { return version_2; }});
    return steps;
}

TEST_P(ArchiveEngines, UpgradesAnOlderSchemaWholeOrNotAtAll)
{
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        writer.add(reception_of(0, 0));
        writer.commit();
    }
    // A step that fails half-way leaves the archive as it was.
    const std::string error = error_of([&] {
        Archive archive(location_, Archive::Mode::OpenExisting,
                        steps_with({"CREATE TABLE half_done (x INTEGER)", "THIS IS NOT SQL"}));
    });
    EXPECT_NE(error.find("cannot upgrade to schema version"), std::string::npos) << error;
    {
        Archive archive(location_, Archive::Mode::OpenExisting);
        EXPECT_EQ(archive.schema_version(), kSchemaVersion);
        EXPECT_FALSE(archive.database().tables().contains("half_done"));
    }
    const auto upgraded = steps_with({"CREATE TABLE notes (x INTEGER)", "ALTER TABLE frames ADD COLUMN note TEXT"});
    for (int round = 0; round < 2; ++round) { // upgraded, then found upgraded
        Archive archive(location_, Archive::Mode::OpenExisting, upgraded);
        EXPECT_EQ(archive.schema_version(), kSchemaVersion + 1);
        EXPECT_TRUE(archive.database().tables().contains("notes"));
        QSqlQuery query(archive.database());
        ASSERT_TRUE(query.exec("SELECT value FROM meta WHERE key = 'schema_version'") && query.next());
        EXPECT_EQ(query.value(0).toInt(), kSchemaVersion + 1);
        ASSERT_TRUE(query.exec("SELECT count(*) FROM frames WHERE note IS NULL") && query.next());
        EXPECT_EQ(query.value(0).toInt(), 1);
    }
    // And this program, which knows only the older version, now refuses it.
    EXPECT_NE(error_of([&] { Archive archive(location_, Archive::Mode::OpenExisting); }).find("newer program"),
              std::string::npos);
}

// One line per summary row: (column, hour) -> its numbers as text.
using SummaryRows = std::map<std::pair<std::string, std::int64_t>, std::string>;

std::string row_text(std::int64_t frames, const std::vector<std::pair<double, std::pair<std::int64_t, std::int64_t>>>& points)
{
    std::string text = std::to_string(frames);
    for (const auto& [value, at] : points)
        text += " " + QString::number(value, 'g', 17).toStdString() + "@" + std::to_string(at.first) + "#"
                + std::to_string(at.second);
    return text;
}

SummaryRows summary_table(const std::string& location)
{
    Archive archive(location, Archive::Mode::OpenExisting);
    QSqlQuery q(archive.database());
    EXPECT_TRUE(q.exec("SELECT parameter, bucket_start, frames, min_value, min_at, min_frame, max_value, max_at, max_frame,"
                       " first_value, first_at, first_frame, last_value, last_at, last_frame FROM frame_buckets"));
    SummaryRows rows;
    while (q.next()) {
        std::vector<std::pair<double, std::pair<std::int64_t, std::int64_t>>> points;
        for (int at = 3; at < 15; at += 3)
            points.push_back({q.value(at).toDouble(), {q.value(at + 1).toLongLong(), q.value(at + 2).toLongLong()}});
        rows[{q.value(0).toString().toStdString(), q.value(1).toLongLong()}] = row_text(q.value(2).toLongLong(), points);
    }
    return rows;
}

// What the summary must say, worked out here from the frames in the order a scan meets
// them: by first reception, then id; equal extremes keep the earliest.
SummaryRows summary_of_frames(const std::string& location)
{
    Archive archive(location, Archive::Mode::OpenExisting);
    std::string columns;
    for (int k : plottable_parameters())
        columns += ", " + parameter_columns()[static_cast<std::size_t>(k)];
    QSqlQuery q(archive.database());
    EXPECT_TRUE(q.exec(QString::fromStdString("SELECT first_received_at, id" + columns
                                              + " FROM frames ORDER BY first_received_at, id")));
    struct Point {
        double value;
        std::int64_t at, id;
    };
    struct Hour {
        std::int64_t frames = 0;
        Point min, max, first, last;
    };
    std::map<std::pair<std::string, std::int64_t>, Hour> hours;
    while (q.next()) {
        const std::int64_t at = q.value(0).toLongLong();
        const std::int64_t id = q.value(1).toLongLong();
        const std::int64_t hour = at - ((at % 3'600'000) + 3'600'000) % 3'600'000;
        for (std::size_t i = 0; i < plottable_parameters().size(); ++i) {
            const Parameter& p = Parameter_Table[static_cast<std::size_t>(plottable_parameters()[i])];
            const QVariant v = q.value(static_cast<int>(2 + i));
            const double value = p.raw_member ? value_from_raw_text(v.toString().toStdString(), p.reader) : v.toDouble();
            if (std::isnan(value))
                continue;
            Hour& h = hours[{parameter_columns()[static_cast<std::size_t>(plottable_parameters()[i])], hour}];
            const Point point{value, at, id};
            if (h.frames++ == 0) {
                h.min = h.max = h.first = point;
            } else {
                if (value < h.min.value)
                    h.min = point;
                if (value > h.max.value)
                    h.max = point;
            }
            h.last = point;
        }
    }
    SummaryRows rows;
    for (const auto& [key, h] : hours) {
        std::vector<std::pair<double, std::pair<std::int64_t, std::int64_t>>> points;
        for (const Point* p : {&h.min, &h.max, &h.first, &h.last})
            points.push_back({p->value, {p->at, p->id}});
        rows[key] = row_text(h.frames, points);
    }
    return rows;
}

// How a version-1 archive looked: the same tables without the summary.
void make_version_1(const std::string& location)
{
    Archive archive(location, Archive::Mode::OpenExisting);
    archive.run("DROP TABLE frame_buckets", "dropping the summary");
    archive.run("UPDATE meta SET value = '1' WHERE key = 'schema_version'", "writing version 1");
}

TEST_P(ArchiveEngines, HourlySummaryFollowsTheFramesAlsoWithTwoWritersAndAfterAnUpgrade)
{
    const std::int64_t t0 = *parse_utc_time("2026-06-01T10:00:00");
    std::vector<std::string> notices;
    const Archive::UpgradeNotice note = [&](const std::string& message) { notices.push_back(message); };
    { Archive create(location_, Archive::Mode::CreateOrOpen, schema_steps(), note); }
    EXPECT_TRUE(notices.empty()) << notices.front(); // a new archive is made, not upgraded
    // Two stations at once, hearing frames 1500..2999 both: the second's time is earlier,
    // by seconds (the same hour, mostly) or, for every tenth frame, by two hours (another
    // one), so whichever commits later moves the frame's first reception or finds it moved.
    const auto station = [&](int first, int last, std::int64_t shift, const char* name) {
        Archive archive(location_, Archive::Mode::OpenExisting);
        ArchiveWriter writer(archive);
        for (int n = first; n <= last; ++n) {
            const bool far = shift != 0 && n % 10 == 0;
            writer.add(reception_of(static_cast<std::uint64_t>(n), t0 + n * 7000LL - (far ? 7'200'000 : shift), name));
        }
        writer.commit();
    };
    std::thread alpha(station, 0, 2999, 0, "alpha");
    std::thread bravo(station, 1500, 4499, 3000, "bravo");
    alpha.join();
    bravo.join();
    {
        // Frames alone in their hour, heard again a day earlier: the hour they leave is empty.
        Archive archive(location_, Archive::Mode::OpenExisting);
        ArchiveWriter writer(archive);
        for (int n = 9000; n < 9004; ++n)
            writer.add(reception_of(static_cast<std::uint64_t>(n), t0 + 30LL * 86'400'000 + n, "alpha"));
        writer.commit();
        for (int n = 9000; n < 9004; ++n) {
            writer.add(reception_of(static_cast<std::uint64_t>(n), t0 + 29LL * 86'400'000 + n, "charlie"));
            writer.add(reception_of(static_cast<std::uint64_t>(n), t0 + 31LL * 86'400'000 + n, "delta"));
        }
        writer.commit();
    }
    EXPECT_EQ(count_of(location_, "frames"), 4504);
    // Every frame bravo heard was first heard by bravo; the four lone ones by charlie.
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM frames WHERE first_station = 'bravo'").toLongLong(), 3000);
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM frames WHERE first_station = 'charlie'").toLongLong(), 4);
    const SummaryRows want = summary_of_frames(location_);
    EXPECT_EQ(want.size() % plottable_parameters().size(), 0u);
    EXPECT_GE(want.size(), 10 * plottable_parameters().size()); // 4500 frames 7 s apart, and the lone ones
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM frame_buckets WHERE bucket_start = "
                             + std::to_string(bucket_of(t0 + 30LL * 86'400'000 + 9000)))
                  .toLongLong(),
              0);
    EXPECT_EQ(summary_table(location_), want);

    // An archive of version 1 gets the same summary when it is upgraded.
    make_version_1(location_);
    {
        Archive archive(location_, Archive::Mode::OpenExisting, schema_steps(), note);
        EXPECT_EQ(archive.schema_version(), kSchemaVersion);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(": upgrading from schema version 1 to " + std::to_string(kSchemaVersion)),
              std::string::npos) << notices[0];
    EXPECT_EQ(summary_table(location_), want);
    { Archive again(location_, Archive::Mode::OpenExisting, schema_steps(), note); }
    EXPECT_EQ(notices.size(), 1u); // once
}

// Every row of a query, one text per row, sorted: two archives compared whole.
std::vector<std::string> rows_of(const std::string& location, const std::string& sql)
{
    Archive archive(location, Archive::Mode::OpenExisting);
    QSqlQuery q(archive.database());
    EXPECT_TRUE(q.exec(QString::fromStdString(sql))) << sql;
    std::vector<std::string> rows;
    while (q.next()) {
        std::string row;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            row += (v.isNull() ? std::string("NULL")
                               : v.typeId() == QMetaType::QByteArray ? v.toByteArray().toHex().toStdString()
                                                                      : v.toString().toStdString())
                   + "|";
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A queue stored in one transaction, by statements of many rows where the engine takes
// them, holds exactly what the same receptions stored one per transaction hold: frames
// new and known, a frame twice in the queue with its earlier reception queued later,
// known frames heard earlier than before, receptions stored already, and more frames
// than one statement carries.
TEST_P(ArchiveEngines, AQueueStoresWhatItsReceptionsStoredOneByOneWould)
{
    const std::int64_t t0 = *parse_utc_time("2026-06-01T10:00:00");
    std::vector<Reception> before, queue;
    for (int n = 0; n < 60; ++n)
        before.push_back(reception_of(static_cast<std::uint64_t>(n), t0 + n * 9000LL, "alpha"));
    for (int n = 0; n < 20; ++n) // stored already
        queue.push_back(before[static_cast<std::size_t>(n)]);
    for (int n = 20; n < 30; ++n) // heard earlier by another station, by minutes or by hours
        queue.push_back(reception_of(static_cast<std::uint64_t>(n), t0 + n * 9000LL - (n % 2 ? 60'000 : 7'200'000), "bravo"));
    for (int n = 30; n < 40; ++n) // heard later by another station
        queue.push_back(reception_of(static_cast<std::uint64_t>(n), t0 + n * 9000LL + 60'000, "charlie"));
    for (int n = 100; n < 250; ++n)
        queue.push_back(reception_of(static_cast<std::uint64_t>(n), t0 + n * 9000LL, "alpha"));
    for (int n = 100; n < 110; ++n) // new frames heard again, earlier, later in the same queue
        queue.push_back(reception_of(static_cast<std::uint64_t>(n), t0 + n * 9000LL - 5'400'000, "delta"));
    queue.push_back(queue.back()); // one reception twice

    std::filesystem::create_directories(dir_ / "one");
    const std::string one_by_one = fresh_location(GetParam(), dir_ / "one");
    std::uint64_t frames[2] = {}, receptions[2] = {};
    int at = 0;
    for (const std::string& location : {location_, one_by_one}) {
        Archive archive(location, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        for (const Reception& r : before)
            writer.add(r);
        writer.commit();
        for (const Reception& r : queue) {
            writer.add(r);
            if (location == one_by_one)
                writer.commit();
        }
        writer.commit();
        frames[at] = writer.new_frames();
        receptions[at++] = writer.new_receptions();
    }
    EXPECT_EQ(frames[0], 60u + 150u);
    EXPECT_EQ(receptions[0], 60u + 20u + 150u + 10u);
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(receptions[1], receptions[0]);

    // By the frames' bytes: PostgreSQL spends an id on every insert that finds its frame
    // stored, so the ids of the two may differ.
    std::string columns;
    for (const std::string& column : parameter_columns())
        columns += ", " + column;
    std::string points;
    for (const char* p : {"min", "max", "first", "last"})
        points += std::string(", ") + p + "_value, " + p + "_at, (SELECT frame FROM frames f WHERE f.id = " + p + "_frame)";
    for (const std::string& sql :
         {"SELECT frame, first_received_at, first_station" + columns + ", text_field FROM frames",
          std::string("SELECT f.frame, received_at, station, source, rssi, snr, frequency_error, time_label"
                      " FROM receptions r JOIN frames f ON f.id = r.frame_id"),
          "SELECT parameter, bucket_start, frames" + points + " FROM frame_buckets"}) {
        const std::vector<std::string> want = rows_of(one_by_one, sql);
        EXPECT_FALSE(want.empty()) << sql;
        EXPECT_EQ(rows_of(location_, sql), want) << sql;
    }
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM frames WHERE first_station = 'bravo'").toLongLong(), 10);
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM frames WHERE first_station = 'delta'").toLongLong(), 10);
    EXPECT_EQ(summary_table(location_), summary_of_frames(location_));
}

// Queues around the size of one statement (many rows in PostgreSQL): one short of it,
// exactly it, one more, several with every frame twice (its earlier reception queued
// later), and frames stored already between new ones. Each holds what its receptions
// stored one per transaction hold.
TEST_P(ArchiveEngines, QueuesAroundTheStatementSizeStoreWhatOneByOneWould)
{
    const int n = static_cast<int>(std::max<std::size_t>(dialect_of(GetParam()).rows_per_statement, 16));
    struct Case {
        const char* name;
        int known, fresh, copies;
    };
    const Case cases[] = {
        {"one short", 0, n - 1, 1}, {"one statement", 0, n, 1}, {"one more", 0, n + 1, 1},
        {"every frame twice", 0, 2 * n + 3, 2}, {"known between new", n + 5, n + 5, 1},
    };
    const std::int64_t t0 = *parse_utc_time("2026-06-01T10:00:00");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Reception> before, queue;
        for (int k = 0; k < c.known; ++k)
            before.push_back(reception_of(static_cast<std::uint64_t>(2 * k), t0 + 2 * k * 9000LL, "alpha"));
        for (int k = 0; k < c.fresh; ++k) {
            const auto frame = static_cast<std::uint64_t>(c.known > 0 ? 2 * k + 1 : k);
            if (k < c.known)
                queue.push_back(before[static_cast<std::size_t>(k)]);
            queue.push_back(reception_of(frame, t0 + static_cast<std::int64_t>(frame) * 9000, "alpha"));
        }
        for (int copy = 1; copy < c.copies; ++copy)
            for (int k = 0; k < c.fresh; ++k)
                queue.push_back(reception_of(static_cast<std::uint64_t>(k), t0 + k * 9000LL - copy * 60'000, "bravo"));
        ASSERT_LT(queue.size(), ArchiveWriter::kMaxBatch); // one transaction

        std::string locations[2];
        std::uint64_t frames[2] = {}, receptions[2] = {};
        for (int way = 0; way < 2; ++way) {
            const auto folder = dir_ / ("case" + std::to_string(number) + "-" + std::to_string(way));
            std::filesystem::create_directories(folder);
            locations[way] = fresh_location(GetParam(), folder);
            Archive archive(locations[way], Archive::Mode::CreateOrOpen);
            ArchiveWriter writer(archive);
            for (const Reception& r : before)
                writer.add(r);
            writer.commit();
            for (const Reception& r : queue) {
                writer.add(r);
                if (way == 1)
                    writer.commit();
            }
            writer.commit();
            frames[way] = writer.new_frames();
            receptions[way] = writer.new_receptions();
        }
        ++number;
        EXPECT_EQ(frames[0], static_cast<std::uint64_t>(c.known + c.fresh));
        EXPECT_EQ(receptions[0], static_cast<std::uint64_t>(c.known + c.fresh * c.copies));
        EXPECT_EQ(frames[1], frames[0]);
        EXPECT_EQ(receptions[1], receptions[0]);
        EXPECT_EQ(count_of(locations[0], "frames"), c.known + c.fresh);
        EXPECT_EQ(ask(locations[0], "SELECT count(DISTINCT frame) FROM frames").toLongLong(), c.known + c.fresh);
        EXPECT_EQ(ask(locations[0], "SELECT count(*) FROM telemetry WHERE station = 'bravo'").toLongLong(),
                  c.copies > 1 ? c.fresh : 0);
        std::string columns;
        for (const std::string& column : parameter_columns())
            columns += ", " + column;
        for (const std::string& sql :
             {"SELECT frame, first_received_at, first_station" + columns + ", text_field FROM frames",
              std::string("SELECT f.frame, received_at, station, source, rssi, snr, frequency_error, time_label"
                          " FROM receptions r JOIN frames f ON f.id = r.frame_id")})
            EXPECT_EQ(rows_of(locations[0], sql), rows_of(locations[1], sql)) << sql;
    }
}

TEST_P(ArchiveEngines, ForeignDatabaseIsRefusedAndLeftAlone)
{
    {
        // Made without the archive, as another program would.
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == Engine::Sqlite ? "QSQLITE" : "QPSQL", "foreign");
        const ArchiveLocation where = parse_location(location_);
        if (GetParam() == Engine::Sqlite) {
            db.setDatabaseName(QString::fromStdString(where.path));
        } else {
            db.setHostName(QString::fromStdString(where.host));
            db.setPort(where.port);
            db.setDatabaseName(QString::fromStdString(where.database));
            db.setUserName(QString::fromStdString(where.user));
        }
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE accounts (name TEXT)");
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("foreign");
    }
    const std::string error = error_of([&] { Archive archive(location_, Archive::Mode::CreateOrOpen); });
    EXPECT_NE(error.find("not a TAVIK archive"), std::string::npos) << error;
    QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == Engine::Sqlite ? "QSQLITE" : "QPSQL", "foreign");
    {
        const ArchiveLocation where = parse_location(location_);
        db.setDatabaseName(QString::fromStdString(GetParam() == Engine::Sqlite ? where.path : where.database));
        db.setHostName(QString::fromStdString(where.host));
        db.setPort(where.port);
        db.setUserName(QString::fromStdString(where.user));
        ASSERT_TRUE(db.open());
        EXPECT_EQ(db.tables(), QStringList{"accounts"});
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("foreign");
}

TEST_P(ArchiveEngines, AnEmptyDatabaseIsNoArchiveToRead)
{
    const std::string error = error_of([&] { Archive archive(location_, Archive::Mode::OpenExisting); });
    EXPECT_NE(error.find(GetParam() == Engine::Sqlite ? "no such file" : "holds no archive"), std::string::npos) << error;
    if (GetParam() == Engine::Sqlite) {
        EXPECT_FALSE(std::filesystem::exists(location_));
    }
}

// What a user types into sqlite3 or psql: a readable time range; in PostgreSQL answered
// through an index, in SQLite through the one on received_at_ms.
TEST_P(ArchiveEngines, ReadableTimeRanges)
{
    const std::int64_t day = *parse_date("2026-06-01");
    {
        Archive archive(location_, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        for (int n = 0; n < 48; ++n)
            writer.add(reception_of(n, day + n * 1800000LL)); // every half hour for a day
        writer.commit();
    }
    const bool sqlite = GetParam() == Engine::Sqlite;
    const std::string range = sqlite ? "received_at >= '2026-06-01T12' AND received_at < '2026-06-01T15'"
                                     : "received_at >= '2026-06-01 12:00Z' AND received_at < '2026-06-01 15:00Z'";
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM telemetry WHERE " + range).toInt(), 6);
    EXPECT_EQ(ask(location_, "SELECT min(battery_volt) FROM telemetry WHERE " + range).toInt(), 7400 - 29);

    const std::string by_ms = "received_at_ms >= " + std::to_string(day + 12 * 3600000LL) + " AND received_at_ms < "
                              + std::to_string(day + 15 * 3600000LL);
    EXPECT_EQ(ask(location_, "SELECT count(*) FROM telemetry WHERE " + by_ms).toInt(), 6);

    Archive archive(location_, Archive::Mode::OpenExisting);
    QSqlQuery query(archive.database());
    if (!sqlite) {
        ASSERT_TRUE(query.exec("SET enable_seqscan = off")); // a table this small would be scanned
    }
    const auto plan_of = [&](const std::string& where) {
        EXPECT_TRUE(query.exec(QString::fromStdString((sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ")
                                                      + std::string("SELECT battery_volt FROM telemetry WHERE ") + where)));
        QString plan;
        while (query.next())
            plan += query.value(sqlite ? 3 : 0).toString() + "\n";
        return plan.toStdString();
    };
    const std::string plan = plan_of(by_ms);
    EXPECT_NE(plan.find("frames_first_received_at"), std::string::npos) << plan;
    if (!sqlite) {
        const std::string readable = plan_of(range);
        EXPECT_NE(readable.find("frames_received_time"), std::string::npos) << readable;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, ArchiveEngines, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Postgres"; });

// Only SQLite has files that may be something else.
TEST(SqliteArchive, FilesThatAreNoArchiveAreLeftAlone)
{
    const auto dir = fresh_folder("archive");
    std::string corrupt = std::string("SQLite format 3") + '\0';
    corrupt += std::string(4096, '\x5A');
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"notes.txt", "12:00:00 these are my notes\n", "not a SQLite database"},
        {"corrupt.sqlite", corrupt, "not a TAVIK archive"},
        {"one-byte.txt", "x", "not a SQLite database"}, // SQLite's empty database
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::string error = error_of([&] { Archive archive(path.string(), Archive::Mode::CreateOrOpen); });
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << c.name;
    }
    const std::string error = error_of([&] { Archive archive(dir.string(), Archive::Mode::CreateOrOpen); });
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

// Another program creates or upgrades the archive while this one waits for the write
// lock: once it has the lock, there is nothing left to do, and no upgrade to announce.
TEST(SqliteArchive, SchemaMadeMeanwhileByAnotherProgramIsNoUpgrade)
{
    const auto dir = fresh_folder("archive");
    const struct {
        const char* name;
        int version; // what this program finds at first; 0: an empty database
    } cases[] = {{"new", 0}, {"version-1", 1}};
    for (const auto& c : cases) {
        const std::string location = (dir / (std::string(c.name) + ".sqlite")).string();
        if (c.version == 1) {
            Archive(location, Archive::Mode::CreateOrOpen);
            make_version_1(location);
        }
        const QString connection = QStringLiteral("other-program-") + QLatin1String(c.name);
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            other.setDatabaseName(QString::fromStdString(location));
            ASSERT_TRUE(other.open());
            QSqlQuery query(other);
            const auto exec = [&query](const std::string& sql) {
                EXPECT_TRUE(query.exec(QString::fromStdString(sql))) << sql;
            };
            exec("PRAGMA journal_mode = WAL");
            exec("BEGIN IMMEDIATE");

            std::vector<std::string> notices;
            std::string error;
            int version = -1;
            std::thread opening([&] {
                try {
                    Archive archive(location, Archive::Mode::CreateOrOpen, schema_steps(),
                                    [&notices](const std::string& notice) { notices.push_back(notice); });
                    version = archive.schema_version();
                } catch (const ArchiveError& e) {
                    error = e.what();
                }
            });
            // Time enough to find the older state and wait for the lock (it waits up to 5 s).
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (c.version == 0) {
                exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
                exec(std::string("INSERT INTO meta VALUES ('application', '") + kApplicationName + "')");
                exec("INSERT INTO meta VALUES ('schema_version', '0')");
            }
            for (const SchemaStep& step : schema_steps())
                if (step.version > c.version)
                    for (const std::string& statement : step.statements(dialect_of(Engine::Sqlite)))
                        exec(statement);
            exec("UPDATE meta SET value = '" + std::to_string(kSchemaVersion) + "' WHERE key = 'schema_version'");
            exec("COMMIT");
            opening.join();

            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(version, kSchemaVersion) << c.name;
            EXPECT_TRUE(notices.empty()) << c.name << ": " << (notices.empty() ? "" : notices.front());
        }
        QSqlDatabase::removeDatabase(connection);
    }
    std::filesystem::remove_all(dir);
}

// The server stopped while a transaction waits between its statements (its frames
// stored, its receptions held up by a lock: preparing their insert waits for it too): a failure that may pass, none of the
// transaction in the archive, and a rerun that completes it with nothing twice.
TEST(PostgresArchive, AServerStoppedWithinATransactionLeavesNothingOfIt)
{
    PostgresCluster& server = postgres();
    const std::string location = server.url(server.create_database());
    const std::int64_t t0 = *parse_utc_time("2026-06-01T10:00:00");
    const auto receptions = [&](int from, int to) {
        std::vector<Reception> list;
        for (int k = from; k < to; ++k)
            list.push_back(reception_of(static_cast<std::uint64_t>(k), t0 + k * 9000LL, "alpha"));
        return list;
    };
    {
        Archive archive(location, Archive::Mode::CreateOrOpen);
        ArchiveWriter writer(archive);
        for (const Reception& r : receptions(0, 500))
            writer.add(r);
        writer.commit();
    }
    auto blocker = std::make_unique<Archive>(location, Archive::Mode::OpenExisting);
    blocker->run("BEGIN", "begin");
    blocker->run("LOCK TABLE receptions IN SHARE MODE", "lock");

    std::string error;
    bool may_pass = false;
    std::thread writing([&] {
        try {
            Archive archive(location, Archive::Mode::OpenExisting);
            ArchiveWriter writer(archive);
            for (const Reception& r : receptions(500, 1400))
                writer.add(r);
            writer.commit();
        } catch (const ArchiveError& e) {
            error = e.what();
            may_pass = e.may_pass();
        }
    });
    bool waiting = false;
    {
        Archive watch(location, Archive::Mode::OpenExisting);
        for (int tries = 0; tries < 400 && !waiting; ++tries) {
            QSqlQuery query(watch.database());
            waiting = query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                                " AND datname = current_database()"))
                      && query.next() && query.value(0).toInt() == 1;
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    EXPECT_TRUE(waiting) << "the writer never waited for the lock";
    server.stop();
    writing.join();
    blocker.reset();
    server.start();

    EXPECT_EQ(error.rfind("archive postgresql://", 0), 0u) << error;
    EXPECT_TRUE(may_pass) << error;
    EXPECT_EQ(count_of(location, "frames"), 500);
    EXPECT_EQ(count_of(location, "receptions"), 500);

    Archive archive(location, Archive::Mode::OpenExisting);
    ArchiveWriter writer(archive);
    for (const Reception& r : receptions(0, 1400))
        writer.add(r);
    writer.commit();
    EXPECT_EQ(writer.new_frames(), 900u);
    EXPECT_EQ(writer.new_receptions(), 900u);
    EXPECT_EQ(count_of(location, "frames"), 1400);
    EXPECT_EQ(count_of(location, "receptions"), 1400);
    EXPECT_EQ(ask(location, "SELECT count(DISTINCT frame) FROM frames").toLongLong(), 1400);
}

// A URL is read as libpq reads it, and named as it is used: the query's keywords too.
// Whatever the URL, accepted or refused, no message and no name quotes its password.
TEST(ArchiveLocation, ReadAsLibpqReadsItAndNamedWithoutThePassword)
{
    const struct {
        std::string url;
        std::string shown; // empty: refused
        std::string says;
    } cases[] = {
        {"postgresql://bob@%2Ftmp%2Fpg:5432/club", "postgresql://bob@%2Ftmp%2Fpg:5432/club", ""},
        {"postgresql://u@h1:5432,h2:5433/db", "postgresql://u@h1:5432,h2:5433/db", ""},
        {"postgresql://h1,h2:5433/db", "postgresql://h1,h2:5433/db", ""},
        {"postgresql://reader@127.0.0.1:5432/club?dbname=club2", "postgresql://reader@127.0.0.1:5432/club2", ""},
        {"postgres://127.0.0.1/club?user=reader&port=5433&host=db.example", "postgresql://reader@db.example:5433/club", ""},
        {"postgresql://[::1]:5432/db", "postgresql://[::1]:5432/db", ""},
        {"postgresql:///club?service=club", "postgresql:///club?service=club", ""},
        {"postgresql://u@h:5432/db?application_name=me:S3cr@home", "postgresql://u@h:5432/db", ""},
        {"postgresql://bob:S3cr%t!@127.0.0.1:5432/club", "", "carries a password"},
        {"postgresql://bob:S3cret@127.0.0.1:5432/club", "", "carries a password"},
        {"postgresql://bob:S3c?ret@127.0.0.1/club", "", "carries a password"},
        {"postgresql://bob:S3c@ret@127.0.0.1/club", "", "carries a password"},
        {"postgresql://bob@127.0.0.1/club?password=S3cret", "", "carries a password"},
        {"postgresql://bob@127.0.0.1/club?pass%77ord=S3cret", "", "carries a password"},
        {"postgresql://bob%3AS3cret@127.0.0.1/club", "", "carries a password"},
        {"postgresql://bob:S3c/ret@127.0.0.1:5432/club", "", "an @ after its first /"},
        {"postgresql://bob:S3c/r?et@127.0.0.1:5432/club", "", "carries a password"},
        {"postgresql://bob:S3cret@[::1/club", "", "not a PostgreSQL URL: end of string reached"},
        {"postgresql://h/db?password=S3cret&bad", "", "carries a password"},
        {"postgresql://h/db?password=ab&S3cret", "", "carries a password"},
        {"postgresql://h/db?password=a&S3cr%zz=1", "", "carries a password"},
        {"postgresql://h/db?application_name=x&pass%77ord=a&S3cret=1", "", "carries a password"},
        {"postgresql://h:54x2/db", "", "a port is a number from 1 to 65535"},
        {"postgresql://h/db?foo=1", "", "invalid URI query parameter: \"foo\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string shown, error;
        try {
            shown = parse_location(c.url).shown;
        } catch (const ArchiveError& e) {
            error = e.what();
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ((shown + error).find("S3c"), std::string::npos) << shown << error;
    }
}

// A socket folder, and a list of hosts whose first refuses: forms libpq takes.
TEST(PostgresArchive, EveryUrlFormOfLibpqReachesTheServer)
{
    PostgresCluster& server = postgres();
    const std::string database = server.create_database();
    const std::string port = std::to_string(server.port());
    std::string folder;
    for (const char c : server.socket_folder())
        folder += c == '/' ? std::string("%2F") : std::string(1, c);
    for (const std::string& url : {"postgresql://tavik@" + folder + ":" + port + "/" + database,
                                   "postgresql://tavik@127.0.0.1:1,127.0.0.1:" + port + "/" + database}) {
        SCOPED_TRACE(url);
        std::string name;
        const std::string error = error_of([&] {
            Archive archive(url, Archive::Mode::CreateOrOpen);
            name = archive.shown_name();
        });
        EXPECT_EQ(error, "");
        EXPECT_EQ(name, url);
    }
}

// The parameters of a libpq URL reach libpq as their values, as psql passes them.
TEST(PostgresArchive, UrlParametersKeepTheirValues)
{
    PostgresCluster& server = postgres();
    const std::string url = server.url(server.create_database());
    const struct {
        const char* query;
        const char* setting;
        const char* value;
    } cases[] = {
        {"application_name=tavik%20export", "application_name", "tavik export"},
        {"application_name=it%27s%20mine", "application_name", "it's mine"},
        {"application_name=back%5Cslash", "application_name", "back\\slash"},
        {"options=-c%20search_path%3Dpublic", "search_path", "public"},
        // The archive's own setting, beside the user's options or overruled by them.
        {"application_name=tavik", "jit", "off"},
        {"options=-c%20search_path%3Dpublic", "jit", "off"},
        {"options=-c%20jit%3Don", "jit", "on"},
    };
    for (const auto& c : cases) {
        std::string value;
        const std::string error = error_of([&] {
            Archive archive(url + "?" + c.query, Archive::Mode::CreateOrOpen);
            QSqlQuery query(archive.database());
            query.prepare("SELECT current_setting(?)");
            query.addBindValue(QString::fromLatin1(c.setting));
            if (query.exec() && query.next())
                value = query.value(0).toString().toStdString();
        });
        EXPECT_EQ(error, "") << c.query;
        EXPECT_EQ(value, c.value) << c.query;
    }
    // Qt's driver would turn a ';' into a space: refused rather than changed.
    const std::string error = error_of([&] { Archive archive(url + "?application_name=a%3Bb", Archive::Mode::CreateOrOpen); });
    EXPECT_NE(error.find("application_name holds a ';'"), std::string::npos) << error;
    // A key with a space would reach libpq unquoted and set a parameter of its own.
    const std::string key_error =
        error_of([&] { Archive archive(url + "?application_name%20dbname=postgres", Archive::Mode::CreateOrOpen); });
    EXPECT_NE(key_error.find("invalid URI query parameter: \"application_name dbname\""), std::string::npos)
        << key_error;
    // libpq and the messages take C strings: a NUL anywhere in the URL is refused whole.
    const std::string port = std::to_string(server.port());
    for (const std::string& with_nul : {"postgresql://tav%00ik@127.0.0.1:" + port + "/db",
                                        "postgresql://127.0.0.1:" + port + "/d%00b",
                                        "postgresql://127.0.0.1:" + port + "/db?application_name=a%00b"}) {
        const std::string nul_error = error_of([&] { Archive archive(with_nul, Archive::Mode::CreateOrOpen); });
        EXPECT_EQ(nul_error, "not a PostgreSQL URL: it holds a NUL byte (%00)") << with_nul;
    }
}

// The password reaches libpq only from where libpq reads it, never from the program.
TEST(PostgresArchive, PasswordComesOnlyFromWhereLibpqReadsIt)
{
    PostgresCluster& server = postgres();
    const std::string database = server.create_database();
    const std::string url = server.url(database);
    const std::string password = server.password();

    std::string error = error_of([&] {
        Archive archive("postgresql://tavik:secret@127.0.0.1:" + std::to_string(server.port()) + "/" + database,
                        Archive::Mode::CreateOrOpen);
    });
    EXPECT_NE(error.find("PGPASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;

    const auto dir = fresh_folder("pgpass");
    ::unsetenv("PGPASSWORD");
    ::setenv("PGPASSFILE", (dir / "none").c_str(), 1);
    error = error_of([&] { Archive archive(url, Archive::Mode::CreateOrOpen); });
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_NE(error.find("password"), std::string::npos) << error;

    std::string escaped;
    for (char c : password)
        escaped += (c == ':' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    const auto pgpass = dir / "pgpass";
    std::ofstream(pgpass) << "127.0.0.1:" << server.port() << ":*:tavik:" << escaped << "\n";
    std::filesystem::permissions(pgpass, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    error = error_of([&] { Archive archive(url, Archive::Mode::CreateOrOpen); });
    EXPECT_EQ(error, "");

    ::unsetenv("PGPASSFILE");
    ::setenv("PGPASSWORD", password.c_str(), 1);
    error = error_of([&] { Archive archive(url, Archive::Mode::OpenExisting); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(error.find(password), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
