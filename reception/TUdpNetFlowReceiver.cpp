#include "reception/TUdpNetFlowReceiver.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "config/Source.h"
#include "logging/TLogger.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

// An idle receiver wakes this often for its periodic reports.
constexpr auto IdleWake = std::chrono::seconds(1);

}  // namespace

TUdpNetFlowReceiver::TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter,
                                         TLogger* Logger, int receiveBuffer, std::stop_token Stop)
    : TUdpNetFlowReceiver(std::vector<const TSource*>{&aSrc}, DataWriter, Logger, receiveBuffer,
                          std::move(Stop)) {}

TUdpNetFlowReceiver::TUdpNetFlowReceiver(const std::vector<const TSource*>& sources,
                                         TDataWriter* DataWriter, TLogger* Logger,
                                         int receiveBuffer, std::stop_token Stop,
                                         TTemplateStore* Templates, TProtocolTable Protocols,
                                         std::size_t receiveThreads)
    : TNetFlowReceiver(*sources.front(), DataWriter, Logger),
      FWantedBuffer(receiveBuffer),
      FStop(std::move(Stop)),
      FWantedThreads(std::min(receiveThreads, MaxReceiveThreads)) {
    for (const TSource* source : sources)
        FSources.push_back(std::make_unique<TSourceReception>(*source, FSources.size(), DataWriter,
                                                              Logger, Templates, Protocols));
    Start();
}

TUdpNetFlowReceiver::TUdpNetFlowReceiver(const std::vector<const TSource*>& sources,
                                         TUdpSocket& socket, const TPortLane& lane,
                                         TDataWriter* DataWriter, TLogger* Logger,
                                         int receiveBuffer, std::stop_token Stop,
                                         TTemplateStore* Templates, TProtocolTable Protocols,
                                         std::size_t receiveThreads)
    : TNetFlowReceiver(*sources.front(), DataWriter, Logger),
      FWantedBuffer(receiveBuffer),
      FStop(std::move(Stop)),
      FPrepared(true),
      FLane(lane),
      FWantedThreads(std::min(receiveThreads, MaxReceiveThreads)) {
    sct.TakeOver(socket);
    for (const TSource* source : sources)
        FSources.push_back(std::make_unique<TSourceReception>(*source, FSources.size(), DataWriter,
                                                              Logger, Templates, Protocols));
    Start();
}

TUdpNetFlowReceiver::~TUdpNetFlowReceiver() {
    Stop();
}

std::size_t TUdpNetFlowReceiver::AutoThreadLimit() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 3, 2, 4);
}

void TUdpNetFlowReceiver::ReportFinal() {
    // A receiver that never received (its socket failed) has nothing to tell.
    if (!FDecoders) return;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& source : FSources) {
        CountLossesOf(*source, source.get() == FSources.front().get());
        source->ReportPeriodically(now, true, LossReportInterval, TotalsInterval);
    }
}

void TUdpNetFlowReceiver::Execute() {
    pthread_setname_np(pthread_self(), "tm-receiver");  // shown by top and debuggers
    if (SetUp()) {
        FState = TReceiverState::rsReceiving;
        ReceiveLoop();
        FState = TReceiverState::rsEnded;
    }
    // The socket stays open until Stop has joined this thread: a wake-up racing with a close
    // here could shut down a descriptor that another thread has just been given the number of.
}

void TUdpNetFlowReceiver::ReportToAll(int severity, const std::string& msg, int error) const {
    for (const auto& source : FSources) source->Report(severity, msg, error);
}

bool TUdpNetFlowReceiver::SetUp() {
    FIsV6 = ResolveSharingSources(FSources, [](const TSourceReception& source) {
        return std::string("The source resolves to an ") + (source.IsV6() ? "IPv6" : "IPv4") +
               " address, but shares its port with sources of the other family; every datagram "
               "of it will be rejected";
    });

    if (!FPrepared && !OpenAndBind()) return false;
    FBoundPort = sct.LocalPort();
    // The kernel reports twice what it was asked for (it counts its bookkeeping too).
    const int granted = sct.GrowReceiveBuffer(FWantedBuffer);
    std::string listening = "Listening on UDP port " + std::to_string(FBoundPort.load()) +
                            (FIsV6 ? " (IPv6)" : " (IPv4)") + " with a receive buffer of " +
                            std::to_string(granted) + " bytes (asked for " +
                            std::to_string(FWantedBuffer) + ")";
    if (FSources.size() > 1)
        listening += ", shared by " + std::to_string(FSources.size()) + " sources";
    if (FLane.Sockets > 1)
        listening += "; socket " + std::to_string(FLane.Index + 1) + " of " +
                     std::to_string(FLane.Sockets) + " of the port, " +
                     std::to_string(FLane.SharedBy) + " sources in all";
    if (granted < FWantedBuffer) {
        ReportToAll(lsWarning,
                    listening +
                        "; bursts may be dropped by the kernel: raise net.core.rmem_max or "
                        "run with CAP_NET_ADMIN",
                    sct.LastError());
    } else {
        ReportToAll(lsInfo, listening, 0);
    }
    if (!sct.CountKernelDrops())
        ReportToAll(lsWarning, "The kernel's drops on this socket cannot be counted",
                    sct.LastError());
    if (!sct.SetReceiveTimeout(IdleWake))
        ReportToAll(lsWarning, "No receive timeout: the periodic reports wait for datagrams",
                    sct.LastError());
    FKernelDropsSeen = sct.KernelDrops();
    FLastRejected.clear();
    for (const auto& source : FSources)
        source->Restart(FPrepared ? FLane.SharedBy : FSources.size());
    if (!FDecoders) {
        const std::size_t receivers = FWantedThreads == AutoReceiveThreads
                                          ? AutoThreadLimit()
                                          : std::max<std::size_t>(FWantedThreads, 1);
        FDecoders = std::make_unique<TDecoderPool>(
            FDataWriter, FPrepared ? FLane.DecoderThreads : TDecoderPool::DefaultThreads(),
            [this](const std::string& msg) { FSources.front()->Report(lsError, msg, 0); },
            FSources.size(), TrafficOf(FSources), receivers);
    }
    return true;
}

bool TUdpNetFlowReceiver::OpenAndBind() {
    // Every source of the socket hears of its set-up, as if the socket were its own.
    if (!OpenSocket(FIsV6)) {
        if (Terminated()) {
            FState = TReceiverState::rsEnded;
            return false;
        }
        ReportToAll(lsError, "Could not create receiving UDP socket", sct.LastError());
        FState = TReceiverState::rsFailed;
        return false;
    }
    if (!sct.Bind(FSrc.Port())) {
        ReportToAll(lsError,
                    "Could not bind receiving UDP socket. Most likely there is already a "
                    "listener running for port " +
                        std::to_string(FSrc.Port()),
                    sct.LastError());
        FState = TReceiverState::rsFailed;
        return false;
    }
    return true;
}

void TUdpNetFlowReceiver::ReceiveLoop() {
    FLoadSince = std::chrono::steady_clock::now();
    if (FWantedThreads > 1) AddThreads(FWantedThreads - 1);
    while (sct.IsOpen() && !Terminated()) {
        if (FStop.stop_requested()) {
            Terminate();
            break;
        }
        const std::size_t received = ReceiveBatch(true);
        {
            std::unique_lock<std::timed_mutex> state;
            if (FShared && !LockState(state)) break;
            ReportPeriodically();
        }
        if (FWantedThreads == AutoReceiveThreads)
            AddThreadWhenBehind(std::chrono::steady_clock::now());
        GatherBeforeNextReceive(FLastReceive, received);
    }
    // The helpers see the end (Terminate woke their receives) and hand on their last batches;
    // the socket is then emptied by this thread alone.
    EndHelpers();
    HandLeftBehind();
    if (sct.IsOpen()) EmptySocket();
    // What was received before the stop still reaches the output.
    FDecoders->Finish();
}

std::size_t TUdpNetFlowReceiver::ReceiveBatch(bool wait) {
    TReceivedBatch& batch = FDecoders->Acquire();
    {
        // The threads take turns at the socket: the kernel dequeues each datagram under the
        // socket's queue lock, and threads that spin on it side by side take longer per
        // datagram than one alone (four receive about as much as one and a half). A thread
        // whose turn does not come within the bounded wait receives all the same.
        std::unique_lock<std::timed_mutex> turn(FSocketMtx, std::defer_lock);
        if (FShared && LockWithinWait(FSocketMtx))
            turn = std::unique_lock<std::timed_mutex>(FSocketMtx, std::adopt_lock);
        batch.Received = sct.ReceiveMany(batch.Windows(), batch.Got, wait);
    }
    batch.ClearTails();
    // Read before the batch goes: one that the receiver decodes itself is empty again after.
    const std::size_t received = batch.Received;
    if (received > 0) FBatchesSeen.fetch_add(1, std::memory_order_relaxed);
    if (received == TReceivedBatch::Capacity) FFullBatches.fetch_add(1, std::memory_order_relaxed);
    {
        // The headers are read, and the records left for the decoders, one thread at a time:
        // the readers' templates, stream handles and counts are the sources' own. The batches
        // of several threads are decoded side by side all the same.
        std::unique_lock<std::timed_mutex> state;
        if (FShared && !LockState(state)) {
            // The receiver is ending and another thread held the state past the bounded wait:
            // the batch waits for the receiver thread, which reads it once every other thread
            // has ended, so that its datagrams are counted and decoded all the same.
            const std::lock_guard<std::mutex> aside(FLeftBehindMtx);
            FLeftBehind.push_back(&batch);
            return received;
        }
        for (std::size_t i = 0; i < received; ++i) HandleReceived(batch, i);
    }
    // A batch that is not full means the socket holds nothing more: the receiver has time to
    // decode it itself. A full one means datagrams wait, and the decoders take it.
    FDecoders->Submit(batch, received < TReceivedBatch::Capacity);
    return received;
}

void TUdpNetFlowReceiver::EmptySocket() {
    // The drops so far are this run's; those after the filter below are the filter's. The
    // port's other sockets hand theirs to its first now, which tells them at the end.
    sct.ReadKernelDrops();
    if (FPrepared && FLane.Index != 0) TakeKernelDrops();
    if (!sct.StopTaking())
        FSources.front()->Report(lsWarning,
                                 "The socket could not be closed to new datagrams at the stop; "
                                 "what arrives while it is emptied is received too",
                                 sct.LastError());
    // What the socket's buffer holds was sent before the stop: it is received and handed on,
    // for at most DrainTime.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDrainTime);
    while (std::chrono::steady_clock::now() < until) {
        if (ReceiveBatch(false) == 0) return;
    }
    CountUnread();
}

void TUdpNetFlowReceiver::CountUnread() {
    // Time ran out with datagrams still waiting: they are read without being decoded, far faster,
    // so that each source's totals tell how many of its datagrams the stop lost this way.
    TReceivedBatch& batch = FDecoders->Acquire();
    const auto until = std::chrono::steady_clock::now() + DrainTime;
    std::size_t received = 0;
    do {
        received = sct.ReceiveMany(batch.Windows(), batch.Got, false);
        for (std::size_t i = 0; i < received; ++i) {
            if (!batch.Got[i].Result.Ok) continue;
            if (TSourceReception* source = SourceOf(batch.Got[i].Sender))
                source->CountUnreadAtStop(1);
        }
    } while (received > 0 && std::chrono::steady_clock::now() < until);
    batch.Received = 0;
    batch.ClearTails();
    FDecoders->Submit(batch, true);
}

void TUdpNetFlowReceiver::CountLossesOf(TSourceReception& source, bool first) {
    source.CountLosses(FDecoders ? FDecoders->TakeRefusedRows(source.Index()) : 0,
                       FDecoders ? FDecoders->TakeUndecodedRows(source.Index()) : 0,
                       first ? TakeKernelDrops() : 0);
}

std::uint64_t TUdpNetFlowReceiver::TakeKernelDrops() {
    // The kernel's counter wraps at 2^32; the difference is right across the wrap.
    const std::uint32_t drops = sct.KernelDrops();
    std::uint64_t newDrops = static_cast<std::uint32_t>(drops - FKernelDropsSeen);
    FKernelDropsSeen = drops;
    // Drops cannot be told apart by sender: the port's first source counts those of all its
    // sockets.
    if (FPrepared && FLane.PortDrops) {
        if (FLane.Index != 0) {
            FLane.PortDrops->fetch_add(newDrops);
            newDrops = 0;
        } else {
            newDrops += FLane.PortDrops->exchange(0);
        }
    }
    return newDrops;
}

bool TUdpNetFlowReceiver::LockState(std::unique_lock<std::timed_mutex>& lock) {
    lock = std::unique_lock<std::timed_mutex>(FStateMtx, std::defer_lock);
    // Held for a batch's headers at a time; a wait past LockWait means a thread is stuck
    // handing rows on, and the datagrams wait in the socket meanwhile.
    while (!LockWithinWait(FStateMtx)) {
        if (Terminated() || FStop.stop_requested()) return false;
    }
    lock = std::unique_lock<std::timed_mutex>(FStateMtx, std::adopt_lock);
    return true;
}

void TUdpNetFlowReceiver::AddThreads(std::size_t count) {
    FShared = true;
    std::string failed;
    for (std::size_t i = 0; i < count && failed.empty(); ++i) {
        try {
            FHelpers.emplace_back([this] { HelpReceive(); });
        } catch (const std::system_error& e) {
            failed = e.what();
        }
    }
    FThreadsNow = FHelpers.size() + 1;
    std::unique_lock<std::timed_mutex> state;
    if (!LockState(state)) return;
    if (!failed.empty()) {
        ReportToAll(lsWarning, "Could not start another receiving thread: " + failed, 0);
    } else {
        ReportToAll(lsInfo, "Receiving with " + std::to_string(FThreadsNow.load()) + " threads", 0);
    }
}

void TUdpNetFlowReceiver::AddThreadWhenBehind(std::chrono::steady_clock::time_point now) {
    if (now - FLoadSince < LoadLook) return;
    FLoadSince = now;
    const std::uint64_t batches = FBatchesSeen.exchange(0, std::memory_order_relaxed);
    const std::uint64_t full = FFullBatches.exchange(0, std::memory_order_relaxed);
    // A hundred batches a second is thousands of datagrams; most of them full means the socket
    // held a batch's worth whenever a thread came back to it.
    constexpr std::uint64_t BusyBatches = 100 * LoadLook.count() / 1000;
    if (batches < BusyBatches || 2 * full <= batches) return;
    const std::size_t threads = FHelpers.size() + 1;
    const std::size_t limit = AutoThreadLimit();
    if (threads >= limit) return;
    // Twice as many at once: the socket's buffer holds only a fraction of a second at such
    // rates. Told as they start: "Receiving with N threads".
    AddThreads(std::min(threads, limit - threads));
}

void TUdpNetFlowReceiver::HelpReceive() {
    pthread_setname_np(pthread_self(), "tm-receiver");
    std::chrono::steady_clock::time_point last{};
    while (!Terminated() && !FStop.stop_requested())
        GatherBeforeNextReceive(last, ReceiveBatch(true));
}

void TUdpNetFlowReceiver::EndHelpers() {
    for (std::thread& helper : FHelpers)
        if (helper.joinable()) helper.join();
    FHelpers.clear();
    FShared = false;
    FThreadsNow = 1;
}

void TUdpNetFlowReceiver::HandLeftBehind() {
    std::vector<TReceivedBatch*> batches;
    {
        const std::lock_guard<std::mutex> aside(FLeftBehindMtx);
        batches.swap(FLeftBehind);
    }
    for (TReceivedBatch* batch : batches) {
        for (std::size_t i = 0; i < batch->Received; ++i) HandleReceived(*batch, i);
        FDecoders->Submit(*batch, false);
    }
}

void TUdpNetFlowReceiver::GatherBeforeNextReceive(std::chrono::steady_clock::time_point& last,
                                                  std::size_t received) {
    // Taken one or two at a time, a flowing source's datagrams would cost more in wake-ups than
    // in decoding: a short sleep lets a batch's worth gather in the socket's buffer. A full batch
    // means they wait already, and after a pause the next is taken as soon as it comes.
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const bool flowing = received > 0 && now - last < GatherWhenGapBelow;
    last = now;
    if (flowing && received < TReceivedBatch::Capacity && !Terminated())
        std::this_thread::sleep_for(GatherTime);
}

void TUdpNetFlowReceiver::HandleReceived(TReceivedBatch& batch, std::size_t i) {
    const TReceivedDatagram& got = batch.Got[i];
    if (!got.Result.Ok) {
        FSources.front()->Report(lsError, "Receiving failed", got.Result.Error);
        return;
    }
    if (TSourceReception* source = SourceOf(got.Sender)) {
        source->HandleDatagram(batch, i);
    } else {
        ReportRejected(FormatSender(got.Sender));
    }
}

TSourceReception* TUdpNetFlowReceiver::SourceOf(const TSenderAddress& sender) {
    if (FLastSource && FLastSource->IsSender(sender)) return FLastSource;
    for (const auto& source : FSources) {
        if (source->IsSender(sender)) {
            FLastSource = source.get();
            return FLastSource;
        }
    }
    return nullptr;
}

void TUdpNetFlowReceiver::ReportRejected(const std::string& senderText) {
    if (senderText == FLastRejected) return;
    FLastRejected = senderText;
    // Reported as the port's first source, as a socket of its own would have reported it.
    FSources.front()->Report(lsError, "Receiving data from the wrong address: " + senderText, 0);
}

void TUdpNetFlowReceiver::ReportPeriodically() {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastDropsRead >= IdleWake) {
        FLastDropsRead = now;
        sct.ReadKernelDrops();
    }
    for (const auto& source : FSources) {
        CountLossesOf(*source, source.get() == FSources.front().get());
        source->ReportPeriodically(now, false, LossReportInterval, TotalsInterval);
    }
}

}  // namespace tallowmere
