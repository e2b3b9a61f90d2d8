// A NetFlow V9 template or options template as the generator defines it, and the standard set it
// sends: an IPv4 flow template, an IPv6 flow template and an options template.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/loadgen/TExpectation.h"

namespace tallowmere::loadgen {

struct TV9FieldDef {
    std::uint16_t Type;
    std::uint16_t Length;  // IPFIX: 65535 for a field of variable length
    std::uint32_t Enterprise = 0;  // IPFIX: the enterprise number of a non-IANA element

    bool operator==(const TV9FieldDef&) const = default;
};

struct TV9TemplateDef {
    std::uint16_t Id = 0;
    bool Options = false;
    std::vector<TV9FieldDef> Scopes;  // options templates only
    std::vector<TV9FieldDef> Fields;

    std::size_t RecordSize() const;
    // The wire length of the template record itself.
    std::size_t DefinitionSize() const;
    TTextRow HeaderNames() const;
    bool operator==(const TV9TemplateDef&) const = default;
};

enum : std::uint16_t { v9Ipv4TemplateId = 256, v9Ipv6TemplateId = 257, v9OptionsTemplateId = 258 };

const TV9TemplateDef& V9Ipv4Template();
const TV9TemplateDef& V9Ipv6Template();
const TV9TemplateDef& V9OptionsTemplate();

}  // namespace tallowmere::loadgen
