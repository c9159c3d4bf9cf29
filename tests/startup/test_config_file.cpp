// conf.ini rules: comments, upper-casing, trimming, key matching, line ends, the file
// reader's refusal of anything that is not a small regular file, and which files are
// read in which order.
#include "config_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tavik::Startup_Settings;
using namespace std::string_literals;

// One row of the text table: the bytes given to apply_config_text and the Image_Path and
// snapshot_button_shown expected afterwards. Each row starts from default settings, so a row
// expecting "" and true shows that the text changed nothing.
struct Config_Case {
    const char* name;
    std::string text;
    std::string image_path;
    bool shown;
};

// gtest prints only the row name, because the text may hold NUL, CR and 8-bit bytes.
void PrintTo(const Config_Case& c, std::ostream* os) { *os << c.name; }

class Config_Text : public ::testing::TestWithParam<Config_Case> {};

TEST_P(Config_Text, GivesSettings)
{
    const Config_Case& c = GetParam();
    Startup_Settings settings;
    // The settings are default-constructed just above, so whatever differs from "" and true came
    // from the text.
    tavik::apply_config_text(c.text, settings);
    EXPECT_EQ(settings.Image_Path, c.image_path);
    EXPECT_EQ(settings.snapshot_button_shown, c.shown);
}

// Texts that must change nothing. A line is a comment only when '#' is its very first byte: "
// #SCREENSHOT" has its spaces trimmed to the key "#SCREENSHOT", which matches nothing. A tab is
// not trimmed, so "SCREENSHOT\t" and "\tSCREENSHOT" are unknown keys too.
const Config_Case kDefaults[] = {
    {"empty_text", "", "", true},
    {"only_comments_and_empty_lines", "# SCREENSHOT=NO\r\n\r\n#IMAGE_PATH=/x/\r\n\r\n", "", true},
    {"line_without_equals", "SCREENSHOT NO\r\nIMAGE_PATH /x/\r\n", "", true},
    {"spaces_only_line", "    \r\n", "", true},
    {"empty_key", "=YES\r\n = NO\r\n", "", true},
    {"unknown_keys", "IMAGE_PATHS=/a/\r\nXSCREENSHOT=NO\r\nSCREEN SHOT=NO\r\n", "", true},
    {"space_then_hash_is_no_comment_but_matches_nothing", " #SCREENSHOT=NO\r\n", "", true},
    {"tab_before_equals_stays_in_key", "SCREENSHOT\t=NO\r\nIMAGE_PATH\t=/a/\r\n", "", true},
    {"tab_before_key_stays_in_key", "\tSCREENSHOT=NO\r\n", "", true},
};
// The row name becomes the test name, so every name in a table must be unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Defaults, Config_Text, ::testing::ValuesIn(kDefaults),
    [](const auto& info) { return std::string(info.param.name); });

// The button stays shown only when the trimmed value, upper-cased, is exactly YES. Any other value
// hides it, including an empty one, "Y", "YES YES", one with a tab, and "=YES" (the first '='
// splits, so the value is "=YES"). The last line that parses wins, and comments, lookalike keys
// and a key without '=' change nothing.
const Config_Case kScreenshot[] = {
    {"upper", "SCREENSHOT=YES", "", true},
    {"lower_key_and_value", "screenshot=yes", "", true},
    {"mixed_case_spaces_around_equals", "ScreenShot  =  yEs  ", "", true},
    {"yes_after_no", "SCREENSHOT=NO\r\nSCREENSHOT=Yes\r\n", "", true},
    {"no", "SCREENSHOT=NO", "", false},
    {"y", "SCREENSHOT=Y", "", false},
    {"empty_value", "SCREENSHOT=", "", false},
    {"spaces_value", "SCREENSHOT=    ", "", false},
    {"yes_with_trailing_tab", "SCREENSHOT=YES\t", "", false},
    {"yes_with_leading_tab", "SCREENSHOT=\tYES", "", false},
    {"yes_yes", "SCREENSHOT=YES YES", "", false},
    {"second_equals_belongs_to_value", "SCREENSHOT==YES", "", false},
    {"no_after_yes_last_wins", "SCREENSHOT=YES\r\nSCREENSHOT=no", "", false},
    {"hash_comment_does_not_undo", "SCREENSHOT=NO\r\n#SCREENSHOT=YES\r\n", "", false},
    {"space_hash_line_does_not_undo", "SCREENSHOT=NO\r\n #SCREENSHOT=YES\r\n", "", false},
    {"tab_key_does_not_undo", "SCREENSHOT=NO\r\nSCREENSHOT\t=YES\r\n", "", false},
    {"key_alone_does_not_undo", "SCREENSHOT=NO\r\nSCREENSHOT\r\n", "", false},
};
INSTANTIATE_TEST_SUITE_P(Screenshot, Config_Text, ::testing::ValuesIn(kScreenshot),
    [](const auto& info) { return std::string(info.param.name); });

// The path keeps its letter case and inner spaces; only spaces around it are trimmed, never tabs.
// Everything after the first '=' is the value, so "IMAGE_PATH==/x" gives "=/x". A later line
// replaces an earlier one, and an empty value clears it.
const Config_Case kImagePath[] = {
    {"letter_case_kept", "image_path=/home/Ann/Snaps/", "/home/Ann/Snaps/", true},
    {"spaces_trimmed_inner_kept", "IMAGE_PATH =  /my snaps/  ", "/my snaps/", true},
    {"tabs_kept", "IMAGE_PATH=\t/a/\t", "\t/a/\t", true},
    {"later_line_replaces", "IMAGE_PATH=/a/\r\nimage_path=/B/\r\n", "/B/", true},
    {"no_trailing_slash_literal", "IMAGE_PATH=/snaps", "/snaps", true},
    {"equals_in_value_kept", "IMAGE_PATH=/x=y/", "/x=y/", true},
    {"value_begins_with_equals", "IMAGE_PATH==/x", "=/x", true},
    {"key_alone_ignored", "IMAGE_PATH=/a/\r\nIMAGE_PATH\r\n", "/a/", true},
    {"empty_value_clears", "IMAGE_PATH=/a/\r\nIMAGE_PATH=", "", true},
    {"comment_ignored", "IMAGE_PATH=/a/\r\n#IMAGE_PATH=/b/", "/a/", true},
    // Bytes that Windows-1252 upper-casing would change (e-acute, y-diaeresis) stay.
    {"eight_bit_bytes_kept", "IMAGE_PATH=/d\xe9j\xe0/\xff/", "/d\xe9j\xe0/\xff/", true},
    {"utf8_bytes_kept", "IMAGE_PATH=/home/\xc3\xa9t\xc3\xa9/", "/home/\xc3\xa9t\xc3\xa9/", true},
    {"both_keys", "SCREENSHOT=no\r\nIMAGE_PATH=/s/\r\n", "/s/", false},
};
INSTANTIATE_TEST_SUITE_P(ImagePath, Config_Text, ::testing::ValuesIn(kImagePath),
    [](const auto& info) { return std::string(info.param.name); });

// CR LF, a lone LF and a lone CR each end a line, so LF then CR is two breaks with an empty line
// between. The NUL bytes are appended as std::string(1, '\0') because a NUL inside a plain literal
// would end the string built from it. In the binary row, the lines "\x01\xff=\x8e", "\x1a\x7f" and
// "\0=" match no key, so the later SCREENSHOT=NO still applies.
const Config_Case kLineEnds[] = {
    {"crlf_not_in_value", "IMAGE_PATH=/a/\r\nSCREENSHOT=NO\r\n", "/a/", false},
    {"lf", "IMAGE_PATH=/a/\nSCREENSHOT=NO\n", "/a/", false},
    {"lone_cr", "IMAGE_PATH=/a/\rSCREENSHOT=NO\r", "/a/", false},
    {"lf_cr_makes_an_empty_line", "IMAGE_PATH=/a/\n\rSCREENSHOT=NO", "/a/", false},
    {"last_line_without_break", "IMAGE_PATH=/a/\r\nSCREENSHOT=NO", "/a/", false},
    {"blank_lines_between", "\r\n\r\nIMAGE_PATH=/a/\r\n\r\n\n\rSCREENSHOT=NO\r\n\r\n", "/a/", false},
    {"binary_bytes_before_a_setting", "\x01\xff=\x8e\r\n\x1a\x7f\r\n"s + std::string(1, '\0') + "=\r\nSCREENSHOT=NO", "", false},
    {"nul_inside_value_is_no_yes", "SCREENSHOT=YES"s + std::string(1, '\0'), "", false},
};
INSTANTIATE_TEST_SUITE_P(LineEnds, Config_Text, ::testing::ValuesIn(kLineEnds),
    [](const auto& info) { return std::string(info.param.name); });

// Startup_Settings{"/kept/", false} fills Image_Path, then the button flag; a text made only of a
// comment line must leave both of these non-default values as they are, so applying changes only
// the fields that a line names.
TEST(Config_Text, AppliesOnTopOfGivenSettings)
{
    Startup_Settings settings{"/kept/", false};
    tavik::apply_config_text("# nothing here\r\n", settings);
    EXPECT_EQ(settings.Image_Path, "/kept/");
    EXPECT_FALSE(settings.snapshot_button_shown);
}

// ARCHIVE follows the same rules as IMAGE_PATH: its case is kept, spaces are trimmed, an empty
// value clears it, and a comment or lookalike key is ignored. No row touches the button flag.
TEST(Config_Text, ArchiveKeepsItsLetterCase)
{
    const struct {
        const char* text;
        const char* archive;
    } cases[] = {
        {"ARCHIVE=/home/Ann/Tavik.sqlite", "/home/Ann/Tavik.sqlite"},
        {"archive =  postgresql://Ann@Host/Tavik  \r\nIMAGE_PATH=/a/", "postgresql://Ann@Host/Tavik"},
        {"ARCHIVE=/a\r\nARCHIVE=", ""},
        {"#ARCHIVE=/a", ""},
        {"ARCHIVES=/a", ""},
    };
    // Each row starts from defaults; the text is streamed into the failure message, so a failing
    // row can be told apart.
    for (const auto& c : cases) {
        Startup_Settings settings;
        tavik::apply_config_text(c.text, settings);
        EXPECT_EQ(settings.Archive_Location, c.archive) << c.text;
        EXPECT_TRUE(settings.snapshot_button_shown);
    }
}

// A key set in the user's file by the program: read and written by the same line rules
// as the settings, every other byte kept.
TEST(Config_Text, OneKeyReadAndSetKeepingTheOtherBytes)
{
    // Rows for config_text_with_value. With no matching line it appends "RSRC=v\n", first adding
    // an LF after a last line that has no end. Otherwise it rewrites every line whose trimmed key
    // matches without regard to case, keeping that line's own break. Comments, "RSRC" without '=',
    // "RSRCX" and "\tRSRC" are left as they are, and a byte order mark at the start does not hide
    // the key.
    const struct {
        const char* name;
        std::string before;
        std::string value;
        std::optional<std::string> after; // nullopt: the value is not written
    } cases[] = {
        {"empty", "", "file:x", "RSRC=file:x\n"},
        {"appended after a last line without end", "A=1", "v", "A=1\nRSRC=v\n"},
        {"replaced, CR LF kept", "A=1\r\nrsrc = old\r\nB=2\r\n", "v", "A=1\r\nRSRC=v\r\nB=2\r\n"},
        {"lone CR lines stay lines", "RSRC=old\rIMAGE_PATH=/a/\r", "v", "RSRC=v\rIMAGE_PATH=/a/\r"},
        {"every line of the key", "RSRC=a\nX=1\nRSRC=b", "v", "RSRC=v\nX=1\nRSRC=v"},
        {"comment and lookalikes kept", "#RSRC=a\nRSRC\nRSRCX=1\n\tRSRC=t\n", "v", "#RSRC=a\nRSRC\nRSRCX=1\n\tRSRC=t\nRSRC=v\n"},
        {"byte order mark before the key", "\xEF\xBB\xBFRSRC=a\n", "v", "\xEF\xBB\xBFRSRC=v\n"},
        {"8-bit bytes kept", "IMAGE_PATH=/j\xF6rg/\n", "file:/p\xC3\xA4sse \xC2\xA0", "IMAGE_PATH=/j\xF6rg/\nRSRC=file:/p\xC3\xA4sse \xC2\xA0\n"},
        {"a line break in the value", "A=1\n", "file:/x\rIMAGE_PATH=/evil/", std::nullopt},
        {"LF in the value", "A=1\n", "a\nb", std::nullopt},
        {"space at the end", "A=1\n", "file:/x ", std::nullopt},
        {"space at the start", "A=1\n", " file:/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> after = tavik::config_text_with_value(c.before, "RSRC", c.value);
        EXPECT_EQ(after, c.after);
        if (!after)
            continue;
        // Round trip: the written value reads back unchanged through config_text_value, even with
        // the key asked for in lower case.
        EXPECT_EQ(tavik::config_text_value(*after, "rsrc"), c.value);
        // The settings the program starts with are the same before and after.
        Startup_Settings before_settings, after_settings;
        // Writing RSRC must not change a setting the program starts with. Image_Path is the one a
        // written line break would have changed.
        tavik::apply_config_text(c.before, before_settings);
        tavik::apply_config_text(*after, after_settings);
        EXPECT_EQ(after_settings.Image_Path, before_settings.Image_Path);
    }
    // An absent key gives nullopt, which differs from an empty value.
    EXPECT_EQ(tavik::config_text_value("A=1\n", "RSRC"), std::nullopt);
    // The last matching line wins, and only spaces are trimmed, so the tab, inner space and tab of
    // "\t b\t" remain; the lone CR ends that line.
    EXPECT_EQ(tavik::config_text_value("RSRC = a \r\nRSRC=\t b\t\r", "RSRC"), "\t b\t");
    // Neither the comment nor the bare key "RSRC" without '=' counts, so the first line's "a" is
    // the value.
    EXPECT_EQ(tavik::config_text_value("RSRC=a\r#RSRC=b\rRSRC", "RSRC"), "a");
}

// config_path_in appends "/conf.ini", adding no second slash after a trailing one, so "/" gives
// "/conf.ini".
TEST(Config_Path, JoinsDirectoryAndName)
{
    EXPECT_EQ(tavik::config_path_in("/opt/tavik"), "/opt/tavik/conf.ini");
    EXPECT_EQ(tavik::config_path_in("/opt/tavik/"), "/opt/tavik/conf.ini");
    EXPECT_EQ(tavik::config_path_in("/"), "/conf.ini");
}

// One environment: nullptr stands for an unset variable, and paths lists the expected files in
// reading order.
struct Paths_Case {
    const char* name;
    const char* executable_dir;
    const char* xdg_config_home; // nullptr: unset
    const char* home;
    std::vector<std::string> paths;
};

void PrintTo(const Paths_Case& c, std::ostream* os) { *os << c.name; }

class Config_Paths : public ::testing::TestWithParam<Paths_Case> {};

TEST_P(Config_Paths, UserFileFirstThenBesideTheProgram)
{
    const Paths_Case& c = GetParam();
    // config_paths takes the directory and both variables as arguments, so no test changes the
    // real environment.
    EXPECT_EQ(tavik::config_paths(c.executable_dir, c.xdg_config_home, c.home), c.paths);
}

// XDG_CONFIG_HOME is used only when it is absolute, giving <it>/tavik/conf.ini. Otherwise an
// absolute HOME gives <HOME>/.config/tavik/conf.ini, and a home of "/" yields "/.config/…" with no
// double slash. An empty or relative value is skipped. The file beside the program always comes
// last, and it is listed once when it is the same as the user's file.
const Paths_Case kPaths[] = {
    {"xdg_set", "/usr/bin", "/home/me/cfg", "/home/me", {"/home/me/cfg/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"xdg_with_trailing_slash", "/usr/bin", "/cfg/", "/home/me", {"/cfg/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"xdg_unset_home_set", "/usr/bin", nullptr, "/home/me", {"/home/me/.config/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"xdg_empty_home_set", "/usr/bin", "", "/home/me", {"/home/me/.config/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"xdg_relative_is_ignored", "/usr/bin", "cfg", "/home/me", {"/home/me/.config/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"home_is_root", "/usr/bin", nullptr, "/", {"/.config/tavik/conf.ini", "/usr/bin/conf.ini"}},
    {"xdg_set_home_unset", "/opt/t/", "/cfg", nullptr, {"/cfg/tavik/conf.ini", "/opt/t/conf.ini"}},
    {"both_unset", "/usr/bin", nullptr, nullptr, {"/usr/bin/conf.ini"}},
    {"both_empty", "/usr/bin", "", "", {"/usr/bin/conf.ini"}},
    {"xdg_unset_home_relative", "/usr/bin", nullptr, "me", {"/usr/bin/conf.ini"}},
    {"program_in_the_user_folder_reads_it_once", "/home/me/.config/tavik", nullptr, "/home/me",
        {"/home/me/.config/tavik/conf.ini"}},
};
INSTANTIATE_TEST_SUITE_P(Environment, Config_Paths, ::testing::ValuesIn(kPaths),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets its own temporary directory, named by process id and test name, so tests and
// parallel runs do not share files.
class Config_File : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path()
            / ("tavik_config_" + std::to_string(::getpid()) + "_" + info->name());
        // Clears whatever an earlier run with the same pid and name left there before the test
        // writes.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Gives conf.ini its owner permissions back, undoing UnreadableGivesDefaults, before
        // removing the directory. The error_code overloads keep TearDown from throwing when
        // conf.ini or the directory is absent.
        std::filesystem::permissions(dir_ / "conf.ini", std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string write(const std::string& bytes)
    {
        const auto path = dir_ / "conf.ini";
        // Binary mode writes CR LF as given. The temporary stream is flushed and closed at the end
        // of the statement, before the path is returned to be read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Defaults: an empty image path and a shown button.
    static void expect_defaults(const Startup_Settings& s)
    {
        EXPECT_EQ(s.Image_Path, "");
        EXPECT_TRUE(s.snapshot_button_shown);
    }
    std::filesystem::path dir_;
};

TEST_F(Config_File, ReadsSettings)
{
    const auto s = tavik::read_config_file(write("# snapshots\r\nIMAGE_PATH = /tmp/Snaps/\r\nscreenshot=no"));
    EXPECT_EQ(s.Image_Path, "/tmp/Snaps/");
    EXPECT_FALSE(s.snapshot_button_shown);
}

// The three bytes are a UTF-8 byte order mark, which is skipped only at the very start of the
// file.
TEST_F(Config_File, ByteOrderMarkBeforeFirstKeyIsSkipped)
{
    EXPECT_FALSE(tavik::read_config_file(write("\xEF\xBB\xBFSCREENSHOT=NO\r\n")).snapshot_button_shown);
    // Only at the very start: the same bytes before a later key stay part of it.
    EXPECT_TRUE(tavik::read_config_file(write("\r\n\xEF\xBB\xBFSCREENSHOT=NO\r\n")).snapshot_button_shown);
}

// A missing file, an empty file, a directory and an empty path all give defaults rather than an
// error.
TEST_F(Config_File, MissingEmptyOrDirectoryGiveDefaults)
{
    expect_defaults(tavik::read_config_file((dir_ / "absent.ini").string()));
    expect_defaults(tavik::read_config_file(write("")));
    expect_defaults(tavik::read_config_file(dir_.string()));
    expect_defaults(tavik::read_config_file(""));
}

TEST_F(Config_File, DevicesAndPipesAreNotRead)
{
    // /dev/zero is a character device whose reading never ends; it is refused as not a regular
    // file.
    expect_defaults(tavik::read_config_file("/dev/zero"));
    // Opening a FIFO without a writer would wait forever.
    const auto fifo = (dir_ / "fifo.ini").string();
    // ASSERT stops the test if the FIFO cannot be made, so the reader is never called on a missing
    // path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expect_defaults(tavik::read_config_file(fifo));
}

// The regular-file check applies to the symlink's target, so a link to conf.ini is read.
TEST_F(Config_File, SymlinkToAFileIsFollowed)
{
    const auto target = write("SCREENSHOT=NO\r\n");
    const auto link = dir_ / "link.ini";
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(tavik::read_config_file(link.string()).snapshot_button_shown);
}

TEST_F(Config_File, UnreadableGivesDefaults)
{
    // Permission bits do not stop root from reading, so the test would prove nothing there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    const auto path = write("SCREENSHOT=NO\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    expect_defaults(tavik::read_config_file(path));
}

TEST_F(Config_File, SizeLimit)
{
    const std::string setting = "SCREENSHOT=NO\r\nIMAGE_PATH=/big/\r\n";
    // The settings take 15 + 18 = 33 bytes, and one comment line of '#' plus CR LF pads the file
    // to exactly kMaxConfigFileBytes; this needs a limit above 35 bytes. A file at the limit is
    // read in full.
    std::string at_limit = setting + std::string(tavik::kMaxConfigFileBytes - setting.size() - 2, '#') + "\r\n";
    ASSERT_EQ(at_limit.size(), tavik::kMaxConfigFileBytes);
    const auto s = tavik::read_config_file(write(at_limit));
    EXPECT_EQ(s.Image_Path, "/big/");
    EXPECT_FALSE(s.snapshot_button_shown);

    // One byte over the limit and the whole file is ignored, even the settings at its start.
    expect_defaults(tavik::read_config_file(write(at_limit + "#")));
}

// The user's file under $HOME/.config and the one beside the program, found through
// config_paths as the window finds them.
class Config_Files : public Config_File {
protected:
    // Creates the missing parent directories, then writes the bytes exactly as write does.
    std::string write_at(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string user_file() const { return (dir_ / "home/.config/tavik/conf.ini").string(); }
    std::string beside_file() const { return (dir_ / "bin/conf.ini").string(); }
    // Program directory dir_/bin, XDG unset, HOME dir_/home. The order user file then beside file
    // is checked before reading, and read_config_files applies them in that order, so the later
    // file wins key by key.
    Startup_Settings read_both() const
    {
        const std::string home = (dir_ / "home").string();
        const auto paths = tavik::config_paths((dir_ / "bin").string(), nullptr, home.c_str());
        EXPECT_EQ(paths, (std::vector<std::string>{user_file(), beside_file()}));
        return tavik::read_config_files(paths);
    }
};

// The file beside the program overrides only the keys it sets.
TEST_F(Config_Files, BesideTheProgramWinsKeyByKey)
{
    write_at(user_file(), "IMAGE_PATH=/user/\r\nSCREENSHOT=NO\r\n");
    write_at(beside_file(), "SCREENSHOT=YES\r\n");
    const auto s = read_both();
    EXPECT_EQ(s.Image_Path, "/user/"); // only the user's file sets it
    EXPECT_TRUE(s.snapshot_button_shown);

    // Rewriting truncates the file, so its SCREENSHOT=YES is gone and the user's NO shows through.
    write_at(beside_file(), "IMAGE_PATH=/beside/\r\n");
    const auto t = read_both();
    EXPECT_EQ(t.Image_Path, "/beside/");
    EXPECT_FALSE(t.snapshot_button_shown); // only the user's file sets it
}

TEST_F(Config_Files, EitherFileAlone)
{
    write_at(user_file(), "SCREENSHOT=NO\r\n");
    EXPECT_FALSE(read_both().snapshot_button_shown);

    // After each removal, the remaining file alone decides; with neither file present, the
    // defaults come back.
    std::filesystem::remove(user_file());
    write_at(beside_file(), "IMAGE_PATH=/beside/\r\n");
    const auto s = read_both();
    EXPECT_EQ(s.Image_Path, "/beside/");
    EXPECT_TRUE(s.snapshot_button_shown);

    std::filesystem::remove(beside_file());
    expect_defaults(read_both());
}

TEST_F(Config_Files, AnIgnoredFileBesideTheProgramKeepsTheUsersSettings)
{
    write_at(user_file(), "IMAGE_PATH=/user/\r\nSCREENSHOT=NO\r\n");
    // The setting line plus kMaxConfigFileBytes '#' bytes exceed the limit, so the beside file is
    // dropped whole, including its IMAGE_PATH line.
    write_at(beside_file(), "IMAGE_PATH=/beside/\r\n" + std::string(tavik::kMaxConfigFileBytes, '#'));
    const auto s = read_both();
    EXPECT_EQ(s.Image_Path, "/user/");
    EXPECT_FALSE(s.snapshot_button_shown);

    std::filesystem::remove(beside_file());
    // A directory named conf.ini is skipped the same way, leaving the user's path.
    std::filesystem::create_directories(beside_file()); // a directory named conf.ini
    EXPECT_EQ(read_both().Image_Path, "/user/");
}

} // namespace
