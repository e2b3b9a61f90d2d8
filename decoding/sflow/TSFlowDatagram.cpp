/*
 * Walks an sFlow datagram from its header through the samples to their records, and reports them
 * through two handlers. Walk first asks HeaderFits, then steps from sample to sample;
 * ReadSampleHead brings the compact and expanded forms into one TSFlowSampleHead, from which
 * WalkRecords finds the records. The header fields after the agent address are located through
 * AgentEnd. Skip counts and problem texts gather in the object and are not reset, so a second Walk
 * adds to them.
 */
#include "decoding/sflow/TSFlowDatagram.h"

#include <array>

#include "decoding/ValueFormats.h"
#include "decoding/sflow/SFlowFields.h"

namespace tallowmere {

namespace {

constexpr std::size_t SampleWords = 8;  // data format and length
constexpr std::size_t RecordWords = 8;

// The size of each sample's fixed part, after its format and length words.
constexpr std::size_t FixedSize(std::uint32_t format) {
    // The size counts whole words up to and including the record count, which comes last. The
    // expanded flow form has 11 words instead of 8, as its source, input and output take two each.
    // 0 stands for a format that is not read, and callers test for it.
    switch (format) {
        case sfsFlow:
            return 32;
        case sfsFlowExpanded:
            return 44;
        case sfsCounters:
            return 12;
        case sfsCountersExpanded:
            return 16;
        default:
            return 0;
    }
}

// Serves the count of skipped records only: Walk hands no flow record to a handler.
bool IsDecodedFlowRecord(std::uint32_t format) {
    switch (format) {
        case sfrSampledHeader:
        case sfrSampledIpv4:
        case sfrSampledIpv6:
        case sfrExtendedSwitch:
        case sfrExtendedRouter:
        case sfrExtendedGateway:
            return true;
        default:
            return false;
    }
}

std::string Where(std::size_t offset) {
    return " at byte " + std::to_string(offset);
}

}  // namespace

std::size_t TSFlowDatagram::AgentEnd() const {
    // The address starts at byte 8, after the version and the address type: 4 bytes of IPv4 end at
    // 12, 16 bytes of IPv6 at 24. An unknown type falls in with no address, so HeaderFits must
    // have ruled it out before the result is used.
    switch (FDatagram.U32(4)) {
        case 1:
            return 12;
        case 2:
            return 24;
        default:
            return 8;
    }
}

bool TSFlowDatagram::HeaderFits() const {
    // The 16 bytes are the four words after the address: sub-agent, sequence, uptime and sample
    // count. A whole header is thus 28 bytes with an IPv4 agent, 40 with IPv6 and 24 with none.
    return Version() == Version5 && FDatagram.U32(4) <= 2 && FDatagram.Holds(0, AgentEnd() + 16);
}

std::string TSFlowDatagram::AgentAddress() const {
    std::string text;
    if (FDatagram.U32(4) == 1) {
        AppendIPv4(text, FDatagram.U32(8));
    } else if (AgentIsV6()) {
        std::array<std::uint8_t, 16> address{};
        FDatagram.Copy(8, address);
        AppendIPv6Groups(text, address);
    }
    return text;
}

std::uint64_t TSFlowDatagram::AgentKey() const {
    // FNV-1a over the address bytes and the sub-agent id.
    std::uint64_t hash = 14695981039346656037ULL;
    // Starts at the address type, so the type is part of the key, and ends after the sub-agent id:
    // bytes 4 to 15 for an IPv4 agent. The product wraps at 64 bits, as the hash intends.
    for (std::size_t i = 4; i < AgentEnd() + 4; ++i) {
        hash ^= FDatagram.U8(i);
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool TSFlowDatagram::ReadSampleHead(const TBigEndianReader& datagram, std::size_t offset,
                                    TSFlowSampleHead& head) {
    const std::uint32_t format = datagram.U32(offset);
    const std::size_t fixed = FixedSize(format);
    // Compares the sample's stated length only; that the datagram holds that many bytes is for the
    // caller to check first, as Walk does. On false, head is left as it was.
    if (fixed == 0 || datagram.U32(offset + 4) < fixed) return false;
    const std::size_t p = offset + SampleWords;
    head = TSFlowSampleHead{};
    head.Sequence = datagram.U32(p);
    switch (format) {
        case sfsFlow:
        case sfsCounters: {
            // The compact form packs the source into one word, type in the top 8 bits: 0x02000007
            // is type 2, index 7.
            const std::uint32_t source = datagram.U32(p + 4);
            head.SourceIdType = source >> 24;
            head.SourceIdIndex = source & 0x00FFFFFF;
            break;
        }
        default:
            head.SourceIdType = datagram.U32(p + 4);
            head.SourceIdIndex = datagram.U32(p + 8);
            break;
    }
    head.IsFlow = format == sfsFlow || format == sfsFlowExpanded;
    if (format == sfsFlow) {
        head.SamplingRate = datagram.U32(p + 8);
        head.SamplePool = datagram.U32(p + 12);
        head.Drops = datagram.U32(p + 16);
        const std::uint32_t input = datagram.U32(p + 20);
        const std::uint32_t output = datagram.U32(p + 24);
        // The top two bits are the format, the other 30 the value: 0x80000003 gives format 2 and
        // value 3. The expanded form below has a word for each.
        head.InputFormat = input >> 30;
        head.Input = input & 0x3FFFFFFF;
        head.OutputFormat = output >> 30;
        head.Output = output & 0x3FFFFFFF;
    } else if (format == sfsFlowExpanded) {
        head.SamplingRate = datagram.U32(p + 12);
        head.SamplePool = datagram.U32(p + 16);
        head.Drops = datagram.U32(p + 20);
        head.InputFormat = datagram.U32(p + 24);
        head.Input = datagram.U32(p + 28);
        head.OutputFormat = datagram.U32(p + 32);
        head.Output = datagram.U32(p + 36);
    }
    // The record count is the last word of the fixed part in all four formats; in a compact flow
    // sample it is at p + 28 and the records start at p + 32.
    head.RecordCount = datagram.U32(p + fixed - 4);
    head.Records = p + fixed;
    return true;
}

std::string TSFlowDatagram::WalkRecords(const TBigEndianReader& datagram, std::size_t sampleOffset,
                                        const TSFlowSampleHead& head,
                                        const std::function<void(const TSFlowRecord&)>& onRecord) {
    const std::size_t end = sampleOffset + SampleWords + datagram.U32(sampleOffset + 4);
    std::size_t position = head.Records;
    for (std::uint32_t k = 0; k < head.RecordCount; ++k) {
        // This test comes first because the subtraction below would wrap around if fewer than 8
        // bytes were left. Padding can also carry the position past the end.
        if (position + RecordWords > end) {
            return "the sample" + Where(sampleOffset) + " announces " +
                   std::to_string(head.RecordCount) + " records and holds " + std::to_string(k);
        }
        const std::size_t length = datagram.U32(position + 4);
        if (length > end - position - RecordWords) {
            return "record " + std::to_string(k + 1) + " of the sample" + Where(sampleOffset) +
                   " has a length of " + std::to_string(length) + " bytes, past its sample";
        }
        // Records are handed over as they are found, so those before a bad one have already
        // reached the caller when the problem text is returned.
        onRecord(TSFlowRecord{datagram.U32(position), position + RecordWords, length});
        position += RecordWords + PaddedLength(length);
    }
    return {};
}

void TSFlowDatagram::Walk(const TSampleHandler& onSample, const TCounterHandler& onCounter) {
    // A header that does not fit ends the walk without a problem text; callers learn of it from
    // HeaderFits.
    if (!HeaderFits()) return;
    const std::size_t received = FDatagram.Size();
    const std::uint32_t count = SampleCount();
    std::size_t position = AgentEnd() + 16;
    // The announced count may be far too high, but each turn moves on by at least 8 bytes, so the
    // received size bounds the loop.
    for (std::uint32_t k = 0; k < count; ++k) {
        if (position + SampleWords > received) {
            FProblems.push_back("the datagram announces " + std::to_string(count) +
                                " samples and holds " + std::to_string(k));
            return;
        }
        const std::uint32_t format = FDatagram.U32(position);
        const std::size_t length = FDatagram.U32(position + 4);
        if (length > received - position - SampleWords) {
            FProblems.push_back("sample " + std::to_string(k + 1) + Where(position) +
                                " has a length of " + std::to_string(length) +
                                " bytes, past the datagram's end");
            // Without a usable length the next sample cannot be found, so the walk ends here. A
            // sample too short for its format, below, is noted and stepped over.
            return;
        }
        TSFlowSampleHead head;
        if (FixedSize(format) == 0) {
            ++FSkippedSamples;
        } else if (!ReadSampleHead(FDatagram, position, head)) {
            FProblems.push_back("sample " + std::to_string(k + 1) + Where(position) +
                                " is too short for its format: " + std::to_string(length) +
                                " bytes");
        } else {
            const std::size_t sample = position;
            std::string problem =
                WalkRecords(FDatagram, sample, head, [&](const TSFlowRecord& record) {
                    if (head.IsFlow) {
                        if (!IsDecodedFlowRecord(record.Format)) ++FSkippedRecords;
                    } else if (FindSFlowCounterLayout(record.Format) == nullptr) {
                        ++FSkippedRecords;
                    } else {
                        onCounter(head, sample, record);
                    }
                });
            if (!problem.empty()) FProblems.push_back(std::move(problem));
            // Called even when a record did not fit, after the sample's counter records have gone
            // to onCounter.
            onSample(head, sample);
        }
        // The length was checked without its padding, so a last sample of 61 bytes moves the
        // position by 8 + 64, possibly past the end; the test at the top of the loop allows for
        // that.
        position += SampleWords + PaddedLength(length);
    }
}

}  // namespace tallowmere
