/*
 * Reads MQTT credentials: read_credentials_file checks and reads the file, and
 * credentials_from_text takes the user name from the first line and the password from the second.
 */
#include "mqtt_credentials.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tavik::receive {

namespace {

// The line at the start of text, and text moved past it and its end.
std::string_view take_line(std::string_view& text)
{
    // A missing line end makes the rest of the text the line; an empty text gives an empty line
    // and stays empty.
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        const std::string_view line = text;
        text = {};
        return line;
    }
    const std::string_view line = text.substr(0, end);
    // Only CR directly followed by LF is one line end; a lone CR or LF ends the line by itself.
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
    return line;
}

} // namespace

MqttCredentials credentials_from_text(std::string_view text, const std::string& file_name)
{
    MqttCredentials credentials;
    // Lines after the second are ignored; an empty or missing second line gives an empty password.
    credentials.user = std::string(take_line(text));
    credentials.password = std::string(take_line(text));
    if (credentials.user.empty())
        throw std::runtime_error("the MQTT credentials file " + file_name + " has no user name on its first line");
    if (credentials.user.find('\0') != std::string::npos || credentials.password.find('\0') != std::string::npos)
        throw std::runtime_error("the MQTT credentials file " + file_name + " holds a NUL byte");
    return credentials;
}

MqttCredentials read_credentials_file(const std::string& path)
{
    std::error_code error;
    // Checked before opening, so a device or pipe is refused without being opened or read.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error)
        throw std::runtime_error("cannot read the MQTT credentials file " + path + ": " + error.message());
    if (!std::filesystem::is_regular_file(status))
        throw std::runtime_error("cannot read the MQTT credentials file " + path + ": not a regular file");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read the MQTT credentials file " + path + ": " + std::strerror(errno));
    // One byte more than the limit is asked for, so a larger file shows in gcount without being
    // read to its end.
    std::string text(kMaxCredentialsFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading a short file stops at its end, which sets eof and fail but not bad, so only a real
    // read error is reported here.
    if (file.bad())
        throw std::runtime_error("cannot read the MQTT credentials file " + path + ": " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxCredentialsFileBytes)
        throw std::runtime_error("the MQTT credentials file " + path + " is larger than "
                                 + std::to_string(kMaxCredentialsFileBytes / 1024) + " KiB");
    return credentials_from_text(text, path);
}

} // namespace tavik::receive
