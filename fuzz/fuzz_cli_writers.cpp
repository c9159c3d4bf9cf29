// The command-line decoder's line reader and writers over arbitrary bytes, fed whole and
// in chunks of varying size. The output must not depend on the chunks, every JSON line
// must parse, the CSV must keep to RFC 4180 with one field count throughout, both must
// be UTF-8, and the frames found must be the frame lines of the input.

#include "fuzz_support.h"
#include "input_parser.h"
#include "log_decoder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using namespace tavik;
using namespace tavik::cli;

namespace {

// Lines as the tool reads them: CR LF, LF and a lone CR each end one.
std::vector<std::string_view> tool_lines(std::string_view text)
{
    // Unlike for_each_crlf_line, LF and a lone CR also end a line, so "x\r\ny\rz" gives x, y, z
    // and "a\n\nb" gives a, an empty line, b.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // A CR directly followed by LF is one terminator, so CR LF yields no extra empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Trailing text without a terminator still forms a last line; a text ending in a terminator
    // gets no empty last line, and an empty text gives no lines.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A chunk_seed of 0 feeds the whole input in one call; any other seed cuts it into chunks. frames
// and others, when given, receive the decoder's counts.
std::string decode(OutputFormat format, std::string_view input, std::uint32_t chunk_seed,
                   std::uint64_t* frames = nullptr, std::uint64_t* others = nullptr)
{
    LogDecoder decoder(format);
    std::string out;
    decoder.begin(out);
    if (chunk_seed == 0) {
        decoder.feed(input, out);
    } else {
        // The shifts 13, 17, 5 form a xorshift step; a chunk of length 0 feeds an empty piece and
        // leaves at unchanged, and the next step draws a new length.
        std::uint32_t x = chunk_seed;
        std::size_t at = 0;
        while (at < input.size()) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Mostly short chunks, some empty, now and then a long one.
            std::size_t length = (x & 0x100) ? (x % 400) : (x % 5);
            // The last chunk is cut to what remains.
            if (length > input.size() - at)
                length = input.size() - at;
            decoder.feed(input.substr(at, length), out);
            at += length;
        }
    }
    // Flushes a final line that has no terminator.
    decoder.end_of_input(out);
    if (frames)
        *frames = decoder.frames_decoded();
    if (others)
        *others = decoder.other_lines();
    return out;
}

// Lead bytes C0, C1 and F5..FF are refused outright; the checks after decoding reject overlong
// forms, for example E0 80 80 decoding to 0, surrogates and code points above 10FFFF.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the text; with two
        // bytes, i = 0 and extra = 1, 1 < 2 passes.
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3F);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// RFC 4180: records end in CR LF; a field is either quoted (inner quotes doubled) or
// holds no quote, comma, CR or LF. Gives the field count of each record, or false.
bool parse_csv(std::string_view s, std::vector<std::size_t>& field_counts)
{
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t fields = 0;
        for (;;) {
            // Inside quotes a doubled quote is a literal and a single quote ends the field.
            if (i < s.size() && s[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= s.size())
                        return false;
                    if (s[i] == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') {
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    ++i;
                }
            } else {
                while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
                    if (s[i] == '"')
                        return false;
                    ++i;
                }
            }
            // An empty field still counts, so "a,,b\r\n" gives three fields.
            ++fields;
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            // Each record, the last one included, must end in CR LF; a bare LF or the end of the
            // text after a field fails, and an empty text parses as no records.
            if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') {
                i += 2;
                break;
            }
            return false;
        }
        field_counts.push_back(fields);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte is needed for the seed.
    if (size < 1)
        return 0;
    // The first byte picks the chunk sizes; the rest is the log.
    const std::uint32_t seed = 0x9E3779B9u ^ (static_cast<std::uint32_t>(data[0]) * 0x01000193u);
    const std::string_view input = tavik::fuzz::as_text(data + 1, size - 1);

    std::vector<std::uint64_t> frame_line_numbers;
    std::uint64_t expected_others = 0;
    // Expected frames are the recognised lines' 1-based numbers; other non-empty lines count as
    // others, and empty lines count as neither.
    const std::vector<std::string_view> lines = tool_lines(input);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (recognise_line(lines[n]).form != LineForm::None)
            frame_line_numbers.push_back(n + 1);
        else if (!lines[n].empty())
            ++expected_others;
    }

    // JSON Lines.
    std::uint64_t frames = 0;
    std::uint64_t others = 0;
    const std::string jsonl = decode(OutputFormat::Jsonl, input, 0, &frames, &others);
    // Decoding in chunks must give the same bytes as decoding the whole input at once.
    FUZZ_CHECK(decode(OutputFormat::Jsonl, input, seed) == jsonl);
    FUZZ_CHECK(frames == frame_line_numbers.size());
    FUZZ_CHECK(others == expected_others);
    // Output ending in '\n' is what lets the split below find a terminator for each line.
    FUZZ_CHECK(jsonl.empty() || jsonl.back() == '\n');
    FUZZ_CHECK(valid_utf8(jsonl));
    std::size_t start = 0;
    std::uint64_t k = 0;
    while (start < jsonl.size()) {
        const std::size_t end = jsonl.find('\n', start);
        const std::string_view line(jsonl.data() + start, end - start);
        nlohmann::json object;
        try {
            object = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception& e) {
            std::fprintf(stderr, "invalid JSON line %llu: %s\n", static_cast<unsigned long long>(k + 1), e.what());
            // The negated string literal is always false, so this check always fails once the bad
            // line has been printed.
            FUZZ_CHECK(!"every output line is valid JSON");
        }
        // Checked before frame_line_numbers[k] is read, so surplus output lines fail instead of
        // indexing past the end.
        FUZZ_CHECK(k < frame_line_numbers.size());
        FUZZ_CHECK(object.is_object());
        FUZZ_CHECK(object.at("frame") == k + 1);
        FUZZ_CHECK(object.at("line") == frame_line_numbers[k]);
        FUZZ_CHECK(object.at("values").size() == static_cast<std::size_t>(kParameterCount));
        // Two hex digits per byte: 286 characters for the 143-byte frame and 48 for the 24-byte
        // text field.
        FUZZ_CHECK(object.at("frame_hex").get<std::string>().size() == kFrameTextLength);
        FUZZ_CHECK(object.at("text_field_hex").get<std::string>().size() == 2u * kTextFieldLength);
        ++k;
        start = end + 1;
    }
    FUZZ_CHECK(k == frame_line_numbers.size());

    // CSV.
    const std::string csv = decode(OutputFormat::Csv, input, 0);
    FUZZ_CHECK(decode(OutputFormat::Csv, input, seed) == csv);
    FUZZ_CHECK(valid_utf8(csv));
    std::vector<std::size_t> field_counts;
    FUZZ_CHECK(parse_csv(csv, field_counts));
    // One header record plus one per frame, each with the header's field count.
    FUZZ_CHECK(field_counts.size() == frame_line_numbers.size() + 1);
    for (std::size_t fields : field_counts)
        FUZZ_CHECK(fields == field_counts.front());
    return 0;
}
