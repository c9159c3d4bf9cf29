/*
 * Decodes one recognised frame line into a DecodedFrame and appends it as one JSON Lines or CSV
 * record; FrameLines supplies the lines, and the caller picks the format.
 */
#include "frame_lines.h"

#include "ansi_text.h"

namespace tavik::cli {

void decode_frame_line(const FrameLine& line, DecodedFrame& frame)
{
    frame.frame_number = line.frame_number;
    frame.line_number = line.line_number;
    frame.timestamped = line.recognised.form == LineForm::Timestamped;
    // Clearing matters because the same DecodedFrame may be reused: a bare line must not keep the
    // label of a timestamped line decoded before it.
    if (frame.timestamped)
        frame.record.Time_Label = upper_cased_1252(line.recognised.time_label);
    else
        frame.record.Time_Label.clear();
    frame_text_to_bytes(line.recognised.frame_text, frame.bytes);
    // A default DecoderSink, local to this call, takes whatever decode_frame reports.
    DecoderSink silent;
    decode_frame(frame.bytes, frame.record, silent);
}

void write_record(OutputFormat format, const DecodedFrame& frame, std::string& out)
{
    switch (format) {
    case OutputFormat::Jsonl:
        write_jsonl_record(frame, out);
        return;
    case OutputFormat::Csv:
        write_csv_record(frame, out);
        return;
    }
}

} // namespace tavik::cli
