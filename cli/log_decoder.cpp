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

void LogDecoder::feed(std::string_view chunk, std::string& out)
{
    reader_.feed(chunk, [&](const InputLine& line) { take_line(line, out); });
}

void LogDecoder::end_of_input(std::string& out)
{
    reader_.finish([&](const InputLine& line) { take_line(line, out); });
}

void LogDecoder::input_broken_off()
{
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
