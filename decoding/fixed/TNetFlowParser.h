// The common face of the decoders of NetFlow versions 1, 5, 6, 7 and 8: one decoder per received
// datagram, read in place (nothing copied, nothing kept but the datagram's bounds and where its
// records lie), whose records the decoders take as any reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"
#include "decoding/TRecordSource.h"

namespace tallowmere {

class TNetFlowParser : public TRecordSource {
  public:
    virtual ~TNetFlowParser() = default;
    TNetFlowParser(const TNetFlowParser&) = delete;
    TNetFlowParser& operator=(const TNetFlowParser&) = delete;

    // The header's version; 0 for an empty datagram.
    virtual int Version() const;
    // Rows the decoder yields: the header's count, cut to the whole records received.
    int Count() const override = 0;
    virtual std::uint8_t EngineType() const { return 0; }
    virtual std::uint8_t EngineId() const { return 0; }
    virtual std::uint8_t Aggregation() const { return 0; }
    virtual std::uint8_t AggVersion() const { return 0; }
    // A new header list on every call: field names with display widths, in row order.
    virtual THeaderList Fields() const = 0;
    // Row idx (from 0), or nothing when idx is negative or not below Count().
    virtual std::optional<TRow> GetRow(int idx) const = 0;
    // Makes row the row idx, reusing the storage row holds (its values are overwritten, their
    // number set); false, row untouched, when idx is out of range.
    bool FillRow(int idx, TRow& row) const override;

  protected:
    // buffer is the receive buffer (it must stay unchanged while the decoder is used), dataSize
    // the bytes received; nothing beyond either is read.
    TNetFlowParser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
        : FDatagram(buffer, dataSize) {}

    const TBigEndianReader FDatagram;
};

}  // namespace tallowmere
