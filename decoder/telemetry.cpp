/*
 * Decodes one frame into a record. decode_frame reads every parameter of Parameter_Table from its
 * 1-based frame positions with the table's reader, keeps each value as a double in record.Values,
 * copies the text field and fills the hex text of each parameter that names a raw member.
 * Decode_Packet takes its record from the store slot named by Frame_Count. RecordStore::slot turns
 * any number outside 1..100 into a Step_Failure, which skip_on_failure lets a caller pass over.
 * grid_text and value_text turn a decoded record back into what a grid box shows.
 */
#include "telemetry.h"

#include "hex_digits.h"
#include "step_failure.h"

#include <charconv>
#include <cmath>

namespace tavik {

namespace {
using R = Tlm_Record;
} // namespace

// clang-format off
const std::array<Parameter, kParameterCount> Parameter_Table = {{
    {"Frame Number",        "",    20,  21,  Reader::U16LE, nullptr, ""},
    {"Frame Time",          "",    22,  25,  Reader::U32LE, nullptr, ""},
    {"Number Active",       "",    50,  50,  Reader::U8,    nullptr, ""},
    {"Restart Counter",     "",    51,  54,  Reader::U32LE, nullptr, ""},
    {"Mode Active",         "",    55,  55,  Reader::U8,    nullptr, ""},
    {"TX Power",            "",    56,  56,  Reader::S8,    nullptr, ""},
    {"BRK Temp",            "C",   57,  57,  Reader::S8,    nullptr, ""},
    {"BRK Module State",    "",    58,  59,  Reader::U16LE, &R::Raw_BRK_Module_State, "Raw_BRK_Module_State"},
    {"Volt Offset Amplf",   "",    60,  61,  Reader::U16LE, nullptr, ""},
    {"Packet RSSI",         "",    62,  62,  Reader::S8,    nullptr, ""},
    {"Packet SNR Act",      "",    63,  63,  Reader::S8,    nullptr, ""},
    {"Archive Rec Pointer", "",    64,  65,  Reader::U16LE, nullptr, ""},
    {"Packet SNR Inact",    "",    66,  66,  Reader::S8,    nullptr, ""},
    {"MS Module State",     "",    67,  68,  Reader::U16LE, &R::Raw_MS_Module_State, "Raw_MS_Module_State"},
    {"MS Payload State",    "",    69,  70,  Reader::U16LE, &R::Raw_MS_Payload_State, "Raw_MS_Payload_State"},
    {"MS Temp",             "C",   71,  71,  Reader::S8,    nullptr, ""},
    {"PL Power State",      "",    72,  72,  Reader::S8,    nullptr, ""},
    {"GLONASS Altitude",    "",    73,  76,  Reader::S32LE, nullptr, ""},
    {"GLONASS Latitude",    "",    77,  80,  Reader::S32LE, nullptr, ""},
    {"GLONASS Longitude",   "",    81,  84,  Reader::S32LE, nullptr, ""},
    {"GLONASS DateTime",    "",    85,  88,  Reader::U32LE, nullptr, ""},
    {"Magnetic Induction",  "",    89,  90,  Reader::U16LE, nullptr, ""},
    {"Ang Velocity Vect",   "",    91,  96,  Reader::None,  &R::Raw_Ang_Velocity_Vect, "Raw_Ang_Velocity_Vect"},
    {"Angle Prio 1",        "",    97,  98,  Reader::U16LE, nullptr, ""},
    {"Angle Prio 2",        "",    99,  100, Reader::U16LE, nullptr, ""},
    {"SOP Med Temp 1",      "C",   101, 101, Reader::S8,    nullptr, ""},
    {"SOP Med Temp 6",      "C",   102, 102, Reader::S8,    nullptr, ""},
    {"SOP Board Temp",      "C",   103, 103, Reader::S8,    nullptr, ""},
    {"SOP State",           "",    104, 105, Reader::U16LE, &R::Raw_SOP_State, "Raw_SOP_State"},
    {"SOP State Dsg",       "",    106, 111, Reader::None,  &R::Raw_SOP_State_Dsg, "Raw_SOP_State_Dsg"},
    {"SOP Orientation",     "",    112, 112, Reader::U8,    nullptr, ""},
    {"Panel X+ Temp",       "C",   113, 113, Reader::S8,    nullptr, ""},
    {"Panel X- Temp",       "C",   114, 114, Reader::S8,    nullptr, ""},
    {"Solar Panel State",   "",    115, 119, Reader::None,  &R::Raw_Solar_Panel_State, "Raw_Solar_Panel_State"},
    {"Charge Level",        "mAh", 120, 121, Reader::U16LE, nullptr, ""},
    {"Battery State",       "",    122, 124, Reader::None,  &R::Raw_Battery_State, "Raw_Battery_State"},
    {"Charging Keys State", "",    125, 126, Reader::U16LE, &R::Raw_Charging_Keys_State, "Raw_Charging_Keys_State"},
    {"Power Line State",    "",    127, 127, Reader::U8,    nullptr, ""},
    {"Tot Charging Pwr",    "mW",  128, 129, Reader::S16LE, nullptr, ""},
    {"Tot Generated Pwr",   "mW",  130, 131, Reader::U16LE, nullptr, ""},
    {"Tot Pwr Load",        "mW",  132, 133, Reader::U16LE, nullptr, ""},
    {"SES PMM Temp",        "C",   134, 134, Reader::S8,    nullptr, ""},
    {"SES PAM Temp",        "C",   135, 135, Reader::S8,    nullptr, ""},
    {"SES PDM Temp",        "C",   136, 136, Reader::S8,    nullptr, ""},
    {"Battery Volt",        "mV",  140, 141, Reader::U16LE, nullptr, ""},
}};
// clang-format on

Tlm_Record& RecordStore::slot(std::int64_t n)
{
    // Slot n lives at index n - 1: slot 1 is slots_[0] and slot 100 is slots_[99], while 0,
    // negative counts and 101 throw instead of indexing.
    if (!holds(n))
        throw Step_Failure("no such record slot");
    return slots_[static_cast<std::size_t>(n - 1)];
}

const Tlm_Record& RecordStore::slot(std::int64_t n) const
{
    if (!holds(n))
        throw Step_Failure("no such record slot");
    return slots_[static_cast<std::size_t>(n - 1)];
}

double read_parameter(const FrameBuffer& frame, const Parameter& parameter)
{
    // Table positions run only up to 141, so narrowing to 16 bits for the Get_ readers loses
    // nothing.
    const auto p = static_cast<std::int16_t>(parameter.first);
    switch (parameter.reader) {
    case Reader::U8: return Get_U8(frame, p);
    case Reader::S8: return Get_S8(frame, p);
    case Reader::U16LE: return Get_U16LE(frame, p);
    case Reader::S16LE: return Get_S16LE(frame, p);
    case Reader::U32LE: return Get_U32LE(frame, p);
    case Reader::S32LE: return Get_S32LE(frame, p);
    // The raw-only parameters of three, five or six bytes have no numeric reading; their content
    // reaches the grid only as hex text.
    case Reader::None: return 0;
    }
    // Reached only by a Reader value outside the enumerators.
    return 0;
}

namespace {
// Byte_Hex of each byte first..last, joined by one space, written into an existing text
// so that a decode into a used record allocates nothing.
void assign_raw_hex_text(const FrameBuffer& frame, int first, int last, std::string& text)
{
    // A range outside the frame or reversed is refused as a skippable step failure before any byte
    // is read.
    if (!FrameBuffer::holds(first) || !FrameBuffer::holds(last) || last < first)
        throw Step_Failure("raw field outside the frame");
    // n bytes take two digits each plus n - 1 separating spaces, so 3n - 1 characters; positions
    // 58..59 give n = 2 and five characters, "XX XX". Resizing a string that already held this
    // field reuses its storage.
    text.resize(static_cast<std::size_t>(3 * (last - first + 1) - 1));
    char* out = text.data();
    for (int p = first; p <= last; ++p) {
        // Frame positions are 1-based, so position p is element p - 1.
        const std::uint8_t byte = frame.data()[p - 1];
        if (p != first)
            *out++ = ' ';
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0x0F];
    }
}
} // namespace

// Whole values go through long long so that, for example, 4294967295.0 prints as "4294967295" and
// 25.0 as "25"; a fraction such as 0.5, an infinity or a NaN takes to_chars' shortest double form.
std::string value_text(double value)
{
    // Values are whole numbers well inside 64 bits; anything else is shown as it is.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        return std::string(buffer, result.ptr);
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string grid_text(const Tlm_Record& record, int parameter)
{
    // at() throws std::out_of_range for an index outside 0..44, which is not a Step_Failure and so
    // propagates.
    const Parameter& p = Parameter_Table.at(static_cast<std::size_t>(parameter));
    // Raw parameters show their hex text even when their reader also gives a number.
    if (p.raw_member)
        return record.*(p.raw_member);
    return value_text(record.Values[static_cast<std::size_t>(parameter)]);
}

void decode_frame(const FrameBuffer& frame, Tlm_Record& record, DecoderSink& sink)
{
    // Frame Number and Frame Time are stored before the text field, and the remaining values only
    // after sink.text_field has run.
    record.Values[0] = read_parameter(frame, Parameter_Table[0]);
    record.Values[1] = read_parameter(frame, Parameter_Table[1]);
    // Exactly 24 bytes from positions 26..49 are copied as they are, NUL bytes included, because
    // the length is given explicitly.
    record.Text_Field.assign(reinterpret_cast<const char*>(frame.data()) + kTextFieldFirst - 1, kTextFieldLength);
    sink.text_field(record.Text_Field);
    for (std::size_t k = 2; k < Parameter_Table.size(); ++k)
        record.Values[k] = read_parameter(frame, Parameter_Table[k]);
    // A second pass over the table fills the hex text of each parameter that has a raw member.
    for (const Parameter& p : Parameter_Table)
        if (p.raw_member)
            assign_raw_hex_text(frame, p.first, p.last, record.*(p.raw_member));
}

void Decode_Packet(Telemetry& state, DecoderSink& sink)
{
    // The slot is looked up as an argument before decode_frame starts, so an out-of-range count
    // throws before any value is written or the sink is called.
    decode_frame(state.Frame_Bytes, state.Tlm_Store.slot(state.Frame_Count), sink);
}

} // namespace tavik
