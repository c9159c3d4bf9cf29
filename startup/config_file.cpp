#include "config_file.h"

#include "ansi_text.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace tavik {

namespace {

// Only spaces: a tab is part of the key or value it touches.
std::string_view trim_spaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void apply_line(std::string_view line, Startup_Settings& settings)
{
    if (line.empty() || line.front() == '#')
        return;

    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return;

    // Upper-casing in Windows-1252 maps each byte to one byte, so the '=' found in the
    // line as written stands at the same place in the upper-cased line.
    const std::string upper = upper_cased_1252(line);
    const std::string_view upper_view(upper);
    const std::string_view key = trim_spaces(upper_view.substr(0, equals));

    if (key == "IMAGE_PATH") {
        settings.Image_Path = std::string(trim_spaces(line.substr(equals + 1)));
    } else if (key == "ARCHIVE") {
        settings.Archive_Location = std::string(trim_spaces(line.substr(equals + 1)));
    } else if (key == "SCREENSHOT") {
        settings.snapshot_button_shown = trim_spaces(upper_view.substr(equals + 1)) == "YES";
    }
}

} // namespace

void apply_config_text(std::string_view text, Startup_Settings& settings)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            apply_line(text.substr(start), settings);
            return;
        }
        apply_line(text.substr(start, end - start), settings);
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

namespace {

bool same_ascii_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Calls take(line, end) for each line and its line end (empty for a last line without).
template <class Take>
void each_line(std::string_view text, Take&& take)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            take(text.substr(start), std::string_view());
            return;
        }
        const std::size_t after = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
        take(text.substr(start, end - start), text.substr(end, after - end));
        start = after;
    }
}

// The position of the '=' of a line that sets key, or npos.
std::size_t key_equals(std::string_view line, std::string_view key)
{
    if (line.empty() || line.front() == '#')
        return std::string_view::npos;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !same_ascii_key(trim_spaces(line.substr(0, equals)), key))
        return std::string_view::npos;
    return equals;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

std::optional<std::string> config_text_value(std::string_view text, std::string_view key)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::optional<std::string> value;
    each_line(text, [&](std::string_view line, std::string_view) {
        if (const std::size_t equals = key_equals(line, key); equals != std::string_view::npos)
            value = std::string(trim_spaces(line.substr(equals + 1)));
    });
    return value;
}

std::optional<std::string> config_text_with_value(std::string_view text, std::string_view key, std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos || trim_spaces(value).size() != value.size())
        return std::nullopt;
    const std::string line_set = std::string(key) + "=" + std::string(value);
    std::string result;
    result.reserve(text.size() + line_set.size() + 1);
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        result += kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    bool found = false;
    each_line(text, [&](std::string_view line, std::string_view end) {
        if (key_equals(line, key) != std::string_view::npos) {
            result += line_set;
            found = true;
        } else {
            result += line;
        }
        result += end;
    });
    if (!found) {
        if (!text.empty() && text.back() != '\n' && text.back() != '\r')
            result += '\n';
        result += line_set + "\n";
    }
    return result;
}

Startup_Settings read_config_file(const std::string& path)
{
    Startup_Settings settings;
    apply_config_file(path, settings);
    return settings;
}

void apply_config_file(const std::string& path, Startup_Settings& settings)
{
    try {
        // A FIFO or device named conf.ini would block or never end: only a regular
        // file is read.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error) || error)
            return;

        std::ifstream file(path, std::ios::binary);
        if (!file)
            return;

        // Read in chunks up to one byte past the limit, so that a small file costs a small
        // buffer at start-up; the size on disk is not trusted (it can change, or read as 0
        // for /proc files).
        std::string text;
        char chunk[4096];
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(file.gcount()));
            if (text.size() > kMaxConfigFileBytes)
                return;
        }
        if (file.bad())
            return;

        // Editors that save UTF-8 may put a byte order mark first; it would otherwise
        // stick to the first key and make it match nothing.
        std::string_view body(text);
        if (body.substr(0, 3) == "\xEF\xBB\xBF")
            body.remove_prefix(3);
        // Applied to a copy, so that a failure half-way leaves settings untouched.
        Startup_Settings applied = settings;
        apply_config_text(body, applied);
        settings = std::move(applied);
    } catch (const std::exception&) {
        // Out of memory or a stream failure: the file counts as unreadable.
    }
}

Startup_Settings read_config_files(const std::vector<std::string>& paths)
{
    Startup_Settings settings;
    for (const std::string& path : paths)
        apply_config_file(path, settings);
    return settings;
}

std::string config_path_in(std::string_view executable_dir)
{
    std::string path(executable_dir);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += "conf.ini";
    return path;
}

namespace {

// Relative values are ignored, as the XDG base directory rules ask: they would depend on
// the directory the program was started from.
bool usable_directory(const char* value)
{
    return value != nullptr && value[0] == '/';
}

std::string joined(std::string directory, std::string_view rest)
{
    if (directory.back() != '/')
        directory += '/';
    directory += rest;
    return directory;
}

} // namespace

std::vector<std::string> config_paths(std::string_view executable_dir, const char* xdg_config_home,
                                      const char* home)
{
    std::vector<std::string> paths;
    if (usable_directory(xdg_config_home))
        paths.push_back(joined(xdg_config_home, "tavik/conf.ini"));
    else if (usable_directory(home))
        paths.push_back(joined(home, ".config/tavik/conf.ini"));

    std::string beside = config_path_in(executable_dir);
    // A program run from the user's own config folder reads its file once.
    if (paths.empty() || paths.front() != beside)
        paths.push_back(std::move(beside));
    return paths;
}

} // namespace tavik
