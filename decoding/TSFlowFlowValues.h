// The values of one flow sample's row while its records are read: a number, or bytes of the
// datagram (addresses), or a text (AS path, communities) for each column; a column no record
// set stays empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decoding/SFlowFields.h"

namespace tallowmere {

class TSFlowFlowValues {
  public:
    void SetNumber(TSFlowFlowField field, std::uint64_t value) {
        FValues[field] = {true, value, nullptr};
    }
    // bytes: 16 (IPv6) or 6 (MAC) bytes that outlive the row's making.
    void SetBytes(TSFlowFlowField field, const std::uint8_t* bytes) {
        FValues[field] = {true, 0, bytes};
    }
    void SetText(TSFlowFlowField field, std::string text) {
        FValues[field] = {true, 0, nullptr};
        (field == sfDstAsPath ? FAsPath : FCommunities) = std::move(text);
    }
    void Clear(TSFlowFlowField field) { FValues[field] = {}; }

    struct TValue {
        bool Set = false;
        std::uint64_t Number = 0;
        const std::uint8_t* Bytes = nullptr;
    };
    const TValue& operator[](std::size_t field) const { return FValues[field]; }
    // The text of sfDstAsPath or sfCommunities.
    const std::string& Text(std::size_t field) const {
        return field == sfDstAsPath ? FAsPath : FCommunities;
    }

  private:
    std::array<TValue, sfFlowFieldCount> FValues{};
    std::string FAsPath;
    std::string FCommunities;
};

}  // namespace tallowmere
