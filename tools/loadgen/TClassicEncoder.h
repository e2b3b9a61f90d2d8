// Builds NetFlow V1, V5, V6, V7 and V8 datagrams from random records and, on request, the row
// the collector must write for each record.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/loadgen/ClassicLayouts.h"
#include "tools/loadgen/TExpectation.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSequenceSource.h"

namespace tallowmere::loadgen {

struct TClassicDatagram {
    const TClassicLayout* Layout = nullptr;
    std::vector<std::uint8_t> Bytes;
    std::vector<TTextRow> Rows;  // one per record in datagram order, when asked for
};

class TClassicEncoder {
  public:
    // Exports at the current time, every flow of the hour before (TExporterClock).
    void SetClockNow(bool now) { FClockNow = now; }

    TClassicEncoder(TRandom& rnd, std::uint8_t engineType, std::uint8_t engineId,
                    TSequenceSource& sequence)
        : FRnd(rnd), FEngineType(engineType), FEngineId(engineId), FSequence(sequence) {}

    // A datagram of `records` records whose header announces exactly that many.
    void Encode(const TClassicLayout& layout, int records, bool wantRows, TClassicDatagram& out);

    // The most records that keep a datagram within `payload` bytes.
    static int RecordsThatFit(const TClassicLayout& layout, std::size_t payload);
    static TTextRow HeaderNames(const TClassicLayout& layout);
    // The sender number the collector files these rows under: the engine id where the header
    // has one, else 0.
    std::uint32_t SenderArg(const TClassicLayout& layout) const;

  private:
    void EncodeHeader(const TClassicLayout& layout, int records, std::vector<std::uint8_t>& out);

    bool FClockNow = false;
    TRandom& FRnd;
    std::uint8_t FEngineType;
    std::uint8_t FEngineId;
    TSequenceSource& FSequence;  // flow numbers, per version and aggregation
};

}  // namespace tallowmere::loadgen
