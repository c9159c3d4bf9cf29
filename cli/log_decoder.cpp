/*
 * Decodes on one thread. FrameLines splits the chunks into frame lines and calls take_frame for
 * each one, which decodes into one reused DecodedFrame and appends its record to the caller's
 * buffer.
 */
#include "log_decoder.h"

namespace tavik::cli {

LogDecoder::LogDecoder(OutputFormat format) : format_(format) {}

void LogDecoder::begin(std::string& out)
{
    if (format_ == OutputFormat::Csv)
        write_csv_header(out);
}

void LogDecoder::feed(std::string_view chunk, std::string& out)
{
    lines_.feed(chunk, [&](const FrameLine& line) { take_frame(line, out); });
}

void LogDecoder::end_of_input(std::string& out)
{
    lines_.end_of_input([&](const FrameLine& line) { take_frame(line, out); });
}

void LogDecoder::input_broken_off()
{
    lines_.input_broken_off();
}

void LogDecoder::take_frame(const FrameLine& line, std::string& out)
{
    // frame_ is overwritten for every line, so its record is written before the next line comes.
    decode_frame_line(line, frame_);
    write_record(format_, frame_, out);
}

std::string summary_text(std::uint64_t frames, std::uint64_t other_lines)
{
    std::string text = std::to_string(frames);
    // Only exactly one is singular: 0 reads "0 frames decoded".
    text += frames == 1 ? " frame decoded, " : " frames decoded, ";
    text += std::to_string(other_lines);
    text += other_lines == 1 ? " non-empty line was not a frame" : " non-empty lines were not frames";
    return text;
}

} // namespace tavik::cli
