#pragma once
// conf.ini: the optional settings files, the user's and the one beside the executable.
// Plain standard C++, no Qt, so the rules can be tested as pure functions from text to
// settings and from the environment to paths.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The same, applied on top of settings key by key; a file that read_config_file ignores
// leaves settings as they are.
void apply_config_file(const std::string& path, Startup_Settings& settings);

// The defaults with each file applied in turn, so a key of a later file wins.
Startup_Settings read_config_files(const std::vector<std::string>& paths);

// One key of a configuration text, by the reader's rules: lines end at CR LF, LF or a lone
// CR, a '#' line is a comment, the key is what stands before the first '=' with spaces
// trimmed, its letter case ignored (the key is ASCII), and a later line wins. The value
// with spaces trimmed; nullopt when no line sets the key.
std::optional<std::string> config_text_value(std::string_view text, std::string_view key);

// The text with every line of the key set to "KEY=value" (its line end kept), or one such
// line and LF added at the end; every other byte stays as it was. nullopt when the value
// would not read back as given: a line break in it, or a space at either end.
std::optional<std::string> config_text_with_value(std::string_view text, std::string_view key, std::string_view value);

// Files above this size are no configuration file anyone wrote; they are ignored whole.
constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// Config_Path: the executable's directory, one '/', and "conf.ini".
std::string config_path_in(std::string_view executable_dir);

// The conf.ini files to apply, in order, a later file's keys winning: the user's
// $XDG_CONFIG_HOME/tavik/conf.ini (or $HOME/.config/tavik/conf.ini when XDG_CONFIG_HOME
// is unset, empty or relative; none when HOME is too), then the one beside the
// executable. nullptr stands for an unset variable.
std::vector<std::string> config_paths(std::string_view executable_dir, const char* xdg_config_home,
                                      const char* home);

} // namespace tavik
