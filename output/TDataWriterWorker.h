// Base of the writer workers: one thread per output stream with a double buffer. Receivers append
// rows to the pending buffer under a short lock; the thread swaps it out and hands the batch to
// WriteBatch, about every 100 ms when rows trickle in and at once while rows keep coming.
//
// For subclasses (the file and the database worker):
// - Override WriteBatch. It runs on the worker thread only, without any lock, on FWriteBuffer,
//   which no other thread touches. Leave FWriteBuffer in place to have the batch tried again on
//   the next pass, or reset it (batch done or discarded); RetireBatch is the cheaper way to end a
//   batch that was written, and BatchStored ends one that was written whole, counting it into
//   FRecCount. Between rows call ShouldGiveUp() and return false, batch left in place, as soon as
//   it is true.
// - A worker that writes each row as a line of text can have its rows formatted as they are
//   queued instead: its constructor calls QueueAsLines and it overrides AppendLine. Its batches
//   are then FWriteLines (FWriteBuffer stays null), and rows stay with whoever queued them. The
//   row's values are read where they were just made, on the queueing thread's core, instead of
//   travelling to the writer's core and back, and the writer is left with writing the text.
// - Use FNamePrefix, FSource, FTemplateID, FSenderID, FHeaders, FWriteBuffer, FWriteLines,
//   FRecCount, GetFieldName, GetFieldSize, Count, LogError, LogInfo, ShouldGiveUp,
//   SleepUnlessStopping, RetireBatch and BatchStored.
// - Call Stop() first thing in the destructor, so that the thread has ended before the
//   subclass's members go (the router also stops a worker before destroying it).
// - Start() is called by the router once the object is fully built; never call it yourself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "decoding/FlowRow.h"
#include "output/TLineBatch.h"
#include "output/TLineBuffer.h"
#include "output/TRoomSignal.h"
#include "output/TRowList.h"

namespace tallowmere {

class TLogger;

class TDataWriterWorker {
  public:
    TDataWriterWorker(std::string ANamePrefix, std::string ASource, int ATemplateId, int ASenderId,
                      THeaderList AHeaders, TLogger* ALogger);
    virtual ~TDataWriterWorker();
    TDataWriterWorker(const TDataWriterWorker&) = delete;
    TDataWriterWorker& operator=(const TDataWriterWorker&) = delete;

    // Starts the thread; called once, after the most derived constructor has finished.
    void Start();
    // Asks the thread to end after the row in progress; does not wait.
    void Terminate();
    // Refuses further rows, ends the thread and waits for it. Rows still held are not written.
    // Safe to call more than once.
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

    std::string GetFieldName(int idx) const;  // "" out of range
    int GetFieldSize(int idx) const;          // 10 out of range
    int Count() const;                        // number of header fields

    int Handle() const { return FHandle; }
    void SetHandle(int handle) { FHandle = handle; }
    const std::string& Source() const { return FSource; }
    int TemplateID() const { return FTemplateID; }
    int SenderID() const { return FSenderID; }

    // The router's signal, notified whenever this worker empties its pending buffer; set
    // before Start.
    void SetRoomSignal(TRoomSignal* signal) { FRoomSignal = signal; }
    // The collector's stop, which ends the thread as Terminate does; set before Start.
    void SetStopToken(std::stop_token stop) { FStop = std::move(stop); }
    // When the pending buffer was last emptied, or the worker last found nothing to do: a
    // stream whose writer made room within the router's patience is waited for, one that did
    // not refuses rows.
    std::chrono::steady_clock::time_point LastRoomMade() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(FLastRoomMade.load()));
    }
    // False once the worker takes no more rows (stopping, or its thread has ended).
    bool Accepting() const { return !FClosing && !FEnded; }
    // Rows of batches that WriteBatch reported written, over the worker's whole life.
    std::uint64_t WrittenRows() const { return FWrittenRows; }

    // Rows waiting in the pending buffer (not yet swapped out).
    std::size_t PendingCount() const { return FPendingCount; }

  protected:
    // Writes FWriteBuffer (or FWriteLines); true when it was written or there was none.
    virtual bool WriteBatch() = 0;
    // Called from the constructor of a worker whose rows are to be formatted as they are queued.
    void QueueAsLines();
    // The row as the line the file holds, appended to out; called by the queueing threads, under
    // the worker's lock, so it may read nothing that changes once the thread has started.
    virtual void AppendLine(TLineBuffer& out, const TRow& row) const;

    // True once the thread is to end: terminated, stopped, or the collector is stopping.
    bool ShouldGiveUp() const { return FTerminated || FClosing || FStop.stop_requested(); }
    // Sleeps, but returns at once when ShouldGiveUp becomes true.
    void SleepUnlessStopping(std::chrono::milliseconds time);

    void LogError(const std::string& text) const;
    void LogInfo(const std::string& text) const;

    // Ends a written batch (FWriteBuffer becomes null). Its rows go back to the threads that
    // queue rows, one with each row they queue: AddData frees it there, so that memory goes back
    // where it was taken instead of every free contending with the receivers' allocations, and
    // AddRows hands it back to be filled again, values and all, so that no memory is taken at
    // all. At most two batches' worth of rows wait; rows beyond that are freed here.
    void RetireBatch();
    // Ends a batch that was written whole: counts its rows into FRecCount and retires it. True
    // when the count has passed Limit; it then starts again from 0 and the next batch goes into
    // a new file or table.
    bool BatchStored(std::int32_t Limit);

    TLogger* const FLogger;
    const std::string FNamePrefix;
    const std::string FSource;
    const int FTemplateID;
    const int FSenderID;
    const THeaderList FHeaders;
    std::unique_ptr<TRowList> FWriteBuffer;   // worker thread only
    std::unique_ptr<TLineBatch> FWriteLines;  // the same for a worker that queues lines
    std::int32_t FRecCount = 0;               // records since the last rollover, whole batches

  private:
    void Execute();
    bool SwapBuffers();
    // Makes the pending buffer the batch and a spare (or a new one) the pending buffer.
    template <typename TBuffer>
    bool SwapOut(std::unique_ptr<TBuffer>& pending, std::unique_ptr<TBuffer>& batch,
                 std::unique_ptr<TBuffer>& spare);
    bool HasBatch() const { return FWriteBuffer || FWriteLines; }
    std::size_t BatchRows() const;
    // AddRows and AddData of a worker that queues lines: formats the first rows that the pending
    // buffer has room for; mtx held.
    std::size_t AppendLines(std::span<const TRow> rows);
    // Gives row (empty) the storage of a spent row, when there is one; mtx held.
    void TakeSpentRow(TRow& row);
    void WakeForBatch();
    bool BatchDue() const;
    void MarkRoomMade();

    int FHandle = 0;
    TRoomSignal* FRoomSignal = nullptr;
    std::stop_token FStop;
    std::atomic<std::chrono::steady_clock::rep> FLastRoomMade;
    std::atomic<std::uint64_t> FWrittenRows{0};
    mutable std::timed_mutex mtx;       // guards FRowBuffer and the swap
    std::atomic<bool> FClosing{false};  // no further rows; the thread ends
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};  // the thread has left its loop
    std::unique_ptr<TRowList> FRowBuffer;
    bool FQueuesLines = false;
    std::unique_ptr<TLineBatch> FLineBuffer;  // the pending buffer of a worker that queues lines
    std::unique_ptr<TLineBatch> FSpareLines;  // worker thread only, as FSpare
    std::atomic<std::size_t> FPendingCount{0};
    // Guarded by mtx: rows of written batches, up to two pending buffers' worth, freed one per
    // AddData or handed back for refilling by AddRows. So a stream holds at most four batches'
    // worth of rows: pending, in flight and two waiting to be freed or refilled.
    TRowList FSpent;
    // Worker thread only: the emptied list of a retired batch, kept with its capacity to be the
    // next pending buffer, so that appending rows never grows a list under the lock.
    std::unique_ptr<TRowList> FSpare;

    // Wakes the thread for a stop or when enough rows wait to start a batch at once.
    std::mutex FWakeLock;
    std::condition_variable FWake;

    std::thread FThread;
};

}  // namespace tallowmere
