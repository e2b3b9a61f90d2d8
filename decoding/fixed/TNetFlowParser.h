// The common face of the decoders of NetFlow versions 1, 5, 6, 7 and 8 and of the runs of sFlow
// samples: one decoder per received datagram (or run), read in place (nothing copied, nothing
// kept but the datagram's bounds and where its records lie).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"

namespace tallowmere {

class TFixedLayoutParser;

class TNetFlowParser {
  public:
    virtual ~TNetFlowParser() = default;
    TNetFlowParser(const TNetFlowParser&) = delete;
    TNetFlowParser& operator=(const TNetFlowParser&) = delete;

    // The header's version; 0 for an empty datagram.
    virtual int Version() const;
    // Rows the decoder yields: the header's count, cut to the whole records received.
    virtual int Count() const = 0;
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
    virtual bool FillRow(int idx, TRow& row) const;
    // Appends to row the milliseconds of record idx's times that its header marks
    // (THeaderField::Milliseconds), for a writer that stores them; nothing for a decoder whose
    // times have none, or when idx is out of range.
    virtual void AppendMilliseconds(int idx, TRow& row) const {
        (void)idx;
        (void)row;
    }
    // The decoder as one of records of a fixed layout, whose texts can be written without a row;
    // null for the others.
    virtual const TFixedLayoutParser* FixedLayout() const { return nullptr; }

  protected:
    // buffer is the receive buffer (it must stay unchanged while the decoder is used), dataSize
    // the bytes received; nothing beyond either is read.
    TNetFlowParser(std::span<const std::uint8_t> buffer, std::size_t dataSize)
        : FDatagram(buffer, dataSize) {}

    const TBigEndianReader FDatagram;
};

}  // namespace tallowmere
