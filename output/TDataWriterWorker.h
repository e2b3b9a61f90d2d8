// Base of the writer workers: one thread per output stream with a double buffer. Threads that
// queue rows append them to the pending buffer under a short lock; the worker's thread swaps it
// out and hands the batch to the writer, about every 100 ms when rows trickle in and at once
// while rows keep coming. A stop drains: Close refuses further rows, the thread writes what it
// holds and ends; Terminate makes it give up at its next look (the stop's deadline). Every row a
// worker took is counted once: written, lost to a write failure, or not written at the stop.
//
// What a destination's writer implements (all on the worker's thread):
//   WriteBatch()       writes FWriteBuffer (or FWriteLines) and ends it (BatchStored when written
//                      whole, LoseBatch when it must be given up), or leaves it to be tried again
//                      on the next pass and returns false; returns false as soon as ShouldGiveUp().
//   Pass(closing)      optional: every pass, after the batch; work of the writer's own that is due.
//   Unanswered()       optional: rows of batches it took over (TakeOverBatch) and has not yet
//                      counted written or lost (by threads of its own); a drain waits for them.
//   EndOwnWork()       optional: as the thread ends, ends the writer's own threads and forgets
//                      what is still unanswered, returning how many rows that was.
// A writer of lines of text calls QueueAsLines in its constructor; its destructor calls Stop()
// first; the router calls Start().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "decoding/FlowRow.h"
#include "output/TPendingBuffer.h"
#include "output/TRoomSignal.h"
#include "output/TRowList.h"
#include "output/files/TLineFormat.h"
#include "text/TLineBatch.h"

namespace tallowmere {

class TLogger;

class TDataWriterWorker {
  public:
    // AStreamName: the version part of the stream's file or table names, as the row of the
    // protocol that reads the stream names it; empty: the collector's protocol table names it by
    // ATemplateId.
    TDataWriterWorker(std::string ANamePrefix, std::string ASource, int ATemplateId, int ASenderId,
                      THeaderList AHeaders, TLogger* ALogger, std::string AStreamName = {});
    virtual ~TDataWriterWorker();
    TDataWriterWorker(const TDataWriterWorker&) = delete;
    TDataWriterWorker& operator=(const TDataWriterWorker&) = delete;

    // Starts the thread; called once, after the most derived constructor has finished.
    void Start();
    // Asks the thread to end at its next look at ShouldGiveUp (between writes); does not wait.
    void Terminate();
    // Refuses further rows; the thread writes what it holds and then ends. Does not wait.
    void Close();
    // Refuses further rows, ends the thread and waits for it. Rows still held are not written
    // and are counted so. Safe to call more than once.
    void Stop();

    // True when headers equal this stream's header (names and widths, in order).
    bool CmpHdrs(const THeaderList& headers) const;
    // Appends the row to the pending buffer and takes it (moves from it; a worker that queues
    // lines formats it and leaves it as it is) when the buffer holds fewer than MaxPendingRows
    // rows; otherwise returns false and leaves the row untouched.
    bool AddData(TRow& data);
    // Appends rows from the front, in order, under one lock, as far as the pending buffer has
    // room, and returns how many it took. Each row taken is replaced by a row of an earlier,
    // written batch (values left in place, so that their storage can be filled again) or by an
    // empty row; a worker that queues lines leaves the rows it took as they are. The rows not
    // taken are left untouched.
    std::size_t AddRows(std::span<TRow> rows);
    // For a worker that queues lines: appends count lines of lines from line first on, in the
    // format of LineFormat, in order, under one lock, as far as the pending buffer has room, and
    // returns how many it took. 0 for a worker that queues rows.
    std::size_t AddLines(const TLineBatch& lines, std::size_t first, std::size_t count);
    // The format its rows become lines in, when it queues lines (null otherwise); it lives as
    // long as the worker.
    const TLineFormat* LineFormat() const { return FLineFormat; }

    std::string GetFieldName(int idx) const;  // "" out of range
    int GetFieldSize(int idx) const;          // 10 out of range
    int Count() const;                        // number of header fields

    int Handle() const { return FHandle; }
    void SetHandle(int handle) { FHandle = handle; }
    const std::string& Source() const { return FSource; }
    int TemplateID() const { return FTemplateID; }
    const std::string& StreamName() const { return FStreamName; }
    int SenderID() const { return FSenderID; }

    // The router's signal, notified whenever this worker empties its pending buffer; set
    // before Start.
    void SetRoomSignal(TRoomSignal* signal) { FRoomSignal = signal; }
    // When the pending buffer was last emptied, or the worker last found nothing to do: a
    // stream whose writer made room within the router's patience is waited for, one that did
    // not refuses rows.
    std::chrono::steady_clock::time_point LastRoomMade() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(FLastRoomMade.load()));
    }
    // False once the worker takes no more rows (stopping, or its thread has ended).
    bool Accepting() const { return !FClosing && !FEnded; }
    // True once the thread has left its loop (or never ran): nothing more is written.
    bool Ended() const { return FEnded || !FThread.joinable(); }
    // What became of the rows the worker took, over its whole life: written; lost because a
    // write failed for good (or the thread ended by an error); held when the thread ended at a
    // stop. Rows queued and not yet in one of these are still on their way.
    std::uint64_t WrittenRows() const { return FWrittenRows; }
    std::uint64_t FailedRows() const { return FFailedRows; }
    std::uint64_t UnwrittenAtStop() const { return FUnwrittenAtStop; }
    // Batches that WriteBatch reported written, and the passes on which it failed to write one
    // (kept for the next pass or lost) while the worker was not stopping.
    std::uint64_t WrittenBatches() const { return FWrittenBatches; }
    std::uint64_t WriteFailures() const { return FWriteFailures; }
    // True from a pass on which a batch could not be written until one is written again; and
    // once the thread has ended by an error (EndedByError), after which it takes no rows.
    bool Failing() const { return FFailing || FEndedByError; }
    bool EndedByError() const { return FEndedByError; }

    // Rows waiting in the pending buffer (not yet swapped out).
    std::size_t PendingCount() const { return FPendingCount; }
    // The file or table the stream writes now, as its writer last told it (ShowWriting); empty
    // before the first batch and between files. Any thread.
    std::string Writing() const {
        const std::lock_guard guard(FWritingLock);
        return FWriting;
    }

  protected:
    // Writes FWriteBuffer (or FWriteLines); true when it was written or there was none.
    virtual bool WriteBatch() = 0;
    // Called from the constructor of a worker whose rows are to be formatted as they are queued,
    // by format (which outlives the worker's thread). Its batches are then FWriteLines.
    void QueueAsLines(const TLineFormat& format);

    // True once the thread is to end without writing what it holds: terminated or stopped.
    bool ShouldGiveUp() const { return FTerminated; }
    // Sleeps, but returns at once when ShouldGiveUp becomes true.
    void SleepUnlessStopping(std::chrono::milliseconds time);

    void LogError(const std::string& text) const;
    void LogInfo(const std::string& text) const;

    // Ends a written batch (FWriteBuffer or FWriteLines becomes null); its storage goes back to
    // the pending buffers to come.
    void RetireBatch();
    // Ends a batch that was written whole: counts its rows as written and into FRecCount, and
    // retires it. True when the count has passed Limit; it then starts again from 0 and the next
    // batch goes into a new file or table.
    bool BatchStored(std::int32_t Limit);
    // Rows of the batch in flight that were written although the batch stays (the first lines
    // of a batch cut short); they are gone from it.
    void CountWritten(std::size_t rows) { FWrittenRows += rows; }
    // Ends a batch that cannot be written (refused, or a failure that leaves it unknown what was
    // stored): its rows, less stored of them, are counted as lost to a write failure.
    void LoseBatch(std::size_t stored = 0);

    // Ends the batch in flight as taken over by the writer: its rows are the writer's to count
    // (CountWrittenBatch, CountLost) once it knows what became of them, and in Unanswered until
    // then. Worker thread (or the thread that drives WriteBatch) only.
    void TakeOverBatch();
    // Any thread: rows taken over were written as one batch, or are lost.
    void CountWrittenBatch(std::size_t rows);
    void CountLost(std::size_t rows) { FFailedRows += rows; }
    // Any thread: the worker's thread looks again now instead of at its next pass.
    void WakeThread() { WakeForBatch(); }

    // What Writing tells from now on.
    void ShowWriting(const std::string& name) {
        const std::lock_guard guard(FWritingLock);
        if (FWriting != name) FWriting = name;
    }

    // The writer's part of the thread's passes (see above).
    virtual void Pass(bool closing) { (void)closing; }
    virtual std::uint64_t Unanswered() const { return 0; }
    virtual std::uint64_t EndOwnWork() { return 0; }

    TLogger* const FLogger;
    const std::string FNamePrefix;
    const std::string FSource;
    const int FTemplateID;
    const int FSenderID;
    const std::string FStreamName;
    const THeaderList FHeaders;
    std::unique_ptr<TRowList> FWriteBuffer;   // the batch in flight; worker thread only
    std::unique_ptr<TLineBatch> FWriteLines;  // the same for a worker that queues lines
    std::int32_t FRecCount = 0;               // records since the last rollover, whole batches

  private:
    void Execute();
    bool SwapBuffers();
    bool Drained() const {
        return FClosing && !FPending->HasBatch() && FPendingCount == 0 && Unanswered() == 0;
    }
    // While draining: rows are still queued or in the batch (not only held by others).
    bool RowsQueued() const { return FPending->HasBatch() || FPendingCount > 0; }
    // At the thread's end: refuses further rows and counts what is still held (unanswered of it
    // by the writer), as lost to a failure (failed) or as not written at the stop.
    void CountHeldAtEnd(bool failed, std::uint64_t unanswered);
    // The outline of AddRows and AddData: append(pending buffer) under the lock, which returns
    // how many rows it took.
    template <typename TAppend>
    std::size_t Enqueue(TAppend append);
    std::size_t AddAsLines(std::span<TRow> rows);
    void WakeForBatch();
    bool BatchDue() const;
    void MarkRoomMade();

    int FHandle = 0;
    TRoomSignal* FRoomSignal = nullptr;
    std::atomic<std::chrono::steady_clock::rep> FLastRoomMade;
    std::atomic<std::uint64_t> FWrittenRows{0};
    std::atomic<std::uint64_t> FFailedRows{0};
    std::atomic<std::uint64_t> FUnwrittenAtStop{0};
    std::atomic<std::uint64_t> FWrittenBatches{0};
    std::atomic<std::uint64_t> FWriteFailures{0};
    std::atomic<bool> FFailing{false};
    std::atomic<bool> FEndedByError{false};
    bool FTakenOver = false;  // the last WriteBatch took its batch over; worker thread only
    // Guards the pending buffer (and its spent rows) and FClosing's change; held while rows are
    // appended and while the swap moves whole buffers.
    mutable std::timed_mutex mtx;
    std::atomic<bool> FClosing{false};     // no further rows; the thread ends once drained
    std::atomic<bool> FTerminated{false};  // the thread gives up what it holds
    std::atomic<bool> FEnded{false};       // the thread has left its loop
    std::unique_ptr<TPendingBuffer> FPending;
    // Set by QueueAsLines: rows become lines before the lock is taken, and only their text is
    // appended under it, so that the writer's swap never waits for a batch being formatted.
    const TLineFormat* FLineFormat = nullptr;
    std::atomic<std::size_t> FPendingCount{0};  // rows in the pending buffer

    // Wakes the thread for a stop or when enough rows wait to start a batch at once.
    std::mutex FWakeLock;
    std::condition_variable FWake;

    mutable std::mutex FWritingLock;  // guards FWriting
    std::string FWriting;

    std::thread FThread;
};

}  // namespace tallowmere
