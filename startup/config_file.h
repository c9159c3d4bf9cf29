#pragma once
// conf.ini: the optional settings file beside the executable. Plain standard C++, no Qt,
// so the rules can be tested as a pure function from text to settings.

#include <string>
#include <string_view>

namespace tavik {

struct Startup_Settings {
    // Prefix of snapshot file names, exactly as written in the file (letter case kept:
    // paths on this system are case-sensitive). Empty: the current working directory.
    std::string Image_Path;
    bool snapshot_button_shown = true;
    // ARCHIVE=: the archive File > Add to archive writes to, a SQLite file or a
    // postgresql:// URL, letter case kept. Empty: the default archive.
    std::string Archive_Location;
};

// Applies the lines of a configuration text, in order, on top of settings. Lines end at
// CR LF, LF or a lone CR; the last line counts whether or not it has a line end.
void apply_config_text(std::string_view text, Startup_Settings& settings);

// The settings a file gives, or the defaults when it is missing, empty, not a regular
// file, unreadable, or larger than kMaxConfigFileBytes. A UTF-8 byte order mark at the
// start of the file is skipped. Never throws, never waits on a pipe or device.
Startup_Settings read_config_file(const std::string& path);

// Files above this size are no configuration file anyone wrote; they are ignored whole.
constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// Config_Path: the executable's directory, one '/', and "conf.ini".
std::string config_path_in(std::string_view executable_dir);

} // namespace tavik
