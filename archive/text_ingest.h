#pragma once
// Stores the frames of a pasted text (the window's input box) in an archive: the work of
// File > Add to archive, run on a thread of its own with a connection of its own.

#include "reception.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavik::archive {

class ConnectionInterrupter;

struct TextIngestOutcome {
    std::uint64_t frames = 0;          // frame lines of the text
    std::uint64_t unusable_labels = 0; // labels that were no time of day
    std::uint64_t new_frames = 0, new_receptions = 0; // committed
    std::uint64_t already_stored = 0;  // frame lines left out as stored already
    bool stopped = false;              // told to stop before all were stored
    std::string error;                 // empty unless the archive failed; for the user
};

// How far through the frames the writer is, 0..100; now and then, never for every frame.
using IngestProgress = std::function<void(int percent)>;
// True for a reception of the text that is not to be stored (called on the add's thread).
using AlreadyStored = std::function<bool(const Reception& reception)>;

// Every frame line of text (lines joined by CR LF, Windows-1252) as a reception from
// source, dated from date_ms as a log is, into the archive at location, created when
// missing. Whole transactions only: when stop is set it ends after the transaction under
// way, leaving what was queued behind it; storing the text again completes it.
// A text without frames leaves the archive untouched (not even created). A transaction
// that waits on a silent server is cut off through interrupter, and is not stored.
// The frame lines already_stored picks are left out (dated all the same: they still date
// the lines after them), and so is the archive when they are all.
TextIngestOutcome ingest_text(const std::string& location, std::string_view text, std::int64_t date_ms,
                              const std::string& source, const std::atomic<bool>& stop,
                              const IngestProgress& progress = {},
                              std::shared_ptr<ConnectionInterrupter> interrupter = nullptr,
                              const AlreadyStored& already_stored = {});

} // namespace tavik::archive
