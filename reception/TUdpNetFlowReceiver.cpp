#include "reception/TUdpNetFlowReceiver.h"

#include <pthread.h>

#include "config/Source.h"
#include "logging/TLogger.h"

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
                                         TTemplateStore* Templates, TProtocolTable Protocols)
    : TNetFlowReceiver(*sources.front(), DataWriter, Logger),
      FWantedBuffer(receiveBuffer),
      FStop(std::move(Stop)) {
    for (const TSource* source : sources)
        FSources.push_back(std::make_unique<TSourceReception>(*source, FSources.size(), DataWriter,
                                                              Logger, Templates, Protocols));
    Start();
}

TUdpNetFlowReceiver::TUdpNetFlowReceiver(const std::vector<const TSource*>& sources,
                                         TUdpSocket& socket, const TPortLane& lane,
                                         TDataWriter* DataWriter, TLogger* Logger,
                                         int receiveBuffer, std::stop_token Stop,
                                         TTemplateStore* Templates, TProtocolTable Protocols)
    : TNetFlowReceiver(*sources.front(), DataWriter, Logger),
      FWantedBuffer(receiveBuffer),
      FStop(std::move(Stop)),
      FPrepared(true),
      FLane(lane) {
    sct.TakeOver(socket);
    for (const TSource* source : sources)
        FSources.push_back(std::make_unique<TSourceReception>(*source, FSources.size(), DataWriter,
                                                              Logger, Templates, Protocols));
    Start();
}

TUdpNetFlowReceiver::~TUdpNetFlowReceiver() {
    Stop();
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
    for (const auto& source : FSources) source->Resolve();
    FIsV6 = FSources.front()->IsV6();
    for (const auto& source : FSources) {
        if (source->IsV6() != FIsV6)
            source->Report(lsWarning,
                           std::string("The source resolves to an ") +
                               (source->IsV6() ? "IPv6" : "IPv4") +
                               " address, but shares its port with sources of the other family; "
                               "every datagram of it will be rejected",
                           0);
    }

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
        FDecoders = std::make_unique<TDecoderPool>(
            FDataWriter, FPrepared ? FLane.DecoderThreads : TDecoderPool::DefaultThreads(),
            [this](const std::string& msg) { FSources.front()->Report(lsError, msg, 0); },
            FSources.size(), TrafficOf(FSources));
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
    while (sct.IsOpen() && !Terminated()) {
        if (FStop.stop_requested()) {
            Terminate();
            break;
        }
        const std::size_t received = ReceiveBatch(true);
        ReportPeriodically();
        GatherBeforeNextReceive(received);
    }
    if (sct.IsOpen()) EmptySocket();
    // What was received before the stop still reaches the output.
    FDecoders->Finish();
}

std::size_t TUdpNetFlowReceiver::ReceiveBatch(bool wait) {
    TReceivedBatch& batch = FDecoders->Acquire();
    batch.Received = sct.ReceiveMany(batch.Windows(), batch.Got, wait);
    batch.ClearTails();
    for (std::size_t i = 0; i < batch.Received; ++i) HandleReceived(batch, i);
    // Read before the batch goes: one that the receiver decodes itself is empty again after.
    const std::size_t received = batch.Received;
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

void TUdpNetFlowReceiver::GatherBeforeNextReceive(std::size_t received) {
    // Taken one or two at a time, a flowing source's datagrams would cost more in wake-ups than
    // in decoding: a short sleep lets a batch's worth gather in the socket's buffer. A full batch
    // means they wait already, and after a pause the next is taken as soon as it comes.
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const bool flowing = received > 0 && now - FLastReceive < GatherWhenGapBelow;
    FLastReceive = now;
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
