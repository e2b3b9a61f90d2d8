// Datagrams taken from the socket in one call, on their way to the output: their receive
// buffers, the record runs the receiver thread found in them, and the rows decoded from those.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "decoding/RecordLines.h"
#include "decoding/TRecordSource.h"
#include "decoding/TrafficTally.h"
#include "enrichment/TEnrichment.h"
#include "output/TRowList.h"
#include "output/files/TLineFormat.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TUdpSocket.h"
#include "text/TLineBatch.h"

namespace tallowmere {

// The records of one datagram or data set, bound for one stream of one source.
struct TRecordRun {
    int Handle = 0;
    std::unique_ptr<TRecordSource> Records;
    std::size_t Source = 0;  // which of the sources that share the socket sent it
    // The style of the lines of Handle's stream, when it writes lines of a file; null otherwise.
    const TLineStyle* Lines = nullptr;
    // Handle's stream stores the milliseconds of the times: its rows carry them after the
    // header's values (THeaderField::Milliseconds).
    bool Milliseconds = false;
    // Handle's stream gets the enrichment columns after the record's own (and before the
    // milliseconds), looked up in the stage's view of the run.
    std::shared_ptr<const TStreamEnrichment> Enrich;
    TEnrichment* Stage = nullptr;
    // The line format of Handle's stream when its enriched lines are written straight from the
    // datagram (Lines is its style).
    const TLineFormat* EnrichedLines = nullptr;

    int Count() const { return Records ? Records->Count() : 0; }
    bool Fill(int idx, TRow& row, TEnrichment::TView* view = nullptr) const {
        if (!Records->FillRow(idx, row)) return false;
        if (view != nullptr) view->Append(*Enrich, row);
        if (Milliseconds) Records->AppendMilliseconds(idx, row);
        return true;
    }
    // The style the records are written in straight from the datagram, without rows: records
    // that can be, bound for a stream of lines. Null when they become rows.
    const TLineStyle* LineStyle() const {
        const bool enriched = Enrich != nullptr && Stage != nullptr;
        return Lines != nullptr && (!enriched || EnrichedLines != nullptr) && Records->WritesLines()
                   ? Lines
                   : nullptr;
    }
};

// The rows (or, for Lines, the lines) up to End, from the end of the run of the same kind
// before, go to the stream of Handle.
struct TRowRun {
    int Handle = 0;
    std::size_t End = 0;
    std::size_t Source = 0;
    bool Lines = false;
};

class TReceivedBatch {
  public:
    static constexpr std::size_t Capacity = 64;

    TReceivedBatch()
        // calloc: the kernel's zero pages back the buffers until a datagram lands in them, so a
        // batch costs memory for what it receives, not 4 MiB.
        : FBytes(static_cast<std::uint8_t*>(std::calloc(Capacity, ReceiveBufferSize))) {
        if (!FBytes) throw std::bad_alloc();
        for (std::size_t i = 0; i < Capacity; ++i)
            FWindows[i] = std::span(FBytes.get() + i * ReceiveBufferSize, MaxDatagramSize);
    }

    // Where each datagram may land: MaxDatagramSize bytes of a 64 KiB buffer.
    std::span<const std::span<std::uint8_t>> Windows() const { return FWindows; }
    // The whole buffer of datagram i, which reads as zero past what landed in it.
    std::span<const std::uint8_t> Buffer(std::size_t i) const {
        return std::span(FBytes.get() + i * ReceiveBufferSize, ReceiveBufferSize);
    }
    // Clears what the datagrams before left past the end of those that just landed: decoders may
    // read past a datagram into its buffer's tail, which must read as zero.
    void ClearTails() {
        for (std::size_t i = 0; i < Received; ++i) {
            const std::size_t size = Got[i].Result.Size;
            if (size < FDirty[i])
                std::fill(FBytes.get() + i * ReceiveBufferSize + size,
                          FBytes.get() + i * ReceiveBufferSize + FDirty[i], 0);
            FDirty[i] = size;
        }
    }

    std::array<TReceivedDatagram, Capacity> Got;
    std::size_t Received = 0;
    std::vector<TRecordRun> Records;  // in datagram order

    // Kept by the decoder pool.
    bool Decoded = false;
    TRowList Rows;  // reused from batch to batch: rows handed on come back with spent storage
    std::size_t Filled = 0;
    TLineBatch Lines;  // the lines of the records written without rows
    std::vector<TRowRun> RowRuns;
    // Rows and lines that belong to the runs in RowRuns.
    std::size_t RowsInRuns = 0;
    std::size_t LinesInRuns = 0;
    // What the batch's records of each source (by index) carried, for its traffic.
    std::vector<TTrafficTally> Traffic;

  private:
    struct TFree {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, TFree> FBytes;
    std::array<std::span<std::uint8_t>, Capacity> FWindows;
    std::array<std::size_t, Capacity> FDirty{};
};

}  // namespace tallowmere
