/*
 * Routes decoded rows to one writer worker per stream and bounds how long anyone waits for those
 * workers. SetHeaders finds or makes a worker and returns a handle; row calls turn the handle back
 * into the worker under the shared lock, so many receivers queue at once and only adding a stream
 * or teardown needs the lock alone. Callers that meet a full buffer sleep on FRoom, which workers
 * notify when they make room or end. A stop sets FClosing and FGiveUpAt, the deadline that both
 * waiting callers and the drain obey.
 */
#include "output/TDataWriter.h"

#include <algorithm>
#include <thread>

#include "decoding/Protocols.h"
#include "logging/TLogger.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

// The header is not compared: one key can have several workers whose headers differ, and
// SetHeaders tells them apart with CmpHdrs.
bool SameKey(const TDataWriterWorker& worker, const std::string& source, int templateId,
             int senderId) {
    return worker.Source() == source && worker.TemplateID() == templateId &&
           worker.SenderID() == senderId;
}

}  // namespace

TDataWriter::TDataWriter(const TDestinationTable& destinations, TDestinationPlace place,
                         TLogger* ALogger, std::stop_token AStop)
    : FLogger(ALogger),
      FPlace(std::move(place)),
      FDestination([&]() -> std::optional<TDestination> {
          // Runs while members are being initialized and reads FPlace, so FPlace must stay
          // declared before FDestination. The row found is copied, and later calls use the copy
          // instead of the table.
          const TDestination* row = destinations.Find(FPlace.Type, FPlace.ConnectionString);
          if (row == nullptr) return std::nullopt;
          return *row;
      }()),
      FOnStop(AStop, TStartDeadline{this}) {
    const TFileRules& rules = FPlace.Files;
    if (FPlace.Type == dtFlatFile && !FPlace.NamePrefix.empty() &&
        (rules.RetentionDays > 0 || rules.RetentionMiB > 0))
        FRetention = std::make_unique<TFolderRetention>(FPlace.NamePrefix, rules, FLogger);
}

TDataWriter::TDataWriter(TDestinationType ADestinationType, std::string ANamePrefix,
                         TFlatFileType AFlatFileType, std::string AConnectionString,
                         TLogger* ALogger, std::stop_token AStop)
    : TDataWriter(StandardDestinations(),
                  {ADestinationType,
                   std::move(ANamePrefix),
                   AFlatFileType,
                   std::move(AConnectionString),
                   false,
                   {}},
                  ALogger, std::move(AStop)) {}

// The first caller fixes the deadline, as the exchange succeeds only while FGiveUpAt holds the
// clock's maximum. With 10 s allowed, a stop requested at second 100 sets 110, and a Drain at 103
// leaves it at 110. When the stop was requested before construction, the callback runs inside the
// constructor, with the default allowance.
void TDataWriter::StartStopDeadline() {
    using Clock = std::chrono::steady_clock;
    const auto at = (Clock::now() + FStopDeadline).time_since_epoch().count();
    auto unset = Clock::time_point::max().time_since_epoch().count();
    FGiveUpAt.compare_exchange_strong(unset, at);
    // Callers asleep in QueueWaiting computed their limit from the old deadline; this makes them
    // look again.
    FRoom.Notify();
}

std::chrono::steady_clock::time_point TDataWriter::StopDeadline() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(FGiveUpAt.load()));
}

TDataWriter::~TDataWriter() {
    // A router freed without a drain writes nothing more: its deadline is now.
    FGiveUpAt = std::chrono::steady_clock::now().time_since_epoch().count();
    // FGiveUpAt is no longer the maximum, so the deadline Drain tries to start changes nothing,
    // and DrainWorkers looks once and then ends the workers.
    Drain();
    FRoom.Notify();
    // Whoever holds the lock now is inside one call that waits at most 10 s for a worker; the
    // list may only be taken apart once that call has left.
    while (!LockWithinWait(mtx)) {
        if (FLogger != nullptr) FLogger->Log(lsError, "Output router still busy while stopping");
    }
    // Moving the list out under the lock leaves the router without workers, so a call that gets
    // the lock later finds none. Clear then runs unlocked, because stopping a worker joins its
    // thread and can take a while.
    TDWWList stopping = std::move(workers);
    mtx.unlock();
    stopping.Clear();
}

std::unique_ptr<TDataWriterWorker> TDataWriter::CreateWorker(const std::string& source,
                                                             int templateId, int senderId,
                                                             THeaderList headers,
                                                             const std::string& streamName) {
    // Runs under the router's exclusive lock, from SetHeaders. A null result makes SetHeaders
    // return 0 without using up a handle.
    if (FDestination && FDestination->Make) {
        TNewWriter made{FPlace,     source,  templateId,  senderId, std::move(headers),
                        streamName, FLogger, FCompression};
        return FDestination->Make(made);
    }
    // A number read from a hand-edited configuration that names no destination.
    if (FLogger != nullptr)
        FLogger->Log(source, lsError,
                     "Unknown destination type " + std::to_string(FPlace.Type) +
                         ": no output for this stream",
                     0);
    return nullptr;
}

int TDataWriter::SetHeaders(const std::string& source, int templateId, int senderId,
                            THeaderList headers) {
    return SetHeaders(source, templateId, senderId, std::move(headers),
                      StreamVersionName(templateId));
}

int TDataWriter::SetHeaders(const std::string& source, int templateId, int senderId,
                            THeaderList headers, const std::string& streamName) {
    if (headers.empty() || FClosing) return 0;
    if (!LockWithinWait(mtx)) return 0;
    std::lock_guard guard(mtx, std::adopt_lock);
    // Checked again now that the lock is held. Drain sets FClosing before it takes the lock to
    // pick workers, so a worker is either listed in time to be picked or not made at all.
    if (FClosing) return 0;
    // CmpHdrs is false for a closed worker, so a source that comes back after DrainSources gets a
    // new worker and handle, while the old one stays listed with its counts.
    for (const auto& worker : workers)
        if (SameKey(*worker, source, templateId, senderId) && worker->CmpHdrs(headers))
            return worker->Handle();
    auto worker = CreateWorker(source, templateId, senderId, std::move(headers), streamName);
    if (!worker) return 0;
    // Taken only once the worker exists, which keeps handles dense: handle n sits at index n - 1,
    // as WorkerOf relies on.
    const int handle = nextHandle++;
    // Handle and room signal are set before Start, since Start already notifies through the signal
    // and the new thread goes on to use it.
    worker->SetHandle(handle);
    worker->SetRoomSignal(&FRoom);
    worker->Start();
    workers.Add(std::move(worker));
    return handle;
}

TDataWriterWorker* TDataWriter::WorkerOf(int handle) const {
    // Every handle given out belongs to the worker appended with it, so it is also its place.
    if (handle <= 0) return nullptr;
    // Handle 3 looks at index 2. An index past the end gives null, and the comparison below
    // refuses a worker whose place and handle disagree.
    TDataWriterWorker* worker = workers.GetEntry(static_cast<std::size_t>(handle - 1));
    return worker != nullptr && worker->Handle() == handle ? worker : nullptr;
}

// Calls use with the handle's worker under the router's lock; otherwise (unknown handle, lock
// not obtained, closing) returns fallback.
template <typename T, typename F>
T TDataWriter::WithWorker(int handle, T fallback, F use) {
    // The early test spares callers the wait for the lock during a stop; the one under the lock
    // catches a stop that began while waiting. Holding the lock shared is enough because each
    // worker guards its own queue.
    if (FClosing || !LockSharedWithinWait(mtx)) return fallback;
    std::shared_lock guard(mtx, std::adopt_lock);
    TDataWriterWorker* worker = FClosing ? nullptr : WorkerOf(handle);
    return worker != nullptr ? use(*worker) : fallback;
}

bool TDataWriter::WriteData(int handle, TRow&& row) {
    return WithWorker(handle, false,
                      [&](TDataWriterWorker& worker) { return worker.AddData(row); });
}

std::size_t TDataWriter::WriteRows(int handle, std::span<TRow> rows) {
    return WithWorker(handle, std::size_t{0},
                      [&](TDataWriterWorker& worker) { return worker.AddRows(rows); });
}

std::size_t TDataWriter::QueueRows(int handle, std::span<TRow> rows) {
    // The second argument is not needed, as the subspan already ends with the rows: with 3000 of
    // 5000 taken, the next try offers the last 2000.
    return QueueWaiting(handle, rows.size(), [&](std::size_t first, std::size_t) {
        return WriteRows(handle, rows.subspan(first));
    });
}

std::size_t TDataWriter::QueueLines(int handle, const TLineBatch& lines, std::size_t first,
                                    std::size_t count) {
    return QueueWaiting(handle, count, [&](std::size_t done, std::size_t rest) {
        return WithWorker(handle, std::size_t{0}, [&](TDataWriterWorker& worker) {
            return worker.AddLines(lines, first + done, rest);
        });
    });
}

const TLineFormat* TDataWriter::LineFormatOf(int handle) {
    // Null also comes back while closing or when the lock was not had in time, so null alone does
    // not prove that the worker queues rows instead of lines.
    return WithWorker(handle, static_cast<const TLineFormat*>(nullptr),
                      [](const TDataWriterWorker& worker) { return worker.LineFormat(); });
}

bool TDataWriter::TakesMilliseconds(int handle) {
    if (!FDestination || !FDestination->TakesMilliseconds) return false;
    // The answer is the destination's; the worker is looked up only to refuse an unknown handle.
    return WithWorker(handle, false, [](const TDataWriterWorker&) { return true; });
}

template <typename TAdd>
std::size_t TDataWriter::QueueWaiting(int handle, std::size_t total, TAdd add) {
    using Clock = std::chrono::steady_clock;
    // A writer held up for longer than this is still looked at again, so that a stop or a
    // writer that gave up is noticed without a notification.
    constexpr auto LookAgain = std::chrono::milliseconds(20);
    std::size_t taken = 0;
    for (;;) {
        // Read before the attempt, so that room made between a refused add and the wait below
        // counts as news and ends that wait instead of being slept through.
        const std::uint64_t serial = FRoom.Serial();
        taken += add(taken, total - taken);
        if (taken == total || FClosing) return taken;
        // At a stop too, rows wait for a writer that makes room, but not past the deadline.
        const auto giveUp = std::min(
            StopDeadline(),
            WithWorker(handle, Clock::time_point::min(), [](const TDataWriterWorker& worker) {
                // Patience runs from the worker's last emptied buffer, not from this call: if that
                // was 0.4 s ago, about 0.6 s remain, and each new swap extends it. A worker that
                // no longer accepts, or cannot be reached, yields the smallest time, which ends
                // the wait at once.
                return worker.Accepting() ? worker.LastRoomMade() + Patience
                                          : Clock::time_point::min();
            }));
        const auto now = Clock::now();
        if (now >= giveUp) return taken;
        FRoom.WaitPast(serial, std::min(giveUp, now + LookAgain));
    }
}

void TDataWriter::IdentifySource(const std::string& source, TSourceIdentity identity) {
    // A lock of its own, so that identities can be read and set without waiting for a stream being
    // added under mtx.
    std::lock_guard guard(FIdentitiesLock);
    FIdentities[source] = std::move(identity);
}

TSourceIdentity TDataWriter::IdentityOf(const std::string& source) const {
    std::lock_guard guard(FIdentitiesLock);
    const auto known = FIdentities.find(source);
    if (known != FIdentities.end()) return known->second;
    TSourceIdentity identity;
    identity.Address = AddressChars(source);
    // Colons occur in IPv6 text but not in dotted IPv4. This derived identity is not stored, so
    // IdentifiedSources does not list the source.
    identity.IsV6 = identity.Address.find(':') != std::string::npos;
    return identity;
}

std::map<std::string, TSourceIdentity> TDataWriter::IdentifiedSources() const {
    std::lock_guard guard(FIdentitiesLock);
    return FIdentities;
}

std::uint64_t TDataWriter::WrittenRows(const std::string& source) {
    return SourceOutput(source).Written;
}

TDataWriter::TSourceOutput TDataWriter::SourceOutput(const std::string& source) {
    // Read after a drain too: the workers stay listed until the router is freed.
    TSourceOutput output;
    // Without the lock all counts are 0, the same as for a source that has no workers.
    if (!LockSharedWithinWait(mtx)) return output;
    std::shared_lock guard(mtx, std::adopt_lock);
    // A source has a worker per template, sender and header, closed ones included, so the counts
    // are summed.
    for (const auto& worker : workers) {
        if (worker->Source() != source) continue;
        output.Written += worker->WrittenRows();
        output.Failed += worker->FailedRows();
        output.UnwrittenAtStop += worker->UnwrittenAtStop();
    }
    return output;
}

void TDataWriter::Drain() {
    // Must come before the workers are picked, so that SetHeaders cannot add one that the drain
    // would miss.
    FClosing = true;
    StartStopDeadline();
    DrainWorkers([](const TDataWriterWorker&) { return true; });
}

void TDataWriter::DrainSources(const std::vector<std::string>& sources) {
    using Clock = std::chrono::steady_clock;
    auto unset = Clock::time_point::max().time_since_epoch().count();
    const auto at = (Clock::now() + FStopDeadline).time_since_epoch().count();
    // True only when no deadline was running. Otherwise the earlier one bounds this drain too and
    // is left alone afterwards. FClosing stays unset here: the picked workers refuse rows by their
    // own closed state.
    const bool own = FGiveUpAt.compare_exchange_strong(unset, at);
    DrainWorkers([&](const TDataWriterWorker& worker) {
        return std::find(sources.begin(), sources.end(), worker.Source()) != sources.end();
    });
    // A deadline of this drain's own ends with it: the sources that go on wait for room as
    // before. One of the collector's stop stays.
    auto mine = at;
    if (own)
        FGiveUpAt.compare_exchange_strong(mine,
                                          Clock::time_point::max().time_since_epoch().count());
}

template <typename TPick>
void TDataWriter::DrainWorkers(TPick pick) {
    // The workers are only freed with the router, by the thread that drains: they are picked
    // under the lock and waited for without it, so that other sources' streams may start
    // meanwhile.
    std::vector<TDataWriterWorker*> draining;
    {
        // Tries until it gets the lock, since giving up would leave the picked workers' threads
        // unended.
        while (!LockSharedWithinWait(mtx)) {
            if (FLogger != nullptr)
                FLogger->Log(lsError, "Output router still busy while stopping");
        }
        std::shared_lock guard(mtx, std::adopt_lock);
        for (const auto& worker : workers) {
            if (!pick(*worker)) continue;
            // Makes the worker refuse new rows and wakes it to write what it holds. All are closed
            // before any is waited for, so they finish side by side within one deadline.
            worker->Close();
            draining.push_back(worker.get());
        }
    }
    const auto deadline = StopDeadline();
    for (;;) {
        // Read before the workers are checked, as in QueueWaiting: a worker sets its ended state
        // first and notifies after, so its end is not missed.
        const std::uint64_t serial = FRoom.Serial();
        const bool all =
            std::all_of(draining.begin(), draining.end(),
                        [](const TDataWriterWorker* worker) { return worker->Ended(); });
        if (all || std::chrono::steady_clock::now() >= deadline) break;
        FRoom.WaitPast(serial, std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(20)));
    }
    // What a worker still holds now is counted as not written at the stop.
    for (TDataWriterWorker* worker : draining) worker->Terminate();
    // A separate pass, because Stop joins the thread: with everyone already told to give up, a
    // slow join does not let the remaining workers go on writing past the deadline.
    for (TDataWriterWorker* worker : draining) worker->Stop();
}

bool TDataWriter::VisitWorkers(const std::function<void(const TDataWriterWorker&)>& visit) {
    // After a drain too: the workers stay listed, with their counts, until the router is freed.
    if (!LockSharedWithinWait(mtx)) return false;
    std::shared_lock guard(mtx, std::adopt_lock);
    // The visitor runs with the lock held shared, so it must not call back into router methods
    // that take it, SetHeaders above all.
    for (const auto& worker : workers) visit(*worker);
    return true;
}

std::string TDataWriter::Prepare() {
    // Empty also when there is no destination row or it has nothing to prepare, so an empty result
    // does not mean that streams can be made.
    if (!FDestination || !FDestination->Prepare) return {};
    const TDestinationReady ready = FDestination->Prepare(FPlace);
    if (FLogger != nullptr && !ready.Made.empty()) FLogger->Log(lsInfo, ready.Made);
    if (FLogger != nullptr && !ready.Problem.empty())
        FLogger->Log(lsError, ready.Problem + "; no rows are written until it can be");
    return ready.Problem;
}

std::vector<std::string> TDataWriter::Problems() {
    std::vector<std::string> problems;
    if (FDestination && FDestination->Problem) {
        std::string problem = FDestination->Problem(FPlace);
        if (!problem.empty()) problems.push_back(std::move(problem));
    }
    const auto now = std::chrono::steady_clock::now();
    // Whole seconds are cut, not rounded: 30000 ms reads "30 s", 1500 ms reads "1 s" and 500 ms
    // stays "500 ms".
    const std::string bound = FMaxHealthyWait >= std::chrono::seconds(1)
                                  ? std::to_string(FMaxHealthyWait.count() / 1000) + " s"
                                  : std::to_string(FMaxHealthyWait.count()) + " ms";
    const bool visited = VisitWorkers([&](const TDataWriterWorker& worker) {
        const std::string stream =
            "the writer of " + worker.Source() + " (stream " + worker.StreamName() + ", sender " +
            std::to_string(static_cast<std::uint32_t>(worker.SenderID())) + ")";
        // At most one line per worker, gravest first: a thread that ended by an exception may
        // still carry the failing mark of an earlier batch.
        if (worker.EndedByError()) {
            problems.push_back(stream + " has ended by an error: its rows are refused");
        } else if (worker.Failing()) {
            problems.push_back(stream + ": its writes fail (" +
                               std::to_string(worker.WriteFailures()) + " failures, " +
                               std::to_string(worker.FailedRows()) + " rows lost so far)");
        } else if (!worker.Ended() && now - worker.LastRoomMade() > FMaxHealthyWait) {
            // An idle worker renews its time on every pass, so an old time means rows are stuck
            // behind a write. Ended workers are left out, as they make no room any more.
            problems.push_back(stream + ": rows have waited more than " + bound + " to be written");
        }
    });
    // Not reported while closing, when a busy lock is to be expected.
    if (!visited && !FClosing) problems.push_back("the writers are too busy to tell their state");
    return problems;
}

bool TDataWriter::WriteData(const std::string& source, int templateId, int senderId, TRow&& row) {
    if (FClosing) return false;
    if (!LockSharedWithinWait(mtx)) return false;
    std::shared_lock guard(mtx, std::adopt_lock);
    if (FClosing) return false;
    // The first match decides: if that worker is full or closed the row is refused, and no later
    // worker of the same key is tried.
    for (const auto& worker : workers)
        if (SameKey(*worker, source, templateId, senderId)) return worker->AddData(row);
    return false;
}

std::size_t TDataWriter::PendingCount(int handle) {
    // Reads 0 as soon as the router closes, even while workers still hold rows, so it cannot tell
    // whether a drain has finished.
    return WithWorker(handle, std::size_t{0},
                      [](const TDataWriterWorker& worker) { return worker.PendingCount(); });
}

}  // namespace tallowmere
