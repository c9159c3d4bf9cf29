/*
 * Turns archive frames into export records and writes them from a worker thread.
 * write_export_record decodes each stored frame again and appends received_at, station and the
 * reception count to the record tavik-decode would write. ExportWriter keeps two batches: the
 * calling thread fills filling_ through add, hand_over waits until the worker is idle and swaps
 * filling_ with writing_, and the worker formats writing_ into text and passes it to write_. A
 * failure on the worker is stored and rethrown on the calling thread by the next hand_over or
 * finish.
 */
#include "archive_records.h"

#include "ansi_text.h"
#include "time_text.h"

#include <charconv>

namespace tavik::cli {

namespace {

void append_number(std::int64_t value, std::string& out)
{
    // 24 bytes hold any int64 in decimal, which takes at most 20 characters with its sign; the ptr
    // from to_chars marks the end of the digits.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

} // namespace

void write_export_header(OutputFormat format, std::string& out)
{
    if (format != OutputFormat::Csv)
        return;
    write_csv_header(out);
    out.resize(out.size() - 2); // its CR LF
    out += ",received_at,station,receptions\r\n";
}

void write_export_record(OutputFormat format, const archive::ExportedFrame& frame, std::uint64_t ordinal,
                         DecodedFrame& decoded, std::string& out)
{
    decoded.frame_number = static_cast<std::uint64_t>(frame.frame_id);
    decoded.line_number = ordinal;
    decoded.timestamped = !frame.time_label.empty();
    decoded.record.Time_Label = frame.time_label;
    decoded.bytes = frame.frame;
    DecoderSink silent;
    // The stored bytes are decoded afresh into the reused record, and the silent sink keeps
    // decoder messages out of the export.
    decode_frame(decoded.bytes, decoded.record, silent);

    const std::string received_at = archive::format_utc_ms(frame.received_at_ms);
    if (format == OutputFormat::Jsonl) {
        write_jsonl_record(decoded, out);
        out.resize(out.size() - 2); // its closing brace and LF
        out += ",\"received_at\":\"";
        out += received_at;
        out += "\",\"station\":";
        // Unknown, as in a live record.
        if (frame.station.empty())
            out += "null";
        else
            append_json_utf8_string(frame.station, out);
        out += ",\"receptions\":";
        append_number(frame.receptions, out);
        out += "}\n";
    } else {
        write_csv_record(decoded, out);
        out.resize(out.size() - 2);
        out += ',';
        out += received_at;
        out += ',';
        append_csv_utf8_field(frame.station, out);
        out += ',';
        append_number(frame.receptions, out);
        out += "\r\n";
    }
}

ExportWriter::ExportWriter(OutputFormat format, Write write) : format_(format), write_(std::move(write))
{
    // Both batches get kBatch frames up front, so add can swap into them without growing a vector.
    filling_.frames.resize(kBatch);
    writing_.frames.resize(kBatch);
    worker_ = std::thread([this] { work(); });
}

ExportWriter::~ExportWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once this is set, the worker returns at its next wake-up without writing a batch it has
        // not started, so finish must run before destruction for every record to appear.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ExportWriter::begin()
{
    std::string header;
    write_export_header(format_, header);
    if (!header.empty())
        write_(header);
}

void ExportWriter::add(archive::ExportedFrame& frame)
{
    if (filling_.count == 0)
        filling_.first_ordinal = ordinal_ + 1;
    ++ordinal_;
    std::swap(filling_.frames[filling_.count++], frame);
    if (filling_.count == kBatch)
        hand_over();
}

void ExportWriter::finish()
{
    if (filling_.count > 0)
        hand_over();
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
}

void ExportWriter::wait_idle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [this] { return !busy_ || failure_; });
    // failure_ is never cleared, so after one failed write every later hand_over or finish throws
    // the same exception again.
    if (failure_)
        std::rethrow_exception(failure_);
}

void ExportWriter::hand_over()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_idle(lock);
        std::swap(filling_, writing_);
        busy_ = true;
    }
    changed_.notify_all();
    // filling_ now holds the batch the worker just wrote; its frames stay as swap partners for
    // add, and only the count is reset.
    filling_.count = 0;
}

void ExportWriter::work()
{
    DecodedFrame decoded;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || busy_; });
            if (stopping_)
                return;
        }
        // The calling thread touches writing_ only once busy_ is false again.
        try {
            writing_.text.clear();
            for (std::size_t i = 0; i < writing_.count; ++i)
                write_export_record(format_, writing_.frames[i], writing_.first_ordinal + i, decoded, writing_.text);
            write_(writing_.text);
        } catch (const std::exception&) {
            // Thrown again on the calling thread, as is.
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace tavik::cli
