#include "reception/TDecoderPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <system_error>

#include "output/TDataWriter.h"
#include "reception/TEnrichedLines.h"
#include "reception/TSourceReception.h"
#include "reception/TSourceTraffic.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

constexpr std::size_t PrefetchAhead = 6;
constexpr std::size_t FirstBatchRows = 256;

// Closes the run of rows (or lines) that the records of run filled since the run of the same
// kind before. The records of a stream's datagrams one after another make one run, handed on
// under one lock.
void CloseRun(TReceivedBatch& batch, const TRecordRun& run, bool lines) {
    std::size_t& inRuns = lines ? batch.LinesInRuns : batch.RowsInRuns;
    const std::size_t filled = lines ? batch.Lines.size() : batch.Filled;
    if (filled == inRuns) return;
    inRuns = filled;
    if (!batch.RowRuns.empty()) {
        TRowRun& last = batch.RowRuns.back();
        if (last.Handle == run.Handle && last.Source == run.Source && last.Lines == lines) {
            last.End = filled;
            return;
        }
    }
    batch.RowRuns.push_back(TRowRun{run.Handle, filled, run.Source, lines});
}

}  // namespace

std::vector<TSourceTraffic*> TrafficOf(
    const std::vector<std::unique_ptr<TSourceReception>>& sources) {
    std::vector<TSourceTraffic*> traffic;
    traffic.reserve(sources.size());
    for (const auto& source : sources) traffic.push_back(&source->Traffic());
    return traffic;
}

TDecoderPool::TDecoderPool(TDataWriter* writer, std::size_t threads,
                           std::function<void(std::string)> onError, std::size_t sources,
                           std::vector<TSourceTraffic*> traffic, std::size_t receivers)
    : FWriter(writer),
      FMaxThreads(std::max<std::size_t>(threads, 1)),
      // One batch being received by each receiving thread, and for each decoding thread one
      // being decoded and one waiting.
      FMaxBatches(2 * FMaxThreads + std::max<std::size_t>(receivers, 1)),
      FOnError(std::move(onError)),
      FRefusedRows(std::max<std::size_t>(sources, 1)),
      FUndecodedRows(std::max<std::size_t>(sources, 1)),
      FTraffic(std::move(traffic)) {
    FThreads.reserve(FMaxThreads);
    FBatches.reserve(FMaxBatches);
    FFree.reserve(FMaxBatches);
    // The first batch is there from the start, so that receiving never waits for memory.
    FBatches.push_back(std::make_unique<TReceivedBatch>());
    FFree.push_back(FBatches.back().get());
}

TDecoderPool::~TDecoderPool() {
    Finish();
}

std::size_t TDecoderPool::DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 1, 1, 3);
}

TReceivedBatch& TDecoderPool::Acquire() {
    std::unique_lock lock(FMtx);
    // Batches go back as soon as their rows are handed on, which takes at most a writer's
    // bounded wait for room.
    if (FFree.empty() && FBatches.size() < FMaxBatches) {
        try {
            FBatches.push_back(std::make_unique<TReceivedBatch>());
            return *FBatches.back();
        } catch (const std::bad_alloc&) {
            // Short of memory: the batches there are will do.
        }
    }
    while (FFree.empty()) FFreed.wait_for(lock, LockWait);
    TReceivedBatch* batch = FFree.back();
    FFree.pop_back();
    return *batch;
}

void TDecoderPool::Submit(TReceivedBatch& batch, bool decodeHere) {
    std::unique_lock lock(FMtx);
    if (batch.Records.empty()) {
        Recycle(batch);
        return;
    }
    FQueued.push_back(&batch);
    FInOrder.push_back(&batch);
    // With nothing else in flight, the receiver's own core decodes what it has just received:
    // no thread is woken and the datagrams are read where they arrived.
    if (decodeHere && FInOrder.size() == 1 && !FHanding) {
        RunQueued(lock);
        return;
    }
    // A thread that is decoding takes the next batch itself once it is done: another is woken
    // (or started) only when more batches wait than threads are busy. A source of moderate rate
    // keeps to one thread, whose caches stay warm, instead of waking a sleeping one for every
    // batch, which costs more than decoding it.
    const std::size_t busy = FThreads.size() - FIdle;
    if (FQueued.size() <= busy) return;
    if (FIdle == 0 && FThreads.size() < FMaxThreads) StartThread();
    if (FThreads.empty()) {
        // No thread could be started: the receiver decodes itself.
        RunQueued(lock);
        return;
    }
    FWork.notify_one();
}

void TDecoderPool::Finish() {
    {
        std::lock_guard lock(FMtx);
        FFinishing = true;
    }
    FWork.notify_all();
    for (std::thread& thread : FThreads)
        if (thread.joinable()) thread.join();
    FThreads.clear();
}

void TDecoderPool::StartThread() {
    try {
        FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
        if (FThreads.empty())
            FOnError(std::string("Could not start a decoding thread, decoding in the receiver: ") +
                     e.what());
    }
}

void TDecoderPool::Work() {
    pthread_setname_np(pthread_self(), "tm-decoder");  // shown by top and debuggers
    std::unique_lock lock(FMtx);
    for (;;) {
        if (!FQueued.empty()) {
            RunQueued(lock);
        } else if (FFinishing) {
            return;
        } else {
            ++FIdle;
            FWork.wait_for(lock, LockWait);
            --FIdle;
        }
    }
}

void TDecoderPool::RunQueued(std::unique_lock<std::mutex>& lock) {
    TReceivedBatch& batch = *FQueued.front();
    FQueued.pop_front();
    lock.unlock();
    const bool handing = DecodeBatch(batch);
    lock.lock();
    batch.Decoded = true;
    HandOn(lock, handing);
}

bool TDecoderPool::DecodeBatch(TReceivedBatch& batch) {
    bool handing = false;
    for (const TRecordRun& run : batch.Records) {
        std::size_t closed = 0;
        try {
            TallyRun(batch, run);
            FillRows(batch, run, handing, closed);
        } catch (const std::exception& e) {
            // Out of memory or the like: the rows of this run not yet in a row run are lost, the
            // other runs go on.
            batch.Filled = batch.RowsInRuns;
            batch.Lines.KeepFront(batch.LinesInRuns);
            FOnError(std::string("Decoding a datagram failed: ") + e.what());
        }
        // Every record counted as received becomes a row on its way, or is counted here.
        CountUndecoded(run.Source, static_cast<std::uint64_t>(std::max(run.Count(), 0)) - closed);
    }
    batch.Records.clear();
    return handing;
}

void TDecoderPool::TallyRun(TReceivedBatch& batch, const TRecordRun& run) const {
    if (run.Source >= FTraffic.size() || FTraffic[run.Source] == nullptr || !run.Records) return;
    if (batch.Traffic.size() < FTraffic.size()) batch.Traffic.resize(FTraffic.size());
    TTrafficTally& tally = batch.Traffic[run.Source];
    if (tally.Empty())
        tally.Talkers = FTraffic[run.Source]->TalkersWanted(
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
    tally.Flows += static_cast<std::uint64_t>(std::max(run.Count(), 0));
    run.Records->Tally(tally);
}

// Called by the one thread that hands rows on, so that a source's counts take its lock once a
// batch and never wait for another decoder.
void TDecoderPool::AddTraffic(TReceivedBatch& batch) {
    if (batch.Traffic.empty()) return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (std::size_t s = 0; s < batch.Traffic.size() && s < FTraffic.size(); ++s) {
        TTrafficTally& tally = batch.Traffic[s];
        if (tally.Empty()) continue;
        try {
            FTraffic[s]->Add(tally, now);
        } catch (const std::exception& e) {
            FOnError(std::string("Counting the traffic failed: ") + e.what());
        }
        tally.Clear();
    }
}

void TDecoderPool::CountUndecoded(std::size_t source, std::uint64_t rows) {
    if (rows != 0 && source < FUndecodedRows.size()) FUndecodedRows[source] += rows;
}

void TDecoderPool::FillRows(TReceivedBatch& batch, const TRecordRun& run, bool& handing,
                            std::size_t& closed) {
    if (const TLineStyle* style = run.LineStyle()) {
        FillLines(batch, run, *style, handing, closed);
        return;
    }
    const int count = run.Count();
    std::size_t start = batch.Filled;
    // The providers' snapshots are taken once for the run, so a refresh meanwhile changes
    // nothing under its rows.
    std::optional<TEnrichment::TView> view;
    if (run.Stage != nullptr && run.Enrich) view.emplace(run.Stage->Take());
    TEnrichment::TView* enrich = view ? &*view : nullptr;
    for (int j = 0; j < count; ++j) {
        if (batch.Filled == batch.Rows.size()) {
            if (batch.Rows.size() < MaxBatchRows) {
                batch.Rows.resize(std::clamp(2 * batch.Rows.size(), FirstBatchRows, MaxBatchRows));
            } else {
                // A batch of huge datagrams: its rows go on now, which means waiting until the
                // batches before it have gone on.
                CloseRun(batch, run, false);
                closed += batch.Filled - start;
                start = 0;
                if (!handing) WaitToHand(batch);
                handing = true;
                HandRows(batch);
            }
        }
        // The rows handed back by the writers were last read on another core: asking for the
        // cache lines of rows a few ahead lets those transfers overlap the decoding.
        if (batch.Filled + PrefetchAhead < batch.Rows.size())
            batch.Rows[batch.Filled + PrefetchAhead].Prefetch(true);
        if (run.Fill(j, batch.Rows[batch.Filled], enrich)) ++batch.Filled;
    }
    CloseRun(batch, run, false);
    closed += batch.Filled - start;
}

void TDecoderPool::FillLines(TReceivedBatch& batch, const TRecordRun& run, const TLineStyle& style,
                             bool& handing, std::size_t& closed) {
    const int count = run.Count();
    batch.Lines.reserve(MaxBatchRows);
    std::size_t start = batch.Lines.size();
    // An enriched stream: the providers' snapshots taken once for the run, as for rows.
    std::optional<TEnrichment::TView> view;
    std::optional<TEnrichedLines> tail;
    if (run.Stage != nullptr && run.Enrich && run.EnrichedLines != nullptr) {
        view.emplace(run.Stage->Take());
        tail.emplace(*view, *run.Enrich, run.EnrichedLines->Style());
    }
    for (int j = 0; j < count;) {
        if (batch.Lines.size() == MaxBatchRows) {
            // As for rows: the lines go on now, in their turn.
            CloseRun(batch, run, true);
            closed += batch.Lines.size() - start;
            start = 0;
            if (!handing) WaitToHand(batch);
            handing = true;
            HandRows(batch);
        }
        const int fit = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count - j),
                                                               MaxBatchRows - batch.Lines.size()));
        if (tail) {
            run.Records->AppendLines(style, batch.Lines, j, fit, *tail);
        } else {
            run.Records->AppendLines(style, batch.Lines, j, fit);
        }
        j += fit;
    }
    CloseRun(batch, run, true);
    closed += batch.Lines.size() - start;
}

void TDecoderPool::WaitToHand(TReceivedBatch& batch) {
    std::unique_lock lock(FMtx);
    while (FHanding || FInOrder.front() != &batch) FHanded.wait_for(lock, LockWait);
    FHanding = true;
}

void TDecoderPool::HandOn(std::unique_lock<std::mutex>& lock, bool handing) {
    // Whoever finishes a batch while nobody hands rows on hands on every decoded batch at the
    // front, in order; a batch decoded out of turn waits for that.
    if (!handing) {
        if (FHanding) return;
        FHanding = true;
    }
    while (!FInOrder.empty() && FInOrder.front()->Decoded) {
        TReceivedBatch& next = *FInOrder.front();
        FInOrder.pop_front();
        lock.unlock();
        HandRows(next);
        AddTraffic(next);
        lock.lock();
        Recycle(next);
    }
    FHanding = false;
    FHanded.notify_all();
}

void TDecoderPool::HandRows(TReceivedBatch& batch) {
    std::size_t rowsBegin = 0;
    std::size_t linesBegin = 0;
    for (const TRowRun& run : batch.RowRuns) {
        std::size_t& begin = run.Lines ? linesBegin : rowsBegin;
        const std::size_t first = begin;
        const std::size_t count = run.End - first;
        begin = run.End;
        // Rows refused (writer closing or its pending buffer full) stay and are overwritten.
        std::size_t taken = 0;
        try {
            if (FWriter != nullptr)
                taken = run.Lines ? FWriter->QueueLines(run.Handle, batch.Lines, first, count)
                                  : FWriter->QueueRows(run.Handle,
                                                       std::span(batch.Rows).subspan(first, count));
        } catch (const std::exception& e) {
            // Out of memory or the like: this run counts as refused, the later runs go on.
            FOnError(std::string("Handing rows to the output failed: ") + e.what());
        }
        if (run.Source < FRefusedRows.size()) FRefusedRows[run.Source] += count - taken;
    }
    batch.RowRuns.clear();
    batch.Filled = 0;
    batch.Lines.Clear();
    batch.RowsInRuns = 0;
    batch.LinesInRuns = 0;
}

void TDecoderPool::Recycle(TReceivedBatch& batch) {
    batch.Received = 0;
    batch.Records.clear();
    batch.RowRuns.clear();
    batch.Filled = 0;
    batch.Lines.Clear();
    batch.RowsInRuns = 0;
    batch.LinesInRuns = 0;
    batch.Decoded = false;
    FFree.push_back(&batch);
    FFreed.notify_one();
}

}  // namespace tallowmere
