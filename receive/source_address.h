#pragma once
// The one way a live source is named, in the window and on the command line:
//   serial:/dev/ttyUSB0?baud=115200
//   kiss+tcp://host:port                      (port 8001 when left out)
//   mqtt://host:port/topic/filter             (port 1883; "+" and "#" as MQTT has them)
//   mqtt://host/topic?credentials=FILE        (user name and password in FILE)
//   file:PATH?follow                          (follow: read on from the end as it grows)
// A password never goes into an address: shown() could land in logs and the window.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::receive {

enum class SourceKind { Serial, KissTcp, Mqtt, File };

struct SourceAddress {
    SourceKind kind = SourceKind::File;
    std::string path;   // serial device or file
    int baud = 115200;  // serial
    std::string host;   // kiss+tcp, mqtt
    int port = 0;
    std::string topic;  // mqtt
    std::string user;   // mqtt, from the address's "user@" (never a password)
    std::string credentials_file; // mqtt
    bool follow = false;          // file

    // The address as shown to the user: the canonical form, without credentials.
    std::string shown() const;
};

struct AddressParse {
    std::optional<SourceAddress> address;
    std::string error; // why the text is no address, when it is not
};

// True when the text names a live source by one of the prefixes above, in any case (a
// scheme is case-insensitive), or is an address of another scheme ("kiss://host"), which
// parse_source_address refuses rather than anything taking it for a file name.
bool looks_like_source_address(std::string_view text);

AddressParse parse_source_address(std::string_view text);

// The text with any password in a "user:password@" part replaced by "***", for messages
// about an address that could not be read. The part runs to the text's last '@'.
std::string redacted_address(std::string_view text);

// Where the password of a "user:password" begins (after ':' or "%3A"); npos for none.
std::size_t password_start(std::string_view user_info);

} // namespace tavik::receive
