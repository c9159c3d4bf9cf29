// Writes the tavik-decode(1) man page: the hand-written page with its list of parameters
// filled in from Parameter_Table, so that the page never restates the table.
//   tavik-man-page TEMPLATE OUTPUT VERSION
#include "telemetry.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The line to replace is a roff comment line; main looks for it with its newline and replaces
// both, so no blank line is left where the list goes in.
const char* const kPlaceholder = ".\\\" @PARAMETERS@";

// Text for a roff line: backslashes escaped, hyphens kept as hyphens, a leading dot or
// quote made harmless, bytes above ASCII written as the Latin-1 characters they are.
std::string roff_text(const std::string& text)
{
    // A text line beginning with a dot or an apostrophe would be read by roff as a request; the
    // zero-width \& in front keeps it text.
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\''))
        out += "\\&";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c >= 0x80) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\[u%04X]", c);
            out += escape;
        } else
            out += ch;
    }
    return out;
}

// The text is already roff, with its hyphen escaped, so it is written without roff_text; None
// gives null, which the list writes as "always 0".
const char* reader_text(tavik::Reader reader)
{
    switch (reader) {
    case tavik::Reader::U8: return "unsigned 8\\-bit";
    case tavik::Reader::S8: return "signed 8\\-bit";
    case tavik::Reader::U16LE: return "unsigned 16\\-bit";
    case tavik::Reader::S16LE: return "signed 16\\-bit";
    case tavik::Reader::U32LE: return "unsigned 32\\-bit";
    case tavik::Reader::S32LE: return "signed 32\\-bit";
    case tavik::Reader::None: break;
    }
    return nullptr;
}

// Each parameter becomes one .TP entry: a bold quoted heading kept from hyphenation by \%, then
// its bytes, for example first 4 and last 5 giving "bytes 4\(en5", its reader and its unit.
std::string parameter_list()
{
    std::ostringstream roff;
    for (const tavik::Parameter& p : tavik::Parameter_Table) {
        std::string heading = p.caption;
        if (p.unit[0] != '\0')
            heading += std::string(" [") + p.unit + "]";
        roff << ".TP\n.B \"\\%" << roff_text(heading) << "\"\n";
        if (p.first == p.last)
            roff << "byte " << p.first;
        else
            roff << "bytes " << p.first << "\\(en" << p.last;
        if (const char* reader = reader_text(p.reader))
            roff << ", " << reader;
        else
            roff << ", always 0";
        if (p.unit[0] != '\0')
            roff << "; unit " << roff_text(p.unit);
        roff << ".";
        // Only a parameter with a raw member gets the second line naming its raw name.
        if (p.raw_member != nullptr)
            roff << "\n\\fIraw\\fR: the CSV column holds the bytes in hexadecimal, as does \\fBraw\\fR member \\fB\\%"
                 << roff_text(p.raw_name) << "\\fR.";
        roff << "\n";
    }
    return roff.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavik-man-page TEMPLATE OUTPUT VERSION\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened leaves the stream failed, so a missing template is caught here.
    if (!in) {
        std::fprintf(stderr, "tavik-man-page: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string page = text.str();

    const auto at = page.find(std::string(kPlaceholder) + "\n");
    if (at == std::string::npos) {
        std::fprintf(stderr, "tavik-man-page: %s has no line %s\n", argv[1], kPlaceholder);
        return 1;
    }
    page.replace(at, std::string(kPlaceholder).size() + 1, parameter_list());
    // Every @VERSION@ is replaced; 9 is the length of that marker.
    for (std::size_t v; (v = page.find("@VERSION@")) != std::string::npos;)
        page.replace(v, 9, argv[3]);

    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    // Closing first makes a failure while flushing show in the stream's state before it is
    // checked.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tavik-man-page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
