#include "output/TDataWriterWorker.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "logging/TLogger.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

using namespace std::chrono_literals;

constexpr auto PassInterval = 100ms;
// Once this many rows wait, the next batch starts at once instead of after the pass interval:
// a stream that receives faster than one pending buffer per pass is written as fast as the disk
// allows, while a trickle is still written in one batch about every 100 ms.
constexpr std::size_t EarlyBatchRows = 4000;
constexpr std::size_t MaxSpentRows = 2 * MaxPendingRows;
constexpr int DefaultFieldSize = 10;

// Room for a whole pending buffer, so that queueing never takes memory for the list under the
// lock.
void ReserveRows(TRowList& rows) {
    rows.reserve(MaxPendingRows);
}
void ReserveRows(TLineBatch& lines) {
    lines.Ends.reserve(MaxPendingRows);
}

// Asks for the cache lines of row objects about to be moved out or in.
void PrefetchRange(const TRow* rows, std::size_t count) {
    const char* begin = reinterpret_cast<const char*>(rows);
    const char* end = reinterpret_cast<const char*>(rows + count);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line, 1);
}

}  // namespace

TDataWriterWorker::TDataWriterWorker(std::string ANamePrefix, std::string ASource, int ATemplateId,
                                     int ASenderId, THeaderList AHeaders, TLogger* ALogger)
    : FLogger(ALogger),
      FNamePrefix(std::move(ANamePrefix)),
      FSource(std::move(ASource)),
      FTemplateID(ATemplateId),
      FSenderID(ASenderId),
      FHeaders(std::move(AHeaders)),
      FLastRoomMade(std::chrono::steady_clock::now().time_since_epoch().count()),
      FRowBuffer(std::make_unique<TRowList>()) {}

TDataWriterWorker::~TDataWriterWorker() {
    Stop();
}

void TDataWriterWorker::Start() {
    if (FThread.joinable() || FClosing) return;
    MarkRoomMade();
    FThread = std::thread([this] { Execute(); });
}

void TDataWriterWorker::MarkRoomMade() {
    FLastRoomMade = std::chrono::steady_clock::now().time_since_epoch().count();
    if (FRoomSignal != nullptr) FRoomSignal->Notify();
}

void TDataWriterWorker::Terminate() {
    FTerminated = true;
    std::lock_guard wake(FWakeLock);
    FWake.notify_all();
}

void TDataWriterWorker::Stop() {
    if (LockWithinWait(mtx)) {
        FClosing = true;
        mtx.unlock();
    } else {
        // Nobody may append any more (the router no longer calls in); the flag alone ends the
        // thread, and the buffers are freed only after it has been joined.
        FClosing = true;
        LogError("Writer lock not obtained within 10 seconds while stopping");
    }
    {
        std::lock_guard wake(FWakeLock);
        FWake.notify_all();
    }
    if (FRoomSignal != nullptr) FRoomSignal->Notify();  // whoever waits for room looks again
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TDataWriterWorker::CmpHdrs(const THeaderList& headers) const {
    return !FClosing && headers == FHeaders;
}

bool TDataWriterWorker::AddData(TRow& data) {
    // A line is formatted from the row, which stays: one row is queued as any number are.
    if (FQueuesLines) return AddRows(std::span<TRow>(&data, 1)) == 1;
    // A full buffer refuses without the lock, so that receivers refused in a tight loop leave the
    // lock to the thread that is about to empty the buffer.
    if (FClosing || FPendingCount >= MaxPendingRows) return false;
    if (!LockWithinWait(mtx)) return false;
    std::unique_lock guard(mtx, std::adopt_lock);
    if (FClosing || !FRowBuffer || FRowBuffer->size() >= MaxPendingRows) return false;
    FRowBuffer->push_back(std::move(data));
    TRow spent;
    TakeSpentRow(spent);
    const std::size_t pending = FRowBuffer->size();
    FPendingCount = pending;
    guard.unlock();
    if (pending == EarlyBatchRows) WakeForBatch();
    return true;  // spent is freed here, outside the lock
}

std::size_t TDataWriterWorker::AddRows(std::span<TRow> rows) {
    if (rows.empty() || FClosing || FPendingCount >= MaxPendingRows) return 0;
    if (!LockWithinWait(mtx)) return 0;
    std::unique_lock guard(mtx, std::adopt_lock);
    if (FQueuesLines) {
        const std::size_t before = FPendingCount;
        const std::size_t taken = AppendLines(rows);
        const std::size_t pending = FPendingCount;
        guard.unlock();
        if (before < EarlyBatchRows && pending >= EarlyBatchRows) WakeForBatch();
        return taken;
    }
    if (FClosing || !FRowBuffer || FRowBuffer->size() >= MaxPendingRows) return 0;
    const std::size_t before = FRowBuffer->size();
    const std::size_t taken = std::min(rows.size(), MaxPendingRows - before);
    // The slots the rows go to and the spent rows that come back were last touched by the
    // writer's core: asking for all their cache lines first lets the transfers overlap.
    PrefetchRange(FRowBuffer->data() + before, taken);
    const std::size_t spent = std::min(taken, FSpent.size());
    PrefetchRange(FSpent.data() + FSpent.size() - spent, spent);
    for (std::size_t i = 0; i < taken; ++i) {
        FRowBuffer->push_back(std::move(rows[i]));
        rows[i].clear();  // a moved-from row, made empty for certain
        TakeSpentRow(rows[i]);
    }
    const std::size_t pending = before + taken;
    FPendingCount = pending;
    guard.unlock();
    if (before < EarlyBatchRows && pending >= EarlyBatchRows) WakeForBatch();
    return taken;
}

void TDataWriterWorker::QueueAsLines() {
    FQueuesLines = true;
    FLineBuffer = std::make_unique<TLineBatch>();
    ReserveRows(*FLineBuffer);
}

std::size_t TDataWriterWorker::AppendLines(std::span<const TRow> rows) {
    if (FClosing || !FLineBuffer) return 0;
    TLineBatch& pending = *FLineBuffer;
    const std::size_t taken =
        std::min(rows.size(), MaxPendingRows - std::min(pending.size(), MaxPendingRows));
    for (std::size_t i = 0; i < taken; ++i) {
        // A line that cannot get its memory is not queued; the lines before it are.
        try {
            AppendLine(pending.Text, rows[i]);
        } catch (...) {
            FPendingCount = pending.size();
            if (i == 0) throw;
            return i;
        }
        pending.EndLine();
    }
    FPendingCount = pending.size();
    return taken;
}

void TDataWriterWorker::AppendLine(TLineBuffer&, const TRow&) const {}

void TDataWriterWorker::WakeForBatch() {
    std::lock_guard wake(FWakeLock);
    FWake.notify_one();
}

std::string TDataWriterWorker::GetFieldName(int idx) const {
    if (idx < 0 || idx >= Count()) return "";
    return FHeaders[static_cast<std::size_t>(idx)].Name;
}

int TDataWriterWorker::GetFieldSize(int idx) const {
    if (idx < 0 || idx >= Count()) return DefaultFieldSize;
    return FHeaders[static_cast<std::size_t>(idx)].Width;
}

int TDataWriterWorker::Count() const {
    return static_cast<int>(FHeaders.size());
}

void TDataWriterWorker::SleepUnlessStopping(std::chrono::milliseconds time) {
    std::unique_lock wake(FWakeLock);
    FWake.wait_for(wake, time, [this] { return ShouldGiveUp(); });
}

void TDataWriterWorker::LogError(const std::string& text) const {
    if (FLogger != nullptr) FLogger->Log(FSource, lsError, text, 0);
}

void TDataWriterWorker::LogInfo(const std::string& text) const {
    if (FLogger != nullptr) FLogger->Log(FSource, lsInfo, text, 0);
}

void TDataWriterWorker::TakeSpentRow(TRow& row) {
    if (FSpent.empty()) return;
    row.swap(FSpent.back());
    FSpent.pop_back();
}

std::size_t TDataWriterWorker::BatchRows() const {
    return FWriteLines ? FWriteLines->size() : FWriteBuffer ? FWriteBuffer->size() : 0;
}

bool TDataWriterWorker::BatchStored(std::int32_t Limit) {
    if (!HasBatch()) return false;
    FRecCount += static_cast<std::int32_t>(BatchRows());
    const bool rollOver = FRecCount > Limit;
    if (rollOver) FRecCount = 0;
    RetireBatch();  // the written rows go back to the receivers to be filled again
    return rollOver;
}

void TDataWriterWorker::RetireBatch() {
    if (FWriteLines) {
        FWriteLines->Clear();  // its memory stays, for the next pending buffer
        FSpareLines = std::move(FWriteLines);
    }
    if (!FWriteBuffer) return;
    TRowList& batch = *FWriteBuffer;
    // Spent rows are pooled across batches of other sizes, up to what the pending buffer and the
    // batch in flight hold together, so that a receiver that queues more rows than the last
    // batch held still finds rows to fill again instead of taking fresh memory that this thread
    // would free later. The pool is merged with the batch outside the lock, which is held only
    // while whole lists change places; receivers queueing meanwhile get empty rows.
    TRowList pool;
    if (LockWithinWait(mtx)) {
        std::lock_guard guard(mtx, std::adopt_lock);
        FSpent.swap(pool);
    }
    if (pool.size() > batch.size()) pool.swap(batch);
    while (!pool.empty() && batch.size() < MaxSpentRows) {
        batch.push_back(std::move(pool.back()));
        pool.pop_back();
    }
    if (LockWithinWait(mtx)) {
        std::lock_guard guard(mtx, std::adopt_lock);
        if (FSpent.empty()) FSpent.swap(batch);  // only this thread fills it
    }
    // What is beyond the bound is freed here; the list with storage stays for reuse.
    pool.clear();
    batch.clear();
    if (batch.capacity() < pool.capacity()) batch.swap(pool);
    FSpare = std::move(FWriteBuffer);
}

template <typename TBuffer>
bool TDataWriterWorker::SwapOut(std::unique_ptr<TBuffer>& pending, std::unique_ptr<TBuffer>& batch,
                                std::unique_ptr<TBuffer>& spare) {
    // The next pending buffer is made ready before the lock is taken.
    std::unique_ptr<TBuffer> fresh = spare ? std::move(spare) : std::make_unique<TBuffer>();
    ReserveRows(*fresh);
    if (!LockWithinWait(mtx)) {
        spare = std::move(fresh);
        return false;
    }
    std::lock_guard guard(mtx, std::adopt_lock);
    if (FClosing || !pending || pending->empty()) {
        spare = std::move(fresh);
        return false;
    }
    batch = std::move(pending);
    pending = std::move(fresh);
    FPendingCount = 0;
    MarkRoomMade();
    return true;
}

bool TDataWriterWorker::SwapBuffers() {
    if (HasBatch() || FPendingCount == 0) return false;
    return FQueuesLines ? SwapOut(FLineBuffer, FWriteLines, FSpareLines)
                        : SwapOut(FRowBuffer, FWriteBuffer, FSpare);
}

bool TDataWriterWorker::BatchDue() const {
    return !HasBatch() && FPendingCount >= EarlyBatchRows;
}

void TDataWriterWorker::Execute() {
    pthread_setname_np(pthread_self(), "tm-writer");  // shown by top and debuggers
    try {
        while (!ShouldGiveUp()) {
            SwapBuffers();
            // A worker with nothing to do keeps up, however long ago it last made room: rows
            // that find its buffer full (a burst) wait for it.
            if (!HasBatch() && FPendingCount == 0)
                FLastRoomMade = std::chrono::steady_clock::now().time_since_epoch().count();
            if (HasBatch()) {
                const std::size_t rows = BatchRows();
                if (WriteBatch()) FWrittenRows += rows;
            }
            if (BatchDue()) continue;
            std::unique_lock wake(FWakeLock);
            FWake.wait_for(wake, PassInterval, [this] { return ShouldGiveUp() || BatchDue(); });
        }
    } catch (const std::exception& error) {
        LogError(error.what());
    } catch (...) {
        LogError("Writer thread ended by an unknown error");
    }
    FEnded = true;
    if (FRoomSignal != nullptr) FRoomSignal->Notify();
}

}  // namespace tallowmere
