// The samples of one sFlow datagram bound for one stream: its flow samples (one row each), or
// the counter records of one format (one row each), read in place from the receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"
#include "decoding/TRecordSource.h"
#include "decoding/sflow/SFlowFields.h"
#include "decoding/sflow/TSFlowDatagram.h"

namespace tallowmere {

class TSFlowSampleRun final : public TRecordSource {
  public:
    // layout: the counter records' format, or null for flow samples. buffer and dataSize as for
    // the datagram; the buffer must stay unchanged while the run is used.
    TSFlowSampleRun(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                    const TSFlowCounterLayout* layout);

    // A flow sample at offset, or a counter record of the sample at offset.
    void AddFlowSample(std::size_t offset) { FItems.push_back({offset, 0, 0}); }
    void AddCounterRecord(std::size_t sampleOffset, const TSFlowRecord& record) {
        FItems.push_back({sampleOffset, record.Offset, record.Length});
    }

    int Version() const { return TSFlowDatagram::Version5; }
    int Count() const override { return static_cast<int>(FItems.size()); }
    THeaderList Fields() const;
    std::optional<TRow> GetRow(int idx) const;
    bool FillRow(int idx, TRow& row) const override;

    // The header list of flow samples, and of counter records of a layout.
    static THeaderList FlowFields();
    static THeaderList CounterFields(const TSFlowCounterLayout& layout);

  private:
    struct TItem {
        std::size_t Sample;
        std::size_t Record;  // counter records only
        std::size_t RecordLength;
    };
    void FillFlow(const TItem& item, TRow& row) const;
    void FillCounters(const TItem& item, TRow& row) const;

    const TBigEndianReader FDatagram;
    const TSFlowCounterLayout* const FLayout;
    // Of the datagram header, the same for every row.
    std::string FAgent;
    std::uint32_t FSubAgent = 0;
    std::uint32_t FSequence = 0;
    std::uint32_t FUptime = 0;
    std::vector<TItem> FItems;
};

}  // namespace tallowmere
