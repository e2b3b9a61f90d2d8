// Builders of NetFlow V9 datagrams: header, template and options template flowsets, data
// flowsets, each with its length filled in.
#pragma once

#include <utility>
#include <vector>

#include "DatagramBuilder.h"

namespace tallowmere::test {

using TSpecifiers = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // (type, length)

struct TTemplateSpec {
    std::uint16_t Id;
    TSpecifiers Fields;
};

inline TDatagramBuilder V9Header(std::uint32_t sysUptime = 86400500,
                                 std::uint32_t unixSecs = 1700000000) {
    TDatagramBuilder b;
    b.U16(9).U16(0).U32(sysUptime).U32(unixSecs).U32(1).U32(0x01020304);
    return b;
}

// A template record: ID, field count, specifiers.
inline void AddTemplateRecord(TDatagramBuilder& b, const TTemplateSpec& t) {
    b.U16(t.Id).U16(static_cast<std::uint16_t>(t.Fields.size()));
    for (const auto& [type, length] : t.Fields) b.U16(type).U16(length);
}

inline void AddTemplateFlowset(TDatagramBuilder& b, const std::vector<TTemplateSpec>& templates) {
    const std::size_t start = b.Size();
    b.U16(0).U16(0);
    for (const TTemplateSpec& t : templates) AddTemplateRecord(b, t);
    b.PatchU16(start + 2, static_cast<std::uint16_t>(b.Size() - start));
}

inline void AddOptionsTemplateFlowset(TDatagramBuilder& b, std::uint16_t id,
                                      const TSpecifiers& scopes, const TSpecifiers& options) {
    const std::size_t start = b.Size();
    b.U16(1).U16(0).U16(id);
    b.U16(static_cast<std::uint16_t>(4 * scopes.size()));
    b.U16(static_cast<std::uint16_t>(4 * options.size()));
    for (const auto& [type, length] : scopes) b.U16(type).U16(length);
    for (const auto& [type, length] : options) b.U16(type).U16(length);
    b.Zeros((4 - (b.Size() - start) % 4) % 4);
    b.PatchU16(start + 2, static_cast<std::uint16_t>(b.Size() - start));
}

// A data flowset with the given record bytes and padding; length covers both.
inline void AddDataFlowset(TDatagramBuilder& b, std::uint16_t id,
                           const std::vector<std::uint8_t>& records, std::size_t padding = 0) {
    b.U16(id).U16(static_cast<std::uint16_t>(4 + records.size() + padding));
    b.Bytes(records).Zeros(padding);
}

}  // namespace tallowmere::test
