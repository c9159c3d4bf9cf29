#pragma once
// The decoded data: one record per frame, the store of 100 records, the table of the
// 45 telemetry parameters, and the frame decoder.

#include "field_readers.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {

constexpr int kParameterCount = 45;
constexpr int kStoreSlots = 100;
constexpr int kTextFieldFirst = 26;
constexpr int kTextFieldLength = 24;

struct Tlm_Record {
    std::string Time_Label;
    std::string Text_Field; // the 24 raw bytes of positions 26..49
    std::string Raw_BRK_Module_State;
    std::string Raw_MS_Module_State;
    std::string Raw_MS_Payload_State;
    std::string Raw_Ang_Velocity_Vect;
    std::string Raw_SOP_State;
    std::string Raw_SOP_State_Dsg;
    std::string Raw_Solar_Panel_State;
    std::string Raw_Battery_State;
    std::string Raw_Charging_Keys_State;
    std::string Spare_Text;
    std::array<double, kParameterCount> Values{};
};

// Slots 1..100. Nothing is ever read or written outside them.
class RecordStore {
public:
    static constexpr bool holds(std::int64_t slot) { return slot >= 1 && slot <= kStoreSlots; }

    // Both throw Step_Failure outside 1..100.
    Tlm_Record& slot(std::int64_t n);
    const Tlm_Record& slot(std::int64_t n) const;

private:
    std::array<Tlm_Record, kStoreSlots> slots_{};
};

enum class Reader { U8, S8, U16LE, S16LE, U32LE, S32LE, None };

struct Parameter {
    const char* caption;
    const char* unit; // "" when the parameter has none
    int first;        // frame positions first..last
    int last;
    Reader reader;    // None: the value is always 0
    std::string Tlm_Record::*raw_member; // nullptr unless the grid shows raw hex
    const char* raw_name;                // the member's name, "" when none
};

extern const std::array<Parameter, kParameterCount> Parameter_Table;

// The value of one parameter in a frame, widened to a double.
double read_parameter(const FrameBuffer& frame, const Parameter& parameter);

// What a record's grid box shows: the raw text for the nine raw parameters, else the value text.
std::string grid_text(const Tlm_Record& record, int parameter);

// A whole number in plain decimal: "-128", "4294967295", "0".
std::string value_text(double value);

// Where the decoder writes what the window shows beside the records. Every method
// defaults to doing nothing.
class DecoderSink {
public:
    virtual ~DecoderSink() = default;
    // List1: one entry per input line, "length : count".
    virtual void list_entry(std::size_t line_length, std::int64_t count_before) { (void)line_length; (void)count_before; }
    // Text3: one dump line per frame, 143 "XX " groups and CR LF.
    virtual void dump_line(std::string_view line) { (void)line; }
    // Text4: the 24 raw bytes of the text field of the frame just decoded.
    virtual void text_field(std::string_view bytes) { (void)bytes; }
};

// The decoding subsystem's state, alive for the whole run.
struct Telemetry {
    FrameBuffer Frame_Bytes;
    RecordStore Tlm_Store;
    std::int64_t Frame_Count = 0; // wider than 16 bits: long logs must not wrap
    std::string Line_Buffer;
};

// Decodes a frame into a record in place, in the record's member order; text_field
// hears the text field as soon as it is set. Touches neither Time_Label nor Spare_Text.
void decode_frame(const FrameBuffer& frame, Tlm_Record& record, DecoderSink& sink);

// Decodes state.Frame_Bytes into slot state.Frame_Count. Throws Step_Failure, storing
// nothing and leaving the text field unshown, when the count names no slot.
void Decode_Packet(Telemetry& state, DecoderSink& sink);

} // namespace tavik
