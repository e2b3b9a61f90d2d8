// sFlow version 5 datagrams of a switch's agent: flow samples, each a raw Ethernet, IPv4 and TCP
// or UDP header with an extended switch record, and now and then a counter sample with generic
// interface and Ethernet counters. Its own encoder, as the NetFlow ones are.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSequenceSource.h"

namespace tallowmere::loadgen {

class TSFlowEncoder {
  public:
    TSFlowEncoder(TRandom& random, std::uint32_t subAgent, TSequenceSource& sequence);

    // A datagram of flowSamples flow samples, and a counter sample too with counters.
    void Encode(int flowSamples, bool counters, std::vector<std::uint8_t>& out);
    // Flow samples that fit into a datagram of payload bytes beside a counter sample.
    static int SamplesThatFit(std::size_t payload);

  private:
    void FlowSample(std::vector<std::uint8_t>& out, std::uint32_t sequence);
    void CounterSample(std::vector<std::uint8_t>& out, std::uint32_t sequence);

    TRandom& FRnd;
    const std::uint32_t FSubAgent;
    TSequenceSource& FSequence;
    std::uint32_t FUptime = 0;
};

}  // namespace tallowmere::loadgen
