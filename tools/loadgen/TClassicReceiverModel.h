// What a sound collector does with the V1 to V8 datagrams one receiver gets: it asks for a new
// stream whenever the version (or the V8 aggregation) changes and keeps that stream, with the
// engine id of the datagram that opened it, until the next change; it writes the whole records
// that the header announces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/loadgen/TExpectation.h"

namespace tallowmere::loadgen {

class TClassicReceiverModel {
  public:
    // Every datagram the receiver gets goes through here, whatever its version. `rows` are the
    // texts of the records the datagram was built with, in order (empty when it was not built
    // from records).
    void Receive(std::span<const std::uint8_t> datagram, const std::vector<TTextRow>& rows,
                 TExpectation& expect);

  private:
    bool FHaveVersion = false;
    std::uint16_t FVersion = 0;
    std::uint8_t FAggregation = 0;
    bool FHaveStream = false;
    std::uint32_t FStreamTemplate = 0;
    std::uint32_t FStreamSender = 0;
    TTextRow FStreamHeader;
};

}  // namespace tallowmere::loadgen
