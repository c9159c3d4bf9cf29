// The MQTT credentials file's text. Only std::runtime_error is thrown, its message naming
// the file and nothing of what it holds; refused exactly when the first line is empty or
// a NUL byte is in the first two lines; otherwise the user and the password are those
// lines, and written back with any line end they read the same.

#include "fuzz_support.h"
#include "mqtt_credentials.h"

#include <cstdint>
#include <stdexcept>
#include <string>

using namespace tavik::receive;

namespace {

// The first two lines, written apart from the reader: CR LF, LF or a lone CR ends one.
std::pair<std::string_view, std::string_view> first_two_lines(std::string_view text)
{
    std::string_view lines[2];
    for (std::string_view& line : lines) {
        std::size_t i = 0;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        line = text.substr(0, i);
        if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        text = text.substr(std::min(i + 1, text.size()));
    }
    return {lines[0], lines[1]};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavik::fuzz::as_text(data, size);
    const auto [user, password] = first_two_lines(text);
    const bool refused = user.empty() || user.find('\0') != std::string_view::npos
                         || password.find('\0') != std::string_view::npos;
    MqttCredentials got;
    try {
        got = credentials_from_text(text, "F");
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(refused);
        const std::string what = e.what();
        FUZZ_CHECK(what == "the MQTT credentials file F has no user name on its first line"
                   || what == "the MQTT credentials file F holds a NUL byte");
        return 0;
    }
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(got.user == user && got.password == password);
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const MqttCredentials again = credentials_from_text(got.user + end + got.password + end + "more", "F");
        FUZZ_CHECK(again.user == got.user && again.password == got.password);
    }
    return 0;
}
