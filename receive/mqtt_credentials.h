#pragma once
// The MQTT credentials file an address names (?credentials=FILE): the user name on its
// first line, the password on its second. Lines end at CR LF, LF or a lone CR.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::receive {

struct MqttCredentials {
    std::string user;     // empty: none
    std::string password; // empty: none
};

// Larger files are no credentials file: refused rather than read on.
constexpr std::size_t kMaxCredentialsFileBytes = 64 * 1024;

// The credentials a file's text gives. Throws std::runtime_error, naming the file and
// never what it holds, when the first line is empty or either line holds a NUL byte
// (the client library takes them as C strings and would cut them short there).
MqttCredentials credentials_from_text(std::string_view text, const std::string& file_name);

// Reads a regular file of at most kMaxCredentialsFileBytes (a device or a pipe would
// never end); throws std::runtime_error as above, or when it cannot be read.
MqttCredentials read_credentials_file(const std::string& path);

} // namespace tavik::receive
