// The texts of V9 and IPFIX field values, written into the caller's buffer: shared by the rows of
// a data set and by the lines written straight from its records, so that both say the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "decoding/TBigEndianReader.h"
#include "decoding/ValueFormats.h"
#include "decoding/templates/TNetFlowV9TemplateField.h"

namespace tallowmere::v9text {

// The longest text of a field that IsShort: ten digits, a dotted address, a timestamp or the
// hexadecimal of seven bytes.
inline constexpr std::size_t MaxShortLength = 15;

// What a record's times are relative to; passed by value, so that the stores of text through
// char pointers do not make the compiler read it again for every field.
struct TClock {
    std::uint32_t BaseTime;
    bool HasSystemInit;
    std::uint64_t SystemInitMs;
};

// IsShort and WriteShortField run for every field of every record: forced to inline into the
// record loops, where the compiler would not.
[[gnu::always_inline]] inline bool IsShort(const TNetFlowV9TemplateField& spec, std::size_t size) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            return size <= 4;
        case TV9Presentation::vpIPv4:
        case TV9Presentation::vpTimestamp:
            return true;
        case TV9Presentation::vpHex:
            return size <= 7;
        default:  // IPFIX's times
            return spec.Presentation >= TV9Presentation::vpSeconds;
    }
}

// IPFIX's times, apart from the presentations that every V9 record takes.
std::size_t WriteIpfixTime(char* out, TV9Presentation presentation, const TBigEndianReader& field,
                           std::size_t size, TClock clock);

// Writes the text of a field that IsShort at out; returns its length. size is the field's own.
[[gnu::always_inline]] inline std::size_t WriteShortField(char* out,
                                                          const TNetFlowV9TemplateField& spec,
                                                          const TBigEndianReader& field,
                                                          std::size_t size, TClock clock) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            switch (size) {  // the common sizes read in one go
                case 1:
                    return WriteByteDecimalTo(out, field.U8(0));
                case 2:
                    return WriteDecimalTo(out, field.U16(0));
                case 4:
                    return WriteDecimalTo(out, field.U32(0));
                default:
                    return WriteDecimalTo(out, field.UInt(0, size));
            }
        case TV9Presentation::vpIPv4:
            return WriteIPv4To(out, field.U32(0));
        case TV9Presentation::vpTimestamp:
            return WriteTimestampTo(out, clock.BaseTime + field.U32(0) / 1000);
        case TV9Presentation::vpHex:  // of at most 7 bytes
            return WriteHexTo(out, field.Bytes());
        default:
            return WriteIpfixTime(out, spec.Presentation, field, size, clock);
    }
}

// True for a time whose field also gives the milliseconds within its second: every time but
// IPFIX's whole seconds.
constexpr bool HasMilliseconds(TV9Presentation presentation) {
    switch (presentation) {
        case TV9Presentation::vpTimestamp:
        case TV9Presentation::vpMilliseconds:
        case TV9Presentation::vpNtpTime:
        case TV9Presentation::vpSysUpTime:
            return true;
        default:
            return false;
    }
}

// The milliseconds (0 to 999) of a field that HasMilliseconds, within the second its text shows,
// so that the seconds of the text and these make the field's time to the millisecond (for an
// uptime, the base time's second plus the uptime); -1 where the text is empty (an uptime
// without the exporter's init time).
int MillisecondsOf(TV9Presentation presentation, const TBigEndianReader& field, std::size_t size,
                   TClock clock);

// The most characters LongFieldText writes for a field of size bytes (and WriteSlack past them).
constexpr std::size_t MaxLongLength(std::size_t size) {
    return 2 * size > 39 ? 2 * size : 39;
}

// The text of a field that is neither short nor text (bytes of the exporter's own), at out;
// returns its length. field holds exactly the field's own bytes: presentations that read a fixed
// number of bytes see zeros past a field shorter than that, never the next field.
std::size_t WriteLongField(char* out, const TNetFlowV9TemplateField& spec,
                           const TBigEndianReader& field, std::size_t size);

// IPFIX: a field of variable length starts with its length, in one byte, or in the two bytes
// after a byte 255. Moves offset past the length and returns it.
inline std::size_t VariableSize(const TBigEndianReader& record, std::size_t& offset) {
    std::size_t size = record.U8(offset++);
    if (size == 255) {
        size = record.U16(offset);
        offset += 2;
    }
    return size;
}

}  // namespace tallowmere::v9text
