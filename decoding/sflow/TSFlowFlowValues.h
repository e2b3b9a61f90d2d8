// The values of one flow sample's row while its records are read: a number, or bytes of the
// datagram (addresses), or a text (AS path, communities) for each column; a column no record
// set stays empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decoding/sflow/SFlowFields.h"

namespace tallowmere {

class TSFlowFlowValues {
  public:
    static_assert(sfFlowFieldCount <= 64, "one bit per column tells which are set");

    void SetNumber(TSFlowFlowField field, std::uint64_t value) {
        FValues[field] = {value, nullptr};
        FSet |= std::uint64_t{1} << field;
    }
    // bytes: 16 (IPv6) or 6 (MAC) bytes that outlive the row's making.
    void SetBytes(TSFlowFlowField field, const std::uint8_t* bytes) {
        FValues[field] = {0, bytes};
        FSet |= std::uint64_t{1} << field;
    }
    void SetText(TSFlowFlowField field, std::string text) {
        (field == sfDstAsPath ? FAsPath : FCommunities) = std::move(text);
        FSet |= std::uint64_t{1} << field;
    }

    struct TValue {
        std::uint64_t Number;
        const std::uint8_t* Bytes;
    };
    bool IsSet(std::size_t field) const { return (FSet >> field & 1) != 0; }
    // Only for a field that is set.
    const TValue& operator[](std::size_t field) const { return FValues[field]; }
    // The text of sfDstAsPath or sfCommunities.
    const std::string& Text(std::size_t field) const {
        return field == sfDstAsPath ? FAsPath : FCommunities;
    }

  private:
    // Read only where FSet says a value was set: left as it is until then, since a row is made
    // for every sample.
    std::array<TValue, sfFlowFieldCount> FValues;
    std::uint64_t FSet = 0;
    std::string FAsPath;
    std::string FCommunities;
};

}  // namespace tallowmere
