// What a sound collector does with the V9 datagrams one receiver gets, worked out from the bytes
// that arrive: which template records it learns or refuses, and which whole data records of
// known templates it writes. Templates are kept per receiver, so one model serves one port.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "tools/loadgen/TExpectation.h"
#include "tools/loadgen/TV9TemplateDef.h"

namespace tallowmere::loadgen {

class TV9ReceiverModel {
  public:
    // `received` bytes of datagram arrive (the rest was cut off on the way).
    void Receive(std::span<const std::uint8_t> datagram, TExpectation& expect);

  private:
    struct TFlowset {
        std::size_t Offset;
        std::uint16_t Id;
        std::size_t Length;
    };
    void LearnTemplates(std::span<const std::uint8_t> d, const TFlowset& fs, bool options);
    void ExpectData(std::span<const std::uint8_t> d, const TFlowset& fs, std::uint32_t baseTime,
                    TExpectation& expect);

    // A template whose fields the generator cannot name is kept as known-without-layout: the
    // generator never sends data for one.
    std::map<std::uint16_t, std::optional<TV9TemplateDef>> FTemplates;
};

}  // namespace tallowmere::loadgen
