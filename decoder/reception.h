#pragma once
// One frame as a station heard it: what a source produces, what the archive stores and
// what the live decoder prints beside the record. Plain data; sources never decode.

#include "field_readers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavik {

struct Reception {
    FrameBuffer frame;
    std::int64_t received_at_ms = 0; // UTC, milliseconds since the epoch
    std::string station;             // empty when unknown
    std::string source;              // file name or the live source's address, never a password
    std::optional<double> rssi;
    std::optional<double> snr;
    std::optional<double> frequency_error;
    std::string time_label;          // the line's own "HH:MM:SS" label, empty when none
};

} // namespace tavik
