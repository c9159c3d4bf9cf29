// The conf.ini reader over arbitrary text. Checked against a model of its rules, and
// for what any line-by-line reader must do: applying a text twice changes nothing more,
// and a text split in two anywhere between lines reads as its halves read in turn.

#include "ansi_text.h"
#include "config_file.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string>

using namespace tavik;

namespace {

bool operator==(const Startup_Settings& a, const Startup_Settings& b)
{
    return a.Image_Path == b.Image_Path && a.snapshot_button_shown == b.snapshot_button_shown
           && a.Archive_Location == b.Archive_Location;
}

std::string_view trim_spaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

void model_line(std::string_view line, Startup_Settings& settings)
{
    if (line.empty() || line[0] == '#')
        return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string key = upper_cased_1252(trim_spaces(line.substr(0, equals)));
    const std::string_view value = trim_spaces(line.substr(equals + 1));
    if (key == "IMAGE_PATH")
        settings.Image_Path = std::string(value);
    else if (key == "ARCHIVE")
        settings.Archive_Location = std::string(value);
    else if (key == "SCREENSHOT")
        settings.snapshot_button_shown = upper_cased_1252(value) == "YES";
}

// Lines end at CR LF, LF or a lone CR.
Startup_Settings model(std::string_view text, Startup_Settings settings)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        model_line(text.substr(start, i - start), settings);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        model_line(text.substr(start), settings);
    return settings;
}

Startup_Settings applied(std::string_view text, Startup_Settings settings = {})
{
    apply_config_text(text, settings);
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the text is cut in two; the rest is the file.
    const std::string_view text = tavik::fuzz::as_text(data + 1, size - 1);
    const Startup_Settings once = applied(text);

    FUZZ_CHECK(once == model(text, {}));
    FUZZ_CHECK(applied(text, once) == once);
    FUZZ_CHECK(trim_spaces(once.Image_Path) == once.Image_Path);
    FUZZ_CHECK(trim_spaces(once.Archive_Location) == once.Archive_Location);
    if (!once.Image_Path.empty())
        FUZZ_CHECK(text.find(once.Image_Path) != std::string_view::npos);
    if (!once.Archive_Location.empty())
        FUZZ_CHECK(text.find(once.Archive_Location) != std::string_view::npos);

    // Any start state: only keys the text sets change.
    Startup_Settings other;
    other.Image_Path = "/kept/";
    other.snapshot_button_shown = false;
    other.Archive_Location = "postgresql://kept/db";
    FUZZ_CHECK(applied(text, other) == model(text, other));

    const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    const std::string joined = std::string(text.substr(0, cut)) + "\n" + std::string(text.substr(cut));
    FUZZ_CHECK(applied(joined) == applied(text.substr(cut), applied(text.substr(0, cut))));
    return 0;
}
