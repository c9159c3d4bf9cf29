// Column names from captions, the times of a log's lines and the connect options of a
// PostgreSQL URL: pure functions.

#include "archive_error.h"
#include "column_names.h"
#include "connect_options.h"
#include "frame_gen.h"
#include "read_only_directory.h"
#include "sqlite_side_files.h"
#include "text_receptions.h"
#include "time_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tavik::archive;

TEST(ColumnName, FollowsTheCaptionRule)
{
    // Each case pairs a caption with the column it must give: letters are lower-cased, '+' and '-'
    // become the words "plus" and "minus", other marks separate words, and a run of separators
    // gives one '_' with none left at either end, so "  A -- b  " gives "a_minus_minus_b" and "a /
    // b (c)" gives "a_b_c".
    const struct {
        const char* caption;
        const char* column;
    } cases[] = {
        {"Panel X+ Temp", "panel_x_plus_temp"},
        {"Panel X- Temp", "panel_x_minus_temp"},
        {"Tot Pwr Load", "tot_pwr_load"},
        {"BRK Temp", "brk_temp"},
        {"SOP Med Temp 1", "sop_med_temp_1"},
        {"  A -- b  ", "a_minus_minus_b"},
        {"x+", "x_plus"},
        {"+x", "plus_x"},
        {"a / b (c)", "a_b_c"},
        {"", ""},
    };
    // The caption goes into the failure message, so a failing case can be found among the others.
    for (const auto& c : cases)
        EXPECT_EQ(column_name(c.caption), c.column) << c.caption;
}

TEST(ColumnName, EveryParameterHasItsOwnPlainName)
{
    // A column that inserts with .second false is one already seen, which is how duplicates are
    // caught.
    std::set<std::string> seen;
    for (const std::string& column : parameter_columns()) {
        ASSERT_FALSE(column.empty());
        EXPECT_TRUE(seen.insert(column).second) << column << " twice";
        // Only lower-case letters, digits and '_' may appear, so every name can be used as an SQL
        // identifier without quoting.
        for (char c : column)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << column;
        EXPECT_NE(column.front(), '_');
        EXPECT_NE(column.back(), '_');
        // Names the tables use for other things.
        for (const char* taken : {"id", "frame", "frame_id", "received_at", "received_at_ms", "station", "text_field"})
            EXPECT_NE(column, taken);
    }
    // The set counts distinct names, so this holds only if the parameter list yields exactly
    // kParameterCount different columns.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(tavik::kParameterCount));
    // One fixed position pins the order of parameter_columns(), so reordering the parameters fails
    // here.
    EXPECT_EQ(parameter_columns()[44], "battery_volt");
}

TEST(TimeText, DatesAndTimesBothWays)
{
    EXPECT_EQ(parse_date("1970-01-01"), 0);
    // 2024-01-01 is day 19723; adding January's 31 days and February's 28 gives 19782 for the leap
    // day.
    EXPECT_EQ(parse_date("2024-02-29"), 19782 * kMillisecondsPerDay);
    // A date must be zero-padded YYYY-MM-DD, name a real day and not fall before 1970; anything
    // else gives an empty result, not a clamped value.
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024-01-00", "2024/01/01", "1969-12-31", ""})
        EXPECT_FALSE(parse_date(bad)) << bad;

    const std::int64_t day = *parse_date("2026-12-13");
    // A bare date means midnight of that day.
    EXPECT_EQ(parse_utc_time("2026-12-13"), day);
    // Seconds may be left out: 02:58 is 178 minutes, 10,680,000 ms after midnight.
    EXPECT_EQ(parse_utc_time("2026-12-13T02:58"), day + (2 * 60 + 58) * 60000);
    EXPECT_EQ(parse_utc_time("2026-12-13 02:58:06Z"), day + ((2 * 60 + 58) * 60 + 6) * 1000);
    // The fraction is read as decimal seconds, so ".5" is 500 ms, not 5 ms.
    EXPECT_EQ(parse_utc_time("2026-12-13T02:58:06.5"), day + ((2 * 60 + 58) * 60 + 6) * 1000 + 500);
    EXPECT_EQ(parse_utc_time("2026-12-13T02:58:06.123Z"), day + ((2 * 60 + 58) * 60 + 6) * 1000 + 123);
    // Hour 24, a missing minute, a one-digit second, a dot with no digits, trailing text and any
    // offset other than Z are all refused.
    for (const char* bad : {"2026-12-13T24:00", "2026-12-13T02", "2026-12-13T02:58:6", "2026-12-13T02:58:06.", "2026-12-13x", "2026-12-13T02:58:06+01:00"})
        EXPECT_FALSE(parse_utc_time(bad)) << bad;

    // Formatting always writes three millisecond digits and a trailing Z.
    EXPECT_EQ(format_utc_ms(day + 123), "2026-12-13T00:00:00.123Z");
    EXPECT_EQ(format_utc_ms(*parse_utc_time("2000-02-29T23:59:59.999")), "2000-02-29T23:59:59.999Z");
    // format_date drops the time of day, so a day's last millisecond still gives that day.
    EXPECT_EQ(format_date(day + kMillisecondsPerDay - 1), "2026-12-13");
    // Every 37th day across some 547 years must survive formatting and parsing; the odd step lands
    // on different months and leap-year positions.
    for (std::int64_t days = 0; days < 200000; days += 37) {
        const std::string text = format_utc_ms(days * kMillisecondsPerDay);
        EXPECT_EQ(parse_utc_time(text), days * kMillisecondsPerDay) << text;
    }
}

TEST(TimeText, TimeLabels)
{
    EXPECT_EQ(parse_time_label("00:00:00"), 0);
    // A label is seconds since midnight, so the last second of the day is 86399.
    EXPECT_EQ(parse_time_label("23:59:59"), 86399);
    // A label must be exactly HH:MM:SS with two digits each and nothing after, not even a space.
    for (const char* bad : {"24:00:00", "12:60:00", "12:00:60", "ab:cd:ef", "12:00:0", "12-00-00", "12:00:00 "})
        EXPECT_FALSE(parse_time_label(bad)) << bad;
}

TEST(LabelClock, DatesEveryLineOfALog)
{
    const std::int64_t day = *parse_date("2026-06-01");
    // Expected times are built as the start day plus whole days plus the label's seconds in
    // milliseconds.
    const auto at = [&](int days, const char* label) { return day + days * kMillisecondsPerDay + *parse_time_label(label) * 1000LL; };
    const struct {
        const char* name;
        std::vector<const char*> labels; // "" is a bare line
        std::vector<std::int64_t> times;
        // How many labels in the case are not a time of day.
        std::uint64_t unusable;
    } cases[] = {
        {"in order", {"10:00:00", "10:00:10", "23:59:59"}, {at(0, "10:00:00"), at(0, "10:00:10"), at(0, "23:59:59")}, 0},
        {"over midnight", {"23:59:50", "00:00:00", "00:00:10"}, {at(0, "23:59:50"), at(1, "00:00:00"), at(1, "00:00:10")}, 0},
        {"two midnights", {"20:00:00", "01:00:00", "13:00:00", "00:30:00"},
         {at(0, "20:00:00"), at(1, "01:00:00"), at(1, "13:00:00"), at(2, "00:30:00")}, 0},
        {"a step back under 12 h stays on the day", {"12:00:00", "00:00:01", "12:00:00", "00:00:00"},
         {at(0, "12:00:00"), at(0, "00:00:01"), at(0, "12:00:00"), at(0, "00:00:00")}, 0},
        {"exactly 12 h back stays", {"18:00:00", "06:00:00"}, {at(0, "18:00:00"), at(0, "06:00:00")}, 0},
        {"12 h and a second back is the next day", {"18:00:01", "06:00:00"}, {at(0, "18:00:01"), at(1, "06:00:00")}, 0},
        {"bare lines first take midnight", {"", "", "08:00:00", ""}, {day, day, at(0, "08:00:00"), at(0, "08:00:00")}, 0},
        {"a bare line after midnight's roll-over", {"23:00:00", "01:00:00", ""}, {at(0, "23:00:00"), at(1, "01:00:00"), at(1, "01:00:00")}, 0},
        {"labels that are no time count and take the previous time", {"10:00:00", "99:99:99", "ab:cd:ef", "10:00:05"},
         {at(0, "10:00:00"), at(0, "10:00:00"), at(0, "10:00:00"), at(0, "10:00:05")}, 2},
    };
    for (const auto& c : cases) {
        // A fresh clock for each case, so no day count carries over between them.
        LabelClock clock(day);
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(clock.next(c.labels[i]), c.times[i]) << c.name << ", line " << i + 1;
        EXPECT_EQ(clock.unusable_labels(), c.unusable) << c.name;
    }
}

// The modification time is when a log ended: it dates the last label, and the first
// label's date is found from there back over the log's midnights.
TEST(LabelClock, ModificationTimeDatesTheLastLabel)
{
    const struct {
        const char* name;
        std::vector<const char*> labels; // "" is a bare line
        const char* modified;
        const char* first_date;
    } cases[] = {
        {"a day's log, written that evening", {"10:00:00", "", "10:20:00"}, "2026-06-01T23:30:00", "2026-06-01"},
        {"a day's log, touched a minute before midnight", {"23:58:00", "23:59:00"}, "2026-06-01T23:59:30", "2026-06-01"},
        {"ended after midnight", {"23:50:00", "23:55:00", "00:05:00", "00:10:00"}, "2026-06-02T00:10:30", "2026-06-01"},
        {"stored before it crossed midnight", {"23:50:00", "23:55:00"}, "2026-06-01T23:56:00", "2026-06-01"},
        {"a receiver clock less than an hour ahead", {"23:50:00", "00:20:00"}, "2026-06-01T23:30:00", "2026-06-01"},
        {"over an hour ahead is the day before", {"23:50:00", "00:40:00"}, "2026-06-01T23:30:00", "2026-05-31"},
        {"two midnights", {"20:00:00", "07:59:00", "20:00:00", "01:00:00"}, "2026-06-03T01:00:01", "2026-06-01"},
        {"labels that are no time are passed over", {"12:00:00", "99:99:99", ""}, "2026-06-01T12:30:00", "2026-06-01"},
        {"no label: the modification date", {"", "ab:cd:ef"}, "2026-06-02T00:10:30", "2026-06-02"},
    };
    for (const auto& c : cases) {
        // The clock's own start is 0 here; the expected dates come from the modification time and
        // the midnights the clock counted.
        LabelClock labels(0);
        // A case's results show that a last label up to about an hour after the modification time
        // is taken as the next day: 00:20 against 23:30 keeps 2026-06-01 as first date, while
        // 00:40 moves it back to 2026-05-31.
        for (const char* label : c.labels)
            labels.next(label);
        EXPECT_EQ(format_date(first_label_date(labels, *parse_utc_time(c.modified))), c.first_date) << c.name;
    }
}

// What libpq gets for a URL's parameters: each value quoted, so that a space, a quote or a
// backslash cannot end it; a key that is no libpq keyword never reaches it.
TEST(ConnectOptions, ValuesQuotedKeysChecked)
{
    // Builds a PostgreSQL location from the given pairs; its shown text is what error messages
    // name.
    const auto options = [](std::vector<std::pair<std::string, std::string>> pairs) {
        ArchiveLocation location;
        location.engine = Engine::Postgres;
        location.shown = "postgresql://h/db";
        location.options = std::move(pairs);
        return postgres_connect_options(location);
    };
    // No options give an empty string.
    EXPECT_EQ(options({}), "");
    EXPECT_EQ(options({{"sslmode", "require"}}), "sslmode='require'");
    // Pairs are joined with ';' in the order given, which is why a value holding ';' is refused
    // below.
    EXPECT_EQ(options({{"application_name", "a b"}, {"options", "-c x=1"}}), "application_name='a b';options='-c x=1'");
    // A quote becomes \' and a backslash \\, so neither can close the quoted value.
    EXPECT_EQ(options({{"application_name", "it's \\ mine"}}), "application_name='it\\'s \\\\ mine'");
    // A keyword inside a value stays inside its quotes and cannot add a dbname.
    EXPECT_EQ(options({{"application_name", "x dbname=other"}}), "application_name='x dbname=other'");
    EXPECT_EQ(options({{"application_name", ""}}), "application_name=''");

    // Each refused pair with the text its error must contain; keys must match a keyword exactly,
    // so case, spaces, '=', quotes and the empty key are all refused.
    const struct {
        std::string key, value, says;
    } refused[] = {
        {"application_name dbname", "x", "\"application_name dbname\" is no PostgreSQL connection parameter"},
        {"a=b", "x", "\"a=b\" is no PostgreSQL connection parameter"},
        {"SSLMODE", "require", "\"SSLMODE\" is no PostgreSQL connection parameter"},
        {"", "x", "\"\" is no PostgreSQL connection parameter"},
        {"sslmode'", "x", "is no PostgreSQL connection parameter"},
        {"application_name", "a;b", "application_name holds a ';'"},
        {"application_name", std::string("a\0b", 3), "application_name holds a NUL"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.key);
        try {
            // A valid pair comes first, so the refusal must come from checking every pair, not
            // just the first.
            options({{"sslmode", "prefer"}, {r.key, r.value}});
            ADD_FAILURE() << "not refused";
        } catch (const ArchiveError& e) {
            // The message must start with the location's shown text, so a user sees which archive
            // was meant.
            EXPECT_NE(std::string(e.what()).find("archive postgresql://h/db: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
}

// SQLite takes '?' and '#' in a URI for the end of its path and decodes every %HH: each
// byte of a name that could mean something else is encoded.
TEST(SqliteSideFiles, UriKeepsThePathWhole)
{
    const struct {
        std::string path, uri;
    } cases[] = {
        {"/srv/club/a.sqlite", "file:///srv/club/a.sqlite?q"},
        {"/srv/club/what?.sqlite", "file:///srv/club/what%3F.sqlite?q"},
        {"/srv/club #2/a.sqlite", "file:///srv/club%20%232/a.sqlite?q"},
        {"/srv/100%/a%20b.sqlite", "file:///srv/100%25/a%2520b.sqlite?q"},
        {"/srv/\xc3\xa9t\xc3\xa9.sqlite", "file:///srv/%C3%A9t%C3%A9.sqlite?q"},
        {"//srv/a.sqlite", "file:////srv/a.sqlite?q"},
        {"a.sqlite", "file:a.sqlite?q"},
        {"club/a&b=c;d.sqlite", "file:club/a%26b%3Dc%3Bd.sqlite?q"},
        {"~/a-b_c.d~", "file:~/a-b_c.d~?q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlite_file_uri(c.path, "q"), c.uri) << c.path;
}

// An archive this user may not write is read immutable, unless a write-ahead log beside it
// holds frames not yet in the file; one it may write, or none at all, is opened as it is.
// The files beside it that such a reader made are taken away after it, a log with frames
// never. A link is followed to where SQLite keeps them.
TEST(SqliteSideFiles, ReaderOfAnArchiveItMayNotWriteLeavesNothing)
{
    namespace fs = std::filesystem;
    // The process id keeps parallel test runs from sharing a directory.
    const auto dir = fs::temp_directory_path() / ("tavik-side-files-" + std::to_string(::getpid()));
    fs::create_directories(dir / "elsewhere");
    // The space, '#' and '?' in the name make any unencoded URI fail to reach the file.
    const std::string archive = (dir / "a b#?.sqlite").string();
    // The link sits in another directory, so side files found beside the link instead of the
    // target would show up as wrong.
    const std::string link = (dir / "elsewhere" / "link.sqlite").string();
    const std::string wal = archive + "-wal", shm = archive + "-shm";
    std::ofstream(archive) << "archive";
    fs::create_symlink(archive, link);
    // When making the file read-only does not stop this user writing it, the read-only cases
    // cannot happen, so the test is skipped.
    if (!tavik::testing::ReadOnlyPath(archive).holds()) {
        fs::remove_all(dir);
        GTEST_SKIP() << "nothing here stops this user writing";
    }
    // The expected URI is built from the resolved path, so opening through the link must give the
    // same one as the file itself.
    const std::string snapshot = sqlite_file_uri(fs::canonical(archive).string(), "mode=ro&immutable=1");
    // A case with kNoLog writes no write-ahead log at all; any other value is the log's size in
    // bytes.
    constexpr int kNoLog = -1;
    const struct {
        const char* state;
        bool read_only;
        int log_bytes;
        bool through_link;
        std::optional<std::string> uri;
        bool log_left, shm_left; // after the reader
    } cases[] = {
        {"writable", false, kNoLog, false, std::nullopt, false, true},
        {"writable, with a log", false, 0, false, std::nullopt, true, true},
        {"read-only", true, kNoLog, false, snapshot, false, false},
        {"read-only, with an empty log", true, 0, false, std::nullopt, false, false},
        {"read-only, with frames in its log", true, 100, false, std::nullopt, true, false},
        {"read-only through a link", true, kNoLog, true, snapshot, false, false},
        {"read-only through a link, with a log", true, 0, true, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        if (c.log_bytes != kNoLog)
            std::ofstream(wal) << std::string(static_cast<std::size_t>(c.log_bytes), 'w');
        const std::string path = c.through_link ? link : archive;
        {
            // The read-only state lasts only to the end of this block, so the checks and removals
            // after it can touch the files.
            std::optional<tavik::testing::ReadOnlyPath> read_only;
            if (c.read_only)
                read_only.emplace(archive);
            EXPECT_EQ(sqlite_snapshot_uri(path), c.uri);
            // The shared-memory file is made after the URI is chosen, as a reader would make it on
            // opening.
            std::ofstream(shm) << "shm"; // as SQLite makes it for a reader
            remove_own_side_files(path);
        }
        EXPECT_EQ(fs::exists(wal), c.log_left);
        EXPECT_EQ(fs::exists(shm), c.shm_left);
        fs::remove(wal);
        fs::remove(shm);
    }
    // An archive that does not exist gives no URI.
    EXPECT_EQ(sqlite_snapshot_uri((dir / "missing.sqlite").string()), std::nullopt);
    fs::remove_all(dir);
}

TEST(TextReceptions, EveryFrameOfThePastedTextDated)
{
    // A line with no frame yields no reception, which is why 152 are expected and not 153.
    std::string text = "status line\r\n";
    tavik::cli::append_frame_line(tavik::cli::build_frame(tavik::cli::plausible_frame(0)), "", text);
    for (std::uint64_t n = 1; n <= 150; ++n) // more than the window keeps as records
        tavik::cli::append_frame_line(tavik::cli::build_frame(tavik::cli::plausible_frame(n)),
                                      n == 150   ? std::string("00:00:05")
                                      : n == 149 ? std::string("23:00:00")
                                                 : tavik::cli::time_label_of(n),
                                      text);
    // The last frame is written in lower-case hex after a label and with no line end, so both must
    // still be read.
    std::string lowered = "23:59:59 ";
    for (char c : tavik::cli::frame_hex(tavik::cli::build_frame(tavik::cli::plausible_frame(7))))
        lowered += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    text += lowered; // the last line without a line end

    const std::int64_t day = *parse_date("2026-06-01");
    const TextReceptions got = receptions_of_text(text, day, "input box", "home");
    ASSERT_EQ(got.receptions.size(), 152u);
    EXPECT_EQ(got.receptions[0].received_at_ms, day); // a bare first line: midnight
    EXPECT_EQ(got.receptions[0].time_label, "");
    // The second reception keeps its label text as well as the time derived from it.
    EXPECT_EQ(got.receptions[1].received_at_ms, day + (10 * 3600 + 15 * 60 + 10) * 1000);
    EXPECT_EQ(got.receptions[1].time_label, "10:15:10");
    EXPECT_EQ(got.receptions[150].received_at_ms, day + kMillisecondsPerDay + 5000); // rolled over
    // 23:59:59 is later than 00:00:05, so the last line stays on the rolled-over day.
    EXPECT_EQ(got.receptions[151].received_at_ms, day + kMillisecondsPerDay + 86399000);
    EXPECT_EQ(tavik::cli::frame_hex(got.receptions[151].frame),
              tavik::cli::frame_hex(tavik::cli::build_frame(tavik::cli::plausible_frame(7))));
    for (const tavik::Reception& r : got.receptions) {
        EXPECT_EQ(r.station, "home");
        EXPECT_EQ(r.source, "input box");
    }
    // Empty text gives no receptions and no error.
    EXPECT_TRUE(receptions_of_text("", day, "x").receptions.empty());
}

} // namespace
