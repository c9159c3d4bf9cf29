#include "log_decoder.h"

#include "ansi_text.h"
#include "input_parser.h"

namespace tavik::cli {

LogDecoder::LogDecoder(OutputFormat format) : format_(format) {}

void LogDecoder::begin(std::string& out)
{
    if (format_ == OutputFormat::Csv)
        write_csv_header(out);
}

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
} // namespace

void LogDecoder::feed(std::string_view chunk, std::string& out)
{
    feed_lines(skip_byte_order_mark(chunk, out), out);
}

void LogDecoder::feed_lines(std::string_view text, std::string& out)
{
    reader_.feed(text, [&](const InputLine& line) { take_line(line, out); });
}

// The mark may arrive a byte at a time (a pipe); what matched only in part is text.
std::string_view LogDecoder::skip_byte_order_mark(std::string_view chunk, std::string& out)
{
    while (mark_bytes_ < kDecided && !chunk.empty()) {
        if (chunk.front() != kByteOrderMark[mark_bytes_]) {
            feed_lines(kByteOrderMark.substr(0, mark_bytes_), out);
            mark_bytes_ = kDecided;
            return chunk;
        }
        ++mark_bytes_;
        chunk.remove_prefix(1);
    }
    return chunk;
}

void LogDecoder::end_of_input(std::string& out)
{
    if (mark_bytes_ < kDecided)
        feed_lines(kByteOrderMark.substr(0, mark_bytes_), out);
    mark_bytes_ = 0;
    reader_.finish([&](const InputLine& line) { take_line(line, out); });
}

void LogDecoder::input_broken_off()
{
    mark_bytes_ = 0;
    reader_.abandon();
}

void LogDecoder::take_line(const InputLine& line, std::string& out)
{
    if (line.length == 0)
        return;
    // A cut line is longer than any frame line, so only whole lines can be frames.
    const RecognisedLine recognised = line.whole() ? recognise_line(line.text) : RecognisedLine{};
    if (recognised.form == LineForm::None) {
        ++other_lines_;
        return;
    }

    ++frame_.frame_number;
    frame_.line_number = line.number;
    frame_.timestamped = recognised.form == LineForm::Timestamped;
    if (frame_.timestamped)
        frame_.record.Time_Label = upper_cased_1252(recognised.time_label);
    else
        frame_.record.Time_Label.clear();
    frame_text_to_bytes(recognised.frame_text, frame_.bytes);
    DecoderSink silent;
    decode_frame(frame_.bytes, frame_.record, silent);

    if (format_ == OutputFormat::Jsonl)
        write_jsonl_record(frame_, out);
    else
        write_csv_record(frame_, out);
}

std::string summary_text(std::uint64_t frames, std::uint64_t other_lines)
{
    std::string text = std::to_string(frames);
    text += frames == 1 ? " frame decoded, " : " frames decoded, ";
    text += std::to_string(other_lines);
    text += other_lines == 1 ? " non-empty line was not a frame" : " non-empty lines were not frames";
    return text;
}

} // namespace tavik::cli
