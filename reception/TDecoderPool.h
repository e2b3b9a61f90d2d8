// The threads that turn the records of one receiver's datagrams into rows and hand them to the
// output in the order the datagrams arrived. A receiver that keeps up decodes its batches
// itself; once datagrams wait in the socket, its batches go to these threads, side by side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reception/TReceivedBatch.h"

namespace tallowmere {

class TDataWriter;
class TSourceTraffic;
class TSourceReception;

// The traffic counts of sources, in their order.
std::vector<TSourceTraffic*> TrafficOf(
    const std::vector<std::unique_ptr<TSourceReception>>& sources);

class TDecoderPool {
  public:
    // Threads are started as batches wait, up to threads; onError reports a batch whose
    // decoding failed. The writer may be null, and then no batch holds records. sources: how
    // many sources share the socket, each with its own count of refused rows.
    // traffic: where each source's traffic is counted (by index, none where short or null).
    // receivers: how many threads may receive into batches of the pool at once.
    TDecoderPool(TDataWriter* writer, std::size_t threads, std::function<void(std::string)> onError,
                 std::size_t sources = 1, std::vector<TSourceTraffic*> traffic = {},
                 std::size_t receivers = 1);
    // Finish.
    ~TDecoderPool();
    TDecoderPool(const TDecoderPool&) = delete;
    TDecoderPool& operator=(const TDecoderPool&) = delete;

    // A batch to receive into, its records cleared. Waits while every batch is taken: the
    // socket's buffer holds what arrives meanwhile.
    TReceivedBatch& Acquire();
    // Queues the batch for decoding. One without records goes back at once. With decodeHere,
    // and no other batch in flight, the calling thread decodes it and hands its rows on itself.
    void Submit(TReceivedBatch& batch, bool decodeHere = false);
    // Decodes and hands on what is queued, then ends the threads. Safe to call more than once.
    void Finish();

    // Rows of a source the output refused (closing, or behind) since the last call.
    std::uint64_t TakeRefusedRows(std::size_t source = 0) {
        return source < FRefusedRows.size() ? FRefusedRows[source].exchange(0) : 0;
    }
    // Records of a source whose decoding failed (out of memory or the like) since the last call.
    std::uint64_t TakeUndecodedRows(std::size_t source = 0) {
        return source < FUndecodedRows.size() ? FUndecodedRows[source].exchange(0) : 0;
    }

    // The most rows a batch holds before its rows go on while it is still being decoded.
    static constexpr std::size_t MaxBatchRows = 4096;
    // Threads a receiver decodes with: the machine's cores less two (one for the receiver thread,
    // one for the writers), at least 1 and at most 3.
    static std::size_t DefaultThreads();

  private:
    void Work();
    // Takes the oldest queued batch, decodes it and hands on what is ready; called and left
    // with the lock held.
    void RunQueued(std::unique_lock<std::mutex>& lock);
    bool DecodeBatch(TReceivedBatch& batch);
    // closed: how many of the run's rows are in row runs (bound for the output).
    void FillRows(TReceivedBatch& batch, const TRecordRun& run, bool& handing, std::size_t& closed);
    // The same for a run whose records become lines in style straight from the datagram.
    void FillLines(TReceivedBatch& batch, const TRecordRun& run, const TLineStyle& style,
                   bool& handing, std::size_t& closed);
    void CountUndecoded(std::size_t source, std::uint64_t rows);
    void WaitToHand(TReceivedBatch& batch);
    void HandOn(std::unique_lock<std::mutex>& lock, bool handing);
    void HandRows(TReceivedBatch& batch);
    void TallyRun(TReceivedBatch& batch, const TRecordRun& run) const;
    void AddTraffic(TReceivedBatch& batch);
    void Recycle(TReceivedBatch& batch);
    void StartThread();

    TDataWriter* const FWriter;
    const std::size_t FMaxThreads;
    const std::size_t FMaxBatches;
    const std::function<void(std::string)> FOnError;
    std::vector<std::atomic<std::uint64_t>> FRefusedRows;    // per source
    std::vector<std::atomic<std::uint64_t>> FUndecodedRows;  // per source
    const std::vector<TSourceTraffic*> FTraffic;             // per source

    std::mutex FMtx;
    std::condition_variable FWork;    // a batch was queued, or the pool is finishing
    std::condition_variable FFreed;   // a batch went back
    std::condition_variable FHanded;  // the thread handing rows on let go
    std::vector<std::unique_ptr<TReceivedBatch>> FBatches;
    std::vector<TReceivedBatch*> FFree;
    std::deque<TReceivedBatch*> FQueued;   // waiting for a thread
    std::deque<TReceivedBatch*> FInOrder;  // submitted and not yet handed on, oldest first
    bool FHanding = false;                 // one thread at a time hands rows on, batch after batch
    bool FFinishing = false;
    std::size_t FIdle = 0;
    std::vector<std::thread> FThreads;
};

}  // namespace tallowmere
