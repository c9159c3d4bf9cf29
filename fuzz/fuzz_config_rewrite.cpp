// One key of conf.ini set by the program, over arbitrary texts and values, checked with
// the settings reader: the value reads back as given, by this code and by the reader;
// the settings of every other key stay as they were; every line that does not set the
// key keeps its bytes and its line end; setting it again changes nothing. A value that
// could not read back is refused, and only such a value.
// First byte: the key; then the value up to the first NUL; the rest is the text.

#include "config_file.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace tavik;

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text)
{
    return text.substr(0, kMark.size()) == kMark ? text.substr(kMark.size()) : text;
}

Startup_Settings settings_of(std::string_view text)
{
    Startup_Settings settings;
    apply_config_text(without_mark(text), settings);
    return settings;
}

// Lines with their ends: CR LF, LF, or a lone CR.
std::vector<std::string_view> lines_with_ends(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(text.substr(start, i + 1 - start));
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Whether a line (with or without its end) sets the key, as the settings reader has it.
bool sets_key(std::string_view line, std::string_view key)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty() || line[0] == '#')
        return false;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (name.size() != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char a = name[i], b = key[i];
        if (a != b && !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b) && !(b >= 'A' && b <= 'Z' && b - 'A' + 'a' == a))
            return false;
    }
    return true;
}

std::vector<std::string_view> other_lines(std::string_view text, std::string_view key)
{
    std::vector<std::string_view> kept;
    for (std::string_view line : lines_with_ends(without_mark(text)))
        if (!sets_key(line, key))
            kept.push_back(line);
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const keys[] = {"RECEIVE_SOURCE", "IMAGE_PATH", "archive"};
    const std::string_view key = keys[data[0] % 3];
    const std::string_view rest = tavik::fuzz::as_text(data + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view value = nul == std::string_view::npos ? std::string_view() : rest.substr(0, nul);
    const std::string_view text = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

    // Reading: the same value the settings reader takes.
    const Startup_Settings before = settings_of(text);
    const std::optional<std::string> read = config_text_value(text, key);
    if (key == "IMAGE_PATH")
        FUZZ_CHECK(read.value_or("") == before.Image_Path);
    if (key == "archive")
        FUZZ_CHECK(read.value_or("") == before.Archive_Location);

    const std::optional<std::string> written = config_text_with_value(text, key, value);
    const bool readable = value.find_first_of("\r\n") == std::string_view::npos
                          && (value.empty() || (value.front() != ' ' && value.back() != ' '));
    FUZZ_CHECK(written.has_value() == readable);
    if (!written)
        return 0;

    FUZZ_CHECK(config_text_value(*written, key) == std::string(value));
    Startup_Settings expected = before;
    if (key == "IMAGE_PATH")
        expected.Image_Path = std::string(value);
    if (key == "archive")
        expected.Archive_Location = std::string(value);
    const Startup_Settings after = settings_of(*written);
    FUZZ_CHECK(after.Image_Path == expected.Image_Path);
    FUZZ_CHECK(after.Archive_Location == expected.Archive_Location);
    FUZZ_CHECK(after.snapshot_button_shown == expected.snapshot_button_shown);

    // Every other line as it was, in order; only a last line without an end may gain one.
    const std::vector<std::string_view> was = other_lines(text, key);
    const std::vector<std::string_view> now = other_lines(*written, key);
    FUZZ_CHECK(was.size() == now.size());
    for (std::size_t i = 0; i < was.size(); ++i) {
        if (was[i] == now[i])
            continue;
        FUZZ_CHECK(i + 1 == was.size() && now[i] == std::string(was[i]) + "\n");
    }
    FUZZ_CHECK((text.substr(0, kMark.size()) == kMark) == (written->substr(0, kMark.size()) == kMark));
    FUZZ_CHECK(config_text_with_value(*written, key, value) == written);
    return 0;
}
