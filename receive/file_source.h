#pragma once
// A log file a receiver program writes. Its frames take their own time labels, with the
// file's base name as their source, so that a log followed, read twice or stored by
// either road stores each reception once. With follow it is read from its end as it
// grows, and read anew from its start when it is truncated or replaced (log rotation);
// its first label is dated as it arrives, as a pipe's is. Without, it is read once from
// its start, dated as tavik-decode --archive dates a log (the file's modification time
// dates its last label): a log of last night read today is not last night's frames heard
// today. Either way its frame lines are those tavik-decode FILE takes from the same file.

#include "line_joiner.h"
#include "source.h"
#include "time_text.h"

#include <QFile>
#include <QTimer>

#include <functional>
#include <optional>

namespace tavik::receive {

// Why PATH is no log file to read here (a pipe, a terminal, a device: reading one would
// block), naming it; empty for a regular file, a folder or a path that is not there.
std::string not_a_log_file(const std::string& path);

class FileSource : public Source {
    Q_OBJECT
public:
    explicit FileSource(const SourceAddress& address, QObject* parent = nullptr);
    // Frames come from the event loop, never from inside start(); only a file without
    // follow that cannot be opened fails (and finishes) at once.
    void start() override;
    // Nothing is delivered after it, not even the rest of the piece being read. A followed
    // file says its labels that were no time of day here.
    void stop() override;
    // Read once: the date of the first label, in place of the one the file's modification
    // time gives. Before start().
    void date_labels(std::int64_t date_ms) { given_date_ms_ = date_ms; }
    // Followed: the clock a label's arrival is read from (tests move it).
    void use_clock(std::function<std::int64_t()> now) { now_ = std::move(now); }
    std::uint64_t skipped() const override;
    const LineJoinerCounts& counts() const { return joiner_.counts(); }
    // The labels so far that were no time of day (their frames took the time of the line
    // before). Said at the end of the file, or when a followed one is stopped.
    std::uint64_t unusable_labels() const
    {
        return unusable_before_ + (label_clock_ ? label_clock_->unusable_labels() : 0);
    }

    // How often a followed file is looked at.
    static constexpr int kPollMs = 50;
    // A long file is read in pieces of at most this much, or as much as takes kPieceMs,
    // with a turn of the event loop between them: a window keeps answering its keys and
    // a program sees its signals while a day's log is read.
    static constexpr qint64 kLargestPiece = 256 * 1024;
    static constexpr int kPieceMs = 4;

protected:
    void retry() override { start(); }

private:
    bool open_file(bool from_end);
    // Followed: the time of a frame line arriving now.
    std::int64_t followed_time(const std::string& label);
    // Followed: the next label is dated anew by its arrival (a file read anew from its
    // start, a long silence).
    void undate();
    // Reading once: the labels were all seen; the frames are read from the start.
    void labels_dated();
    void say_reading(const QString& how);
    void poll();
    // One piece; then the next in the next turn, or what comes at the end of the file.
    void read_piece();
    // True when the end of the file was reached.
    bool read_some();
    void remember_tail(std::string_view read);
    // The bytes before the position are no longer those read there.
    bool rewritten();

    QFile file_;
    QTimer poll_timer_;
    QTimer piece_timer_;
    LineJoiner joiner_;
    std::optional<archive::LabelClock> label_clock_; // the labels' clock
    std::uint64_t unusable_before_ = 0; // followed: counted by the clocks before it
    bool label_dated_ = false;          // followed: the clock is dated by a label's arrival
    std::int64_t label_arrived_ms_ = 0; // followed: when the last label came
    std::function<std::int64_t()> now_ = now_ms;
    // Reading once without a given date, a first pass over the labels, from date 0,
    // joined as the frames are: the modification time dates its last label.
    LineJoiner label_joiner_;
    std::optional<archive::LabelClock> labels_seen_;
    qint64 read_end_ = -1; // reading once after that pass: no further than it read
    std::optional<std::int64_t> given_date_ms_;
    unsigned long long inode_ = 0;
    std::int64_t date_ms_ = 0; // of the first label, reading once
    bool running_ = false;
    bool waited_ = false;  // a file that appeared after the start is read from its start
    bool rotated_ = false; // the rest of a replaced file is being read
    static constexpr std::size_t kTailBytes = 4096; // whole lines: frames differ in few bytes
    std::string tail_; // the last bytes read, up to kTailBytes
};

} // namespace tavik::receive
