// The export sequence number in a datagram's header: V5, V6, V7 and V8 number the flows an
// engine exported before this datagram, V9 numbers the datagrams of a source id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tallowmere {

struct TExportSequence {
    // The exporter's numbering this number belongs to: version, V8 aggregation and engine, or
    // the V9 source id.
    std::uint64_t Stream = 0;
    std::uint32_t Number = 0;
    std::uint32_t Count = 0;       // units this datagram takes: its flows, or 1 for V9
    bool CountsDatagrams = false;  // V9
};

// Nothing for versions without a sequence number (V1 and the unknown ones) or a datagram too
// short to hold its header.
std::optional<TExportSequence> ReadExportSequence(std::span<const std::uint8_t> datagram,
                                                  std::size_t received);

}  // namespace tallowmere
