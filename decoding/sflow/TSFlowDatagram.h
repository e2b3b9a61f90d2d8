// The sFlow version 5 datagram reader: the datagram header (agent, sub-agent, sequence number,
// uptime, sample count), the samples and, inside each, its records, every one found by the
// length it gives. Formats without a decoder are skipped by their length and counted; a length
// that runs past what holds it ends the walk there and is told as a problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoding/TBigEndianReader.h"

namespace tallowmere {

// enterprise 0, formats of samples and records.
enum TSFlowSampleFormat : std::uint32_t {
    sfsFlow = 1,
    sfsCounters = 2,
    sfsFlowExpanded = 3,
    sfsCountersExpanded = 4
};

// enterprise 0, formats of the flow records that have a decoder.
enum TSFlowRecordFormat : std::uint32_t {
    sfrSampledHeader = 1,
    sfrSampledIpv4 = 3,
    sfrSampledIpv6 = 4,
    sfrExtendedSwitch = 1001,
    sfrExtendedRouter = 1002,
    sfrExtendedGateway = 1003
};

// The fixed part of a flow or counter sample, compact or expanded.
struct TSFlowSampleHead {
    bool IsFlow = false;
    std::uint32_t Sequence = 0;
    std::uint32_t SourceIdType = 0;
    std::uint32_t SourceIdIndex = 0;
    // Flow samples only.
    std::uint32_t SamplingRate = 0;
    std::uint32_t SamplePool = 0;
    std::uint32_t Drops = 0;
    std::uint32_t InputFormat = 0;
    std::uint32_t Input = 0;
    std::uint32_t OutputFormat = 0;
    std::uint32_t Output = 0;
    std::uint32_t RecordCount = 0;
    std::size_t Records = 0;  // where the first record starts, within the datagram
};

// A record of a sample: its data format and where its data lie within the datagram.
struct TSFlowRecord {
    std::uint32_t Format = 0;  // enterprise << 12 | format
    std::size_t Offset = 0;
    std::size_t Length = 0;
};

class TSFlowDatagram {
  public:
    static constexpr std::uint32_t Version5 = 5;

    TSFlowDatagram(std::span<const std::uint8_t> buffer, std::size_t received)
        : FDatagram(buffer, received) {}

    const TBigEndianReader& Bytes() const { return FDatagram; }
    std::uint32_t Version() const { return FDatagram.U32(0); }
    // True for a version 5 datagram whose header was received whole, with an agent address of
    // a known type (none, IPv4 or IPv6).
    bool HeaderFits() const;
    bool AgentIsV6() const { return FDatagram.U32(4) == 2; }
    std::string AgentAddress() const;
    std::uint32_t SubAgentId() const { return FDatagram.U32(AgentEnd()); }
    std::uint32_t Sequence() const { return FDatagram.U32(AgentEnd() + 4); }
    std::uint32_t Uptime() const { return FDatagram.U32(AgentEnd() + 8); }
    std::uint32_t SampleCount() const { return FDatagram.U32(AgentEnd() + 12); }
    // A stable number for the agent address and sub-agent, for keeping their numberings apart.
    std::uint64_t AgentKey() const;

    // Calls onCounter for every counter record of a known format, then onSample for its sample,
    // for every flow and counter sample in datagram order; counts what is skipped and notes
    // what cannot be read.
    using TSampleHandler = std::function<void(const TSFlowSampleHead&, std::size_t offset)>;
    using TCounterHandler =
        std::function<void(const TSFlowSampleHead&, std::size_t offset, const TSFlowRecord&)>;
    void Walk(const TSampleHandler& onSample, const TCounterHandler& onCounter);

    std::uint64_t SkippedSamples() const { return FSkippedSamples; }
    std::uint64_t SkippedRecords() const { return FSkippedRecords; }
    const std::vector<std::string>& Problems() const { return FProblems; }

    // enterprise 0, formats of the flow records that have a decoder.
    enum TSFlowRecordFormat : std::uint32_t {
        sfrSampledHeader = 1,
        sfrSampledIpv4 = 3,
        sfrSampledIpv6 = 4,
        sfrExtendedSwitch = 1001,
        sfrExtendedRouter = 1002,
        sfrExtendedGateway = 1003
    };

    // The fixed part of the sample at offset (its format and length words first), of format
    // (enterprise 0) 1 to 4; false when it does not fit in the sample's length.
    static bool ReadSampleHead(const TBigEndianReader& datagram, std::size_t offset,
                               TSFlowSampleHead& head);
    // Calls onRecord for each record of the sample, in order, as far as they fit in the sample;
    // returns a problem text for a record that does not, empty otherwise.
    static std::string WalkRecords(const TBigEndianReader& datagram, std::size_t sampleOffset,
                                   const TSFlowSampleHead& head,
                                   const std::function<void(const TSFlowRecord&)>& onRecord);
    // The same without the text, for the decoders, which run it for every sample: the records
    // found before one that does not fit; true when every record fits.
    template <typename TOnRecord>
    static bool ForEachRecord(const TBigEndianReader& datagram, std::size_t sampleOffset,
                              const TSFlowSampleHead& head, TOnRecord&& onRecord);

  private:
    // Where the header goes on after the agent address, which may be left out (type 0).
    std::size_t AgentEnd() const;

    TBigEndianReader FDatagram;
    std::uint64_t FSkippedSamples = 0;
    std::uint64_t FSkippedRecords = 0;
    std::vector<std::string> FProblems;
};

// XDR pads opaque data to whole 4-byte words.
constexpr std::size_t PaddedLength(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

template <typename TOnRecord>
bool TSFlowDatagram::ForEachRecord(const TBigEndianReader& datagram, std::size_t sampleOffset,
                                   const TSFlowSampleHead& head, TOnRecord&& onRecord) {
    constexpr std::size_t Words = 8;  // a record's format and length
    const std::size_t end = sampleOffset + Words + datagram.U32(sampleOffset + 4);
    std::size_t position = head.Records;
    for (std::uint32_t k = 0; k < head.RecordCount; ++k) {
        if (position + Words > end) return false;
        const std::size_t length = datagram.U32(position + 4);
        if (length > end - position - Words) return false;
        onRecord(TSFlowRecord{datagram.U32(position), position + Words, length});
        position += Words + PaddedLength(length);
    }
    return true;
}

}  // namespace tallowmere
