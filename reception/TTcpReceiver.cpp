#include "reception/TTcpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/Source.h"
#include "logging/TLogger.h"

namespace tallowmere {

namespace {

// The loop wakes this often to see a stop, close idle connections and report.
constexpr int PollMs = 100;
constexpr std::size_t ReadChunk = 65536;
// Reads of one connection in a pass, so that a busy one does not starve the others; a stop
// reads up to DrainReads from each (what its socket already holds).
constexpr int ReadsPerPass = 16;
constexpr int DrainReads = 1024;
constexpr auto LimitReportInterval = std::chrono::seconds(60);
// Addresses told of as wrong are remembered up to this many, then forgotten and told anew.
constexpr std::size_t MaxRejectedRemembered = 4096;

std::string PeerText(const TSenderAddress& peer) {
    const std::string address = FormatSender(peer);
    const std::string port = std::to_string(peer.Port);
    return peer.IsV6 ? "[" + address + "]:" + port : address + ":" + port;
}

}  // namespace

TTcpReceiver::TTcpReceiver(const std::vector<const TSource*>& sources, TDataWriter* DataWriter,
                           TLogger* Logger, TTcpLimits limits, std::stop_token Stop,
                           TProtocolTable Protocols)
    : TNetFlowReceiver(*sources.front(), DataWriter, Logger),
      FLimits(limits),
      FStop(std::move(Stop)) {
    for (const TSource* source : sources)
        FSources.push_back(std::make_unique<TSourceReception>(*source, FSources.size(), DataWriter,
                                                              Logger, nullptr, Protocols));
    Start();
}

TTcpReceiver::~TTcpReceiver() {
    Stop();
}

void TTcpReceiver::Execute() {
    pthread_setname_np(pthread_self(), "tm-receiver");
    if (!SetUp()) return;
    FState = TReceiverState::rsReceiving;
    ServeLoop();
    // What the connections sent before the stop still reaches the output.
    Drain();
    SubmitBatch(false);
    FDecoders->Finish();
    FListener.Close();
    FState = TReceiverState::rsEnded;
}

void TTcpReceiver::ReportToAll(int severity, const std::string& msg, int error) const {
    for (const auto& source : FSources) source->Report(severity, msg, error);
}

bool TTcpReceiver::SetUp() {
    FIsV6 = ResolveSharingSources(FSources, [](const TSourceReception&) {
        return std::string(
            "The source resolves to an address of the other family than the sources it shares "
            "its TCP port with; every connection of it will be closed");
    });
    const int family = FIsV6 ? AF_INET6 : AF_INET;
    FListener = TFd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!FListener.Valid()) {
        ReportToAll(lsError, "Could not create listening TCP socket", errno);
        FState = TReceiverState::rsFailed;
        return false;
    }
    const int on = 1;
    // A restart binds again while connections of the run before linger in TIME_WAIT; a second
    // listener on the port is still refused.
    ::setsockopt(FListener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // IPv6 only, so that an IPv4 and an IPv6 source may share a port number.
    if (FIsV6) ::setsockopt(FListener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const bool bindOk = BindToAny(FListener.Get(), FIsV6, FSrc.Port());
    if (!bindOk || ::listen(FListener.Get(), SOMAXCONN) != 0) {
        ReportToAll(lsError,
                    "Could not listen on TCP port " + std::to_string(FSrc.Port()) +
                        ". Most likely there is already a listener running for that port",
                    errno);
        FState = TReceiverState::rsFailed;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(FListener.Get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        FBoundPort = SenderOf(bound).Port;
    std::string listening = "Listening on TCP port " + std::to_string(FBoundPort.load()) +
                            (FIsV6 ? " (IPv6)" : " (IPv4)");
    if (FSources.size() > 1)
        listening += ", shared by " + std::to_string(FSources.size()) + " sources";
    for (const auto& source : FSources)
        source->Report(lsInfo,
                       listening + (source->Framing() == TFraming::Syslog
                                        ? ", for syslog"
                                        : ", for IPFIX only: NetFlow V5 to V9 have no framing "
                                          "over TCP"),
                       0);
    for (const auto& source : FSources) source->Restart(FSources.size());
    FDecoders = std::make_unique<TDecoderPool>(
        FDataWriter, TDecoderPool::DefaultThreads(),
        [this](const std::string& msg) { FSources.front()->Report(lsError, msg, 0); },
        FSources.size(), TrafficOf(FSources));
    return true;
}

void TTcpReceiver::ServeLoop() {
    std::vector<pollfd> polled;
    while (!Terminated()) {
        if (FStop.stop_requested()) {
            Terminate();
            break;
        }
        polled.assign(1, pollfd{FListener.Get(), POLLIN, 0});
        for (const auto& c : FConnections) polled.push_back(pollfd{c->Fd.Get(), POLLIN, 0});
        const int ready = ::poll(polled.data(), polled.size(), PollMs);
        if (ready < 0 && errno != EINTR) {
            ReportToAll(lsError, "Waiting for TCP connections failed", errno);
            break;
        }
        if (Terminated()) break;
        // In the order they were accepted, so that a sender's connections one after another
        // are read in that order; those that end are taken out afterwards.
        bool ended = false;
        for (std::size_t j = 1; j < polled.size() && ready > 0; ++j) {
            if (polled[j].revents == 0) continue;
            TConnection& c = *FConnections[j - 1];
            if (!ReadFrom(c, false)) {
                c.Fd.Close();
                ended = true;
            }
        }
        if (ended) {
            std::erase_if(FConnections, [](const auto& c) { return !c->Fd.Valid(); });
            FOpen = FConnections.size();
        }
        if (ready > 0 && (polled[0].revents & POLLIN) != 0) AcceptPending();
        SubmitBatch(false);
        CloseIdle(std::chrono::steady_clock::now());
        ReportPeriodically(false);
    }
}

void TTcpReceiver::AcceptPending() {
    while (true) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        TFd fd(::accept4(FListener.Get(), reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // EAGAIN: none waits. EMFILE and the like: the connection waits in the backlog for
            // the next pass.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                FSources.front()->Report(lsError, "Accepting a TCP connection failed", errno);
            return;
        }
        Admit(std::move(fd), SenderOf(from));
    }
}

void TTcpReceiver::Admit(TFd fd, const TSenderAddress& peer) {
    TSourceReception* source = SourceOf(peer);
    if (!source) {
        // Closed before a byte of it is read; told once per address.
        const std::string address = FormatSender(peer);
        if (FRejected.size() >= MaxRejectedRemembered) FRejected.clear();
        if (FRejected.insert(address).second)
            FSources.front()->Report(
                lsError, "Connection from the wrong address closed at once: " + address, 0);
        return;
    }
    if (ConnectionsOf(source) >= FLimits.ConnectionsPerSource) {
        const auto now = std::chrono::steady_clock::now();
        if (FLastLimitReport == std::chrono::steady_clock::time_point{} ||
            now - FLastLimitReport >= LimitReportInterval) {
            FLastLimitReport = now;
            source->Report(lsWarning,
                           "Connection from " + PeerText(peer) +
                               " closed at once: the source has " +
                               std::to_string(FLimits.ConnectionsPerSource) +
                               " connections open, the most it may have",
                           0);
        }
        return;
    }
    auto c = std::make_unique<TConnection>(TConnection{
        std::move(fd), peer, PeerText(peer), source, source->NewConnectionReaders(),
        TStreamFramer(source->Framing() == TFraming::Syslog ? TStreamFramer::TKind::Syslog
                                                            : TStreamFramer::TKind::Ipfix),
        std::chrono::steady_clock::now(), 0});
    source->Report(lsInfo,
                   "Connection from " + c->PeerText + " accepted (" +
                       std::to_string(ConnectionsOf(source) + 1) + " open)",
                   0);
    FConnections.push_back(std::move(c));
    FOpen = FConnections.size();
    // Bytes that came with the connection are read in the next pass, after poll tells of them.
}

bool TTcpReceiver::ReadFrom(TConnection& c, bool draining) {
    std::uint8_t chunk[ReadChunk];
    const int reads = draining ? DrainReads : ReadsPerPass;
    for (int i = 0; i < reads; ++i) {
        const ssize_t n = ::recv(c.Fd.Get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            c.LastActivity = std::chrono::steady_clock::now();
            c.Framer.Append(std::span(chunk, static_cast<std::size_t>(n)));
            if (!TakeMessages(c)) {
                c.Source->Report(
                    lsError,
                    "Connection from " + c.PeerText + " closed: it sent " + c.Framer.Failure(), 0);
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0) {
            c.Source->Report(lsError, "Connection from " + c.PeerText + " failed", errno);
            return false;
        }
        // The sender closed its side: a last line without its line feed is a message too.
        if (const auto last = c.Framer.Last()) HandMessage(c, *last);
        std::string closed = "Connection from " + c.PeerText + " closed by the sender after " +
                             std::to_string(c.Messages) + " messages";
        if (c.Framer.Pending() > 0)
            closed += "; the " + std::to_string(c.Framer.Pending()) +
                      " bytes of a message it did not finish are lost";
        c.Source->Report(c.Framer.Pending() > 0 ? lsWarning : lsInfo, closed, 0);
        return false;
    }
    return true;
}

bool TTcpReceiver::TakeMessages(TConnection& c) {
    while (const auto message = c.Framer.Next()) HandMessage(c, *message);
    return c.Framer.Failure().empty();
}

void TTcpReceiver::HandMessage(TConnection& c, std::span<const std::uint8_t> message) {
    ++c.Messages;
    if (message.size() > MaxDatagramSize) {
        // The receive buffers hold what a UDP datagram can; longer messages are rare enough
        // to be told of one by one.
        c.Source->Report(lsError,
                         "A message of " + std::to_string(message.size()) + " bytes from " +
                             c.PeerText + " is longer than the " + std::to_string(MaxDatagramSize) +
                             " bytes taken; it is skipped",
                         0);
        return;
    }
    if (!FBatch) FBatch = &FDecoders->Acquire();
    TReceivedBatch& batch = *FBatch;
    const std::size_t i = batch.Received;
    std::copy(message.begin(), message.end(), batch.Windows()[i].begin());
    batch.Got[i].Result = TReceiveResult{true, message.size(), 0};
    batch.Got[i].Sender = c.Peer;
    batch.Received = i + 1;
    batch.ClearTails();
    c.Source->HandleConnectionMessage(batch, i, c.Readers.get());
    if (batch.Received == TReceivedBatch::Capacity) SubmitBatch(true);
}

void TTcpReceiver::SubmitBatch(bool full) {
    if (!FBatch) return;
    TReceivedBatch& batch = *FBatch;
    FBatch = nullptr;
    // As over UDP: a batch that did not fill is decoded here, a full one by the decoders.
    FDecoders->Submit(batch, !full);
}

void TTcpReceiver::CloseIdle(std::chrono::steady_clock::time_point now) {
    for (std::size_t i = FConnections.size(); i-- > 0;) {
        TConnection& c = *FConnections[i];
        if (now - c.LastActivity < FLimits.IdleTimeout) continue;
        c.Source->Report(
            lsInfo,
            "Connection from " + c.PeerText + " closed: nothing came for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(FLimits.IdleTimeout).count()) +
                " s",
            0);
        FConnections.erase(FConnections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    FOpen = FConnections.size();
}

void TTcpReceiver::Drain() {
    // What each connection's socket holds now was sent before the stop: it is read and handed
    // on, and then the connection is closed.
    for (const auto& c : FConnections) {
        if (!ReadFrom(*c, true)) continue;  // it ended or broke, and that is told
        if (const auto last = c->Framer.Last()) HandMessage(*c, *last);
        std::string closed = "Connection from " + c->PeerText + " closed at the stop after " +
                             std::to_string(c->Messages) + " messages";
        if (c->Framer.Pending() > 0)
            closed += "; the " + std::to_string(c->Framer.Pending()) +
                      " bytes of a message not yet whole are lost";
        c->Source->Report(lsInfo, closed, 0);
    }
    FConnections.clear();
    FOpen = 0;
}

void TTcpReceiver::ReportFinal() {
    // A receiver that never served (its listener failed) has nothing to tell.
    if (FDecoders) ReportPeriodically(true);
}

void TTcpReceiver::ReportPeriodically(bool ending) {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& source : FSources) {
        source->CountLosses(FDecoders->TakeRefusedRows(source->Index()),
                            FDecoders->TakeUndecodedRows(source->Index()), 0);
        source->ReportPeriodically(now, ending, LossReportInterval, TotalsInterval);
    }
}

TSourceReception* TTcpReceiver::SourceOf(const TSenderAddress& sender) {
    for (const auto& source : FSources)
        if (source->IsSender(sender)) return source.get();
    return nullptr;
}

std::size_t TTcpReceiver::ConnectionsOf(const TSourceReception* source) const {
    return static_cast<std::size_t>(
        std::count_if(FConnections.begin(), FConnections.end(),
                      [source](const auto& c) { return c->Source == source; }));
}

}  // namespace tallowmere
