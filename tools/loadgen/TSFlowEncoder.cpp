/*
 * Builds whole sFlow datagrams in a caller's buffer: a header, the flow samples, then an optional
 * counter sample. Lengths are written as 0 and patched once the content behind them is complete.
 * Sequence numbers come from a source shared with other senders, while the uptime belongs to this
 * encoder.
 */
#include "tools/loadgen/TSFlowEncoder.h"

#include <algorithm>

#include "tools/loadgen/TBigEndianWriter.h"

namespace tallowmere::loadgen {

namespace {

constexpr std::size_t HeaderSize = 28;          // with an IPv4 agent address
// 8 bytes of tag and length, 32 of sample fields, 80 for the raw header record and 24 for the
// switch record. It must follow changes to FlowSample, as SamplesThatFit relies on it.
constexpr std::size_t FlowSampleSize = 144;     // with a 54-byte sampled header
constexpr std::size_t CounterSampleSize = 176;  // generic interface and Ethernet counters
constexpr std::uint32_t SamplingRate = 1000;

// Patches the length word at `at` to the bytes written after it.
void CloseLength(std::vector<std::uint8_t>& out, std::size_t at) {
    // The 4 bytes of the length word itself do not count.
    const auto length = static_cast<std::uint32_t>(out.size() - at - 4);
    TBigEndianWriter(out).PatchU16(at, static_cast<std::uint16_t>(length >> 16));
    TBigEndianWriter(out).PatchU16(at + 2, static_cast<std::uint16_t>(length));
}

}  // namespace

TSFlowEncoder::TSFlowEncoder(TRandom& random, std::uint32_t subAgent, TSequenceSource& sequence)
    : FRnd(random), FSubAgent(subAgent), FSequence(sequence) {}

int TSFlowEncoder::SamplesThatFit(std::size_t payload) {
    // The comparison keeps the unsigned subtraction from wrapping. For 1400 bytes the room is
    // 1196, which gives 8 samples; a payload without room still gives 1.
    const std::size_t room =
        payload > HeaderSize + CounterSampleSize ? payload - HeaderSize - CounterSampleSize : 0;
    return static_cast<int>(std::max<std::size_t>(1, room / FlowSampleSize));
}

void TSFlowEncoder::Encode(int flowSamples, bool counters, std::vector<std::uint8_t>& out) {
    out.clear();
    TBigEndianWriter w(out);
    FUptime += 10;
    w.U32(5);
    w.U32(1);
    w.U8(198);
    w.U8(51);
    w.U8(100);
    w.U8(1);
    w.U32(FSubAgent);
    w.U32(FSequence.Take(TSequenceSource::SFlowDatagramSlot, 1));
    w.U32(FUptime);
    w.U32(static_cast<std::uint32_t>(flowSamples + (counters ? 1 : 0)));
    // Takes one block of numbers for all the samples, so that senders sharing the source do not
    // overlap: 8 samples from 16 on are 16 to 23.
    const std::uint32_t first =
        FSequence.Take(TSequenceSource::SFlowSampleSlot, static_cast<std::uint32_t>(flowSamples));
    for (int k = 0; k < flowSamples; ++k) FlowSample(out, first + static_cast<std::uint32_t>(k));
    if (counters) CounterSample(out, FSequence.Take(TSequenceSource::SFlowCounterSlot, 1));
}

void TSFlowEncoder::FlowSample(std::vector<std::uint8_t>& out, std::uint32_t sequence) {
    TBigEndianWriter w(out);
    w.U32(1);  // flow sample
    const std::size_t sampleLength = out.size();
    w.U32(0);
    w.U32(sequence);
    w.U32(1);  // source id: ifIndex 1
    w.U32(SamplingRate);
    // The sample pool grows with the sequence number, 3 giving 3000, and wraps at 32 bits.
    w.U32(sequence * SamplingRate);
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(FRnd.Between(1, 48)));
    w.U32(static_cast<std::uint32_t>(FRnd.Between(1, 48)));
    w.U32(2);  // records
    // Drawn once, so that protocol, port and flags agree.
    const bool tcp = FRnd.OneIn(2);
    w.U32(1);  // raw packet header
    const std::size_t recordLength = out.size();
    w.U32(0);
    w.U32(1);  // Ethernet
    w.U32(static_cast<std::uint32_t>(FRnd.Between(64, 1518)));
    w.U32(4);
    // 14 bytes of Ethernet, 20 of IPv4 and 20 of transport header; the padding is not counted
    // here.
    w.U32(54);
    // Ethernet
    w.U16(0x0200);
    w.U32(FRnd.U32());
    w.U16(0x0200);
    w.U32(FRnd.U32());
    w.U16(0x0800);
    // IPv4
    w.U8(0x45);
    w.U8(FRnd.U8());
    w.U16(static_cast<std::uint16_t>(FRnd.Between(40, 1500)));
    w.U16(FRnd.U16());
    w.U16(0);
    w.U8(64);
    w.U8(tcp ? 6 : 17);
    w.U16(0);
    // The fixed high bits keep both addresses in private ranges.
    w.U32(0x0A000000u | (FRnd.U32() & 0xFFFFFF));
    w.U32(0xC0A80000u | FRnd.U16());
    // TCP or UDP, 20 bytes either way
    w.U16(FRnd.U16());
    w.U16(tcp ? 443 : 53);
    w.U32(FRnd.U32());
    w.U32(0);
    w.U8(0x50);
    w.U8(tcp ? static_cast<std::uint8_t>(FRnd.U8() & 0x3F) : 0);
    w.U16(0);
    w.U32(0);
    w.Zeros(2);  // to a whole word
    // Must be closed before the switch record starts, or its bytes would count too. The length is
    // 16 + 54 + 2 = 72.
    CloseLength(out, recordLength);
    w.U32(1001);  // extended switch
    w.U32(16);
    const auto vlan = static_cast<std::uint32_t>(FRnd.Between(1, 4094));
    w.U32(vlan);
    w.U32(0);
    w.U32(vlan);
    w.U32(0);
    CloseLength(out, sampleLength);
}

void TSFlowEncoder::CounterSample(std::vector<std::uint8_t>& out, std::uint32_t sequence) {
    TBigEndianWriter w(out);
    w.U32(2);  // counters sample
    const std::size_t sampleLength = out.size();
    w.U32(0);
    w.U32(sequence);
    w.U32(1);
    w.U32(2);
    w.U32(1);  // generic interface counters
    // 24 bytes up to the status, then twice 8 + 6 * 4 for input and output.
    w.U32(88);
    w.U32(1);
    w.U32(6);
    w.Unsigned(10000000000ULL, 8);
    w.U32(1);
    w.U32(3);
    w.Unsigned(FRnd.Next() >> 20, 8);
    for (int k = 0; k < 6; ++k) w.U32(FRnd.U32());
    w.Unsigned(FRnd.Next() >> 20, 8);
    for (int k = 0; k < 6; ++k) w.U32(FRnd.U32());
    w.U32(2);  // Ethernet counters
    w.U32(52);
    // The shift leaves 12 bits, so these counters stay below 4096.
    for (int k = 0; k < 13; ++k) w.U32(FRnd.U32() >> 20);
    CloseLength(out, sampleLength);
}

}  // namespace tallowmere::loadgen
