// Builders of IPFIX messages: the header, template and options template sets (with enterprise
// and variable-length specifiers), withdrawals and data sets, each with its length filled in.
#pragma once

#include <vector>

#include "DatagramBuilder.h"

namespace tallowmere::test {

struct TIpfixSpecifier {
    std::uint16_t Id;
    std::uint16_t Length;  // 65535: variable
    std::uint32_t Enterprise = 0;
    bool IsEnterprise = false;
};
using TIpfixSpecifiers = std::vector<TIpfixSpecifier>;
inline constexpr std::uint16_t Variable = 65535;

inline TIpfixSpecifier EnterpriseField(std::uint32_t enterprise, std::uint16_t id,
                                       std::uint16_t length) {
    return {id, length, enterprise, true};
}

// The message length is patched by Finish.
inline TDatagramBuilder IpfixHeader(std::uint32_t domain = 7,
                                    std::uint32_t exportTime = 1700000000) {
    TDatagramBuilder b;
    b.U16(10).U16(0).U32(exportTime).U32(1).U32(domain);
    return b;
}

inline std::vector<std::uint8_t> Finish(TDatagramBuilder& b) {
    b.PatchU16(2, static_cast<std::uint16_t>(b.Size()));
    return b.Build();
}

inline void AddSpecifiers(TDatagramBuilder& b, const TIpfixSpecifiers& fields) {
    for (const TIpfixSpecifier& f : fields) {
        b.U16(static_cast<std::uint16_t>(f.Id | (f.IsEnterprise ? 0x8000 : 0))).U16(f.Length);
        if (f.IsEnterprise) b.U32(f.Enterprise);
    }
}

// Starts a set; EndSet fills in its length.
inline std::size_t BeginSet(TDatagramBuilder& b, std::uint16_t setId) {
    const std::size_t start = b.Size();
    b.U16(setId).U16(0);
    return start;
}
inline void EndSet(TDatagramBuilder& b, std::size_t start) {
    b.PatchU16(start + 2, static_cast<std::uint16_t>(b.Size() - start));
}

inline void AddIpfixTemplateSet(TDatagramBuilder& b, std::uint16_t id,
                                const TIpfixSpecifiers& fields) {
    const std::size_t start = BeginSet(b, 2);
    b.U16(id).U16(static_cast<std::uint16_t>(fields.size()));
    AddSpecifiers(b, fields);
    EndSet(b, start);
}

// The first scopeCount fields are the scope.
inline void AddIpfixOptionsTemplateSet(TDatagramBuilder& b, std::uint16_t id,
                                       std::uint16_t scopeCount, const TIpfixSpecifiers& fields) {
    const std::size_t start = BeginSet(b, 3);
    b.U16(id).U16(static_cast<std::uint16_t>(fields.size())).U16(scopeCount);
    AddSpecifiers(b, fields);
    EndSet(b, start);
}

// A withdrawal record (field count 0) in a template set (2) or options template set (3).
inline void AddWithdrawal(TDatagramBuilder& b, std::uint16_t setId, std::uint16_t templateId) {
    const std::size_t start = BeginSet(b, setId);
    b.U16(templateId).U16(0);
    EndSet(b, start);
}

inline void AddDataSet(TDatagramBuilder& b, std::uint16_t id,
                       const std::vector<std::uint8_t>& records, std::size_t padding = 0) {
    b.U16(id).U16(static_cast<std::uint16_t>(4 + records.size() + padding));
    b.Bytes(records).Zeros(padding);
}

// A value of a variable-length field: its length in one byte, or 255 and two bytes.
inline TDatagramBuilder& VariableValue(TDatagramBuilder& b, const std::string& text) {
    if (text.size() < 255) {
        b.U8(static_cast<std::uint8_t>(text.size()));
    } else {
        b.U8(255).U16(static_cast<std::uint16_t>(text.size()));
    }
    return b.Text(text);
}

}  // namespace tallowmere::test
