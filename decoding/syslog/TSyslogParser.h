// The row of one received syslog message: when it came and from whom, its priority as facility
// and severity, its timestamp as given and in UTC, its header fields, structured data and text.
// Read in place from the receive buffer, as the NetFlow decoders read their datagrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"
#include "decoding/TRecordSource.h"

namespace tallowmere {

class TSyslogParser final : public TRecordSource {
  public:
    // buffer and dataSize: the message (one datagram or one frame of a TCP stream) without its
    // framing; receivedMicros: when it was received, in microseconds since 1970 (UTC); sender:
    // the address text of whoever sent it.
    TSyslogParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                  std::int64_t receivedMicros, std::string sender);

    int Count() const override { return 1; }
    THeaderList Fields() const { return Headers(); }
    std::optional<TRow> GetRow(int idx) const;
    bool FillRow(int idx, TRow& row) const override;

    // The fields of every syslog row, in row order.
    static const THeaderList& Headers();

  private:
    const TBigEndianReader FDatagram;
    const std::int64_t FReceivedMicros;
    const std::string FSender;
};

}  // namespace tallowmere
