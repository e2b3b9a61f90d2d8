// One field of a V9 or IPFIX template: its type, column name, bytes in every data record,
// display width and presentation.
#pragma once

#include <cstdint>
#include <string>

#include "decoding/templates/V9FieldTypes.h"

namespace tallowmere {

struct TNetFlowV9TemplateField {
    std::uint16_t FieldType = 0;  // the whole 16-bit type (or scope type)
    std::string FieldName;
    std::uint16_t ByteSize = 0;  // the whole 16-bit length from the template
    int CharSize = 0;
    TV9Presentation Presentation = TV9Presentation::vpDecimal;
    // IPFIX: a field of length 65535 carries its own length in every record, before its bytes.
    bool Variable = false;
    std::uint32_t Enterprise = 0;  // IPFIX: the enterprise number of a non-IANA element

    bool operator==(const TNetFlowV9TemplateField&) const = default;
};

}  // namespace tallowmere
