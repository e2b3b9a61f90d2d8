#include "output/TDataWriterWorker.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "decoding/Protocols.h"
#include "logging/TLogger.h"
#include "output/TPendingLines.h"
#include "output/TPendingRows.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

using namespace std::chrono_literals;

constexpr auto PassInterval = 100ms;
// Once this many rows wait, the next batch starts at once instead of after the pass interval:
// a stream that receives faster than one pending buffer per pass is written as fast as the disk
// allows, while a trickle is still written in one batch about every 100 ms.
constexpr std::size_t EarlyBatchRows = 4000;
constexpr int DefaultFieldSize = 10;

}  // namespace

TDataWriterWorker::TDataWriterWorker(std::string ANamePrefix, std::string ASource, int ATemplateId,
                                     int ASenderId, THeaderList AHeaders, TLogger* ALogger,
                                     std::string AStreamName)
    : FLogger(ALogger),
      FNamePrefix(std::move(ANamePrefix)),
      FSource(std::move(ASource)),
      FTemplateID(ATemplateId),
      FSenderID(ASenderId),
      FStreamName(AStreamName.empty() ? StreamVersionName(ATemplateId) : std::move(AStreamName)),
      FHeaders(std::move(AHeaders)),
      FLastRoomMade(std::chrono::steady_clock::now().time_since_epoch().count()),
      FPending(std::make_unique<TPendingRows>(FWriteBuffer, mtx)) {}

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

void TDataWriterWorker::Close() {
    if (LockWithinWait(mtx)) {
        FClosing = true;
        mtx.unlock();
    } else {
        // Nobody may append any more (the router no longer calls in); the flag alone refuses.
        FClosing = true;
        LogError("Writer lock not obtained within 10 seconds while stopping");
    }
    {
        std::lock_guard wake(FWakeLock);
        FWake.notify_all();
    }
    if (FRoomSignal != nullptr) FRoomSignal->Notify();  // whoever waits for room looks again
}

void TDataWriterWorker::Stop() {
    Close();
    Terminate();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TDataWriterWorker::CmpHdrs(const THeaderList& headers) const {
    return !FClosing && headers == FHeaders;
}

bool TDataWriterWorker::AddData(TRow& data) {
    TRow spent;  // freed here, outside the lock
    return Enqueue([&](TPendingBuffer& pending) -> std::size_t {
               return pending.AppendOne(data, spent) ? 1 : 0;
           }) == 1;
}

std::size_t TDataWriterWorker::AddRows(std::span<TRow> rows) {
    if (rows.empty()) return 0;
    if (FLineFormat) return AddAsLines(rows);
    return Enqueue([&](TPendingBuffer& pending) { return pending.Append(rows); });
}

std::size_t TDataWriterWorker::AddAsLines(std::span<TRow> rows) {
    // Each queueing thread formats into its own lines, kept from call to call for their memory;
    // only as many rows as the pending buffer has room for now, since the rest would be refused.
    thread_local TLineBatch formatted;
    formatted.Clear();
    const std::size_t room = MaxPendingRows - std::min<std::size_t>(FPendingCount, MaxPendingRows);
    const std::size_t count = std::min(rows.size(), room);
    if (count == 0 || FClosing) return 0;
    formatted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A line that cannot get its memory is not queued; the lines before it are.
        try {
            FLineFormat->Append(formatted.Text, rows[i]);
        } catch (...) {
            if (i == 0) throw;
            break;
        }
        formatted.EndLine();
    }
    return Enqueue([&](TPendingBuffer& pending) {
        return static_cast<TPendingLines&>(pending).AppendLines(formatted, 0, formatted.size());
    });
}

std::size_t TDataWriterWorker::AddLines(const TLineBatch& lines, std::size_t first,
                                        std::size_t count) {
    if (FLineFormat == nullptr || count == 0) return 0;
    return Enqueue([&](TPendingBuffer& pending) {
        return static_cast<TPendingLines&>(pending).AppendLines(lines, first, count);
    });
}

template <typename TAppend>
std::size_t TDataWriterWorker::Enqueue(TAppend append) {
    // A full buffer refuses without the lock, so that threads refused in a tight loop leave the
    // lock to the thread that is about to empty the buffer.
    if (!Accepting() || FPendingCount >= MaxPendingRows) return 0;
    if (!LockWithinWait(mtx)) return 0;
    std::unique_lock guard(mtx, std::adopt_lock);
    // A worker whose thread has ended takes nothing: its queue would never be written.
    if (FClosing || FEnded) return 0;
    const std::size_t before = FPendingCount;
    const std::size_t taken = append(*FPending);
    const std::size_t pending = before + taken;
    FPendingCount = pending;
    guard.unlock();
    if (before < EarlyBatchRows && pending >= EarlyBatchRows) WakeForBatch();
    return taken;
}

void TDataWriterWorker::QueueAsLines(const TLineFormat& format) {
    FPending = std::make_unique<TPendingLines>(FWriteLines, format);
    FLineFormat = &format;
}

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

bool TDataWriterWorker::BatchStored(std::int32_t Limit) {
    if (!FPending->HasBatch()) return false;
    FWrittenRows += FPending->BatchRows();
    FRecCount += static_cast<std::int32_t>(FPending->BatchRows());
    const bool rollOver = FRecCount > Limit;
    if (rollOver) FRecCount = 0;
    RetireBatch();
    return rollOver;
}

void TDataWriterWorker::RetireBatch() {
    FPending->Retire();
}

void TDataWriterWorker::LoseBatch(std::size_t stored) {
    if (!FPending->HasBatch()) return;
    const std::size_t rows = FPending->BatchRows();
    stored = std::min(stored, rows);
    FWrittenRows += stored;
    FFailedRows += rows - stored;
    FRecCount += static_cast<std::int32_t>(stored);
    RetireBatch();
}

void TDataWriterWorker::TakeOverBatch() {
    if (!FPending->HasBatch()) return;
    FTakenOver = true;
    RetireBatch();
}

void TDataWriterWorker::CountWrittenBatch(std::size_t rows) {
    FWrittenRows += rows;
    ++FWrittenBatches;
}

bool TDataWriterWorker::SwapBuffers() {
    if (FPending->HasBatch() || FPendingCount == 0) return false;
    FPending->PrepareSwap();
    if (!LockWithinWait(mtx)) return false;
    std::lock_guard guard(mtx, std::adopt_lock);
    if (!FPending->Swap()) return false;
    FPendingCount = 0;
    MarkRoomMade();
    return true;
}

bool TDataWriterWorker::BatchDue() const {
    return !FPending->HasBatch() && FPendingCount >= EarlyBatchRows;
}

void TDataWriterWorker::Execute() {
    pthread_setname_np(pthread_self(), "tm-writer");  // shown by top and debuggers
    bool failed = false;
    try {
        while (!ShouldGiveUp()) {
            SwapBuffers();
            // A worker with nothing to do keeps up, however long ago it last made room: rows
            // that find its buffer full (a burst) wait for it.
            if (!FPending->HasBatch() && FPendingCount == 0)
                FLastRoomMade = std::chrono::steady_clock::now().time_since_epoch().count();
            // A batch that was not written waits for the next pass, even while draining.
            bool written = true;
            if (FPending->HasBatch()) {
                written = WriteBatch();
                if (written) {
                    if (!std::exchange(FTakenOver, false)) ++FWrittenBatches;
                    FFailing = false;
                } else if (!ShouldGiveUp()) {
                    ++FWriteFailures;
                    FFailing = true;
                }
            }
            Pass(FClosing);
            if (Drained()) break;
            // Draining with only rows handed on left: their writers wake the thread when done.
            if (written && (BatchDue() || (FClosing && RowsQueued()))) continue;
            std::unique_lock wake(FWakeLock);
            FWake.wait_for(wake, PassInterval, [this, written] {
                return ShouldGiveUp() || Drained() ||
                       (written && (BatchDue() || (FClosing && RowsQueued())));
            });
        }
    } catch (const std::exception& error) {
        LogError(error.what());
        failed = true;
    } catch (...) {
        LogError("Writer thread ended by an unknown error");
        failed = true;
    }
    std::uint64_t unanswered = 0;
    try {
        unanswered = EndOwnWork();
    } catch (...) {
        LogError("Writer thread could not end its writes in flight");
        unanswered = Unanswered();
    }
    FEndedByError = failed;
    CountHeldAtEnd(failed, unanswered);
    if (FRoomSignal != nullptr) FRoomSignal->Notify();
}

void TDataWriterWorker::CountHeldAtEnd(bool failed, std::uint64_t unanswered) {
    // Under the lock, so that no row is taken after the count: whatever the worker still holds
    // is never written.
    const bool locked = LockWithinWait(mtx);
    FClosing = true;
    FEnded = true;
    const std::uint64_t held =
        FPendingCount + (FPending->HasBatch() ? FPending->BatchRows() : 0) + unanswered;
    FPendingCount = 0;
    if (locked) mtx.unlock();
    (failed ? FFailedRows : FUnwrittenAtStop) += held;
}

}  // namespace tallowmere
