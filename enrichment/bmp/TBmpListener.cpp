// See TBmpListener.h.
#include "enrichment/bmp/TBmpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "enrichment/bmp/BgpSession.h"
#include "enrichment/bmp/BmpMessage.h"
#include "enrichment/bmp/TRouteStore.h"
#include "files/FileIo.h"

namespace tallowmere::bmp {
namespace {

using TClock = std::chrono::steady_clock;

std::string SystemError(const std::string& what) {
    const int code = errno;
    return what + ": " + ErrnoText(code) + " (" + std::to_string(code) + ")";
}

TIpAddress AddressOf(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        return TIpAddress::V4(ntohl(in.sin_addr.s_addr));
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    return TIpAddress::V6(bytes);
}

std::string PathIdFamilies(std::uint8_t pathIds) {
    if (pathIds == (PathIdsV4 | PathIdsV6)) return "IPv4 and IPv6 unicast";
    return pathIds == PathIdsV4 ? "IPv4 unicast" : "IPv6 unicast";
}

void KeepAlive(int fd) {
    int on = 1, idle = 60, interval = 10, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

// The thread's state: the sessions, the store, and the counts that other threads read.
class TBmpListener::TCollector {
  public:
    TCollector(TBmpListener& owner) : FOwner(owner), FStore(owner.FOptions.MaxPrefixes) {}
    ~TCollector() {
        for (TSession& session : FSessions) close(session.Fd);
    }

    void Run();
    TBmpCounts Counts() const;

  private:
    struct TSession {
        int Fd = -1;
        std::uint64_t Id = 0;
        TIpAddress Router;
        std::string Name;  // the router's address, and its sysName once it said it
        std::vector<std::uint8_t> Buffer;
        std::size_t Start = 0;  // of the first byte not yet read as a message
        std::set<std::tuple<std::uint8_t, std::uint64_t, TIpAddress>> PeersUp;
        // The peers whose routes carry path identifiers, and of which families (PathIdsV4...).
        std::map<std::tuple<std::uint8_t, std::uint64_t, TIpAddress>, std::uint8_t> PathIds;
        bool Ending = false;
        // A passive BGP session: its peer once its OPEN came, the hold time agreed, and when a
        // message was last sent and heard.
        bool Bgp = false;
        bool Established = false;
        TBmpPeer Peer;
        std::uint16_t Hold = 0;
        TClock::time_point LastSent{}, LastHeard{};
        TClock::time_point LastMalformedLog{};
        std::uint64_t MalformedUnlogged = 0;
    };

    void Accept(bool bgp);
    // False when the session is to end.
    bool Read(TSession& session);
    bool ReadMessages(TSession& session);
    bool ReadBgpMessages(TSession& session);
    bool BgpMessage(TSession& session, std::span<const std::uint8_t> message);
    // Sends keep-alives that are due and ends BGP sessions that went silent past their hold time.
    void TendBgp();
    void Send(TSession& session, const std::vector<std::uint8_t>& bytes);
    bool Notify(TSession& session, std::uint8_t code, std::uint8_t subcode, const std::string& why);
    void Handle(TSession& session, const TBmpMessage& message);
    void Malformed(TSession& session, const std::string& what);
    void End(TSession& session);
    void Publish();
    void Log(int severity, const std::string& text) {
        if (FOwner.FLog) FOwner.FLog(severity, text);
    }

    TBmpListener& FOwner;
    TRouteStore FStore;
    std::vector<TSession> FSessions;
    std::uint64_t FNextSession = 1;
    std::uint64_t FGeneration = 0;
    bool FDirty = false;
    TClock::time_point FLastPublish{};
    bool FStopping = false;

    std::atomic<std::uint64_t> FSessionsOpen{0}, FSessionsAccepted{0}, FSessionsRefused{0},
        FPeersUp{0}, FPeers{0}, FMessages{0}, FUpdates{0}, FAnnounced{0}, FWithdrawn{0},
        FRefused{0}, FMalformed{0}, FPrefixes{0}, FTablesPublished{0}, FLastPublishMicros{0},
        FWithPathIds{0};
};

void TBmpListener::TCollector::Run() {
    std::vector<pollfd> fds;
    while (!FStopping) {
        // poll leaves out the listeners that are not there (-1).
        fds.assign({{FOwner.FWakeFd, POLLIN, 0},
                    {FOwner.FListenFd, POLLIN, 0},
                    {FOwner.FBgpListenFd, POLLIN, 0}});
        bool bgp = false;
        for (const TSession& session : FSessions) {
            fds.push_back({session.Fd, POLLIN, 0});
            bgp = bgp || session.Bgp;
        }
        int timeout = bgp ? 1000 : -1;  // BGP sessions have timers
        if (FDirty) {
            const auto due = FLastPublish + FOwner.FOptions.PublishInterval - TClock::now();
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due).count() + 1, 0, 1000));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            Log(10, SystemError("BMP: waiting for the sessions failed"));
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) Accept(false);
        if (fds[2].revents & POLLIN) Accept(true);
        // Sessions accepted just now are not in fds yet; those ended are removed after the pass.
        for (std::size_t i = 3; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            TSession& session = FSessions[i - 3];
            if (!Read(session)) End(session);
        }
        if (bgp) TendBgp();
        std::erase_if(FSessions, [](const TSession& s) { return s.Fd < 0; });
        if (FDirty && TClock::now() - FLastPublish >= FOwner.FOptions.PublishInterval) Publish();
    }
}

void TBmpListener::TCollector::Accept(bool bgp) {
    const char* kind = bgp ? "BGP" : "BMP";
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const int fd = accept4(bgp ? FOwner.FBgpListenFd : FOwner.FListenFd,
                           reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EINTR)
            Log(3, SystemError(std::string(kind) + ": accepting a session failed"));
        return;
    }
    const TIpAddress router = AddressOf(from);
    // Anyone may report over BMP where no router is named; a BGP neighbour must be named.
    const auto& allowed = bgp ? FOwner.FOptions.BgpNeighbors : FOwner.FOptions.Routers;
    const bool known = (!bgp && allowed.empty()) ||
                       std::find(allowed.begin(), allowed.end(), router) != allowed.end();
    if (!known || FSessions.size() >= FOwner.FOptions.MaxSessions) {
        ++FSessionsRefused;
        Log(3, std::string(kind) + ": refused a session from " + router.ToString() +
                   (known ? ": too many sessions" : ": not one of the routers"));
        close(fd);
        return;
    }
    KeepAlive(fd);
    TSession session;
    session.Fd = fd;
    session.Id = FNextSession++;
    session.Router = router;
    session.Name = router.ToString();
    session.Bgp = bgp;
    session.LastHeard = TClock::now();
    FSessions.push_back(std::move(session));
    ++FSessionsAccepted;
    ++FSessionsOpen;
    Log(2, std::string(kind) + ": session from " + router.ToString() + " opened");
    // The collector's OPEN goes first; the router's answers it.
    if (bgp) Send(FSessions.back(), BgpOpenMessage(FOwner.FOptions.BgpAs, FOwner.FOptions.BgpId));
}

void TBmpListener::TCollector::Send(TSession& session, const std::vector<std::uint8_t>& bytes) {
    // The collector's messages are a few bytes: a socket whose buffer cannot take them has a
    // router that stopped reading, which its hold timer ends.
    if (send(session.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN)
        Log(3, SystemError("BGP: sending to " + session.Name + " failed"));
    session.LastSent = TClock::now();
}

bool TBmpListener::TCollector::Notify(TSession& session, std::uint8_t code, std::uint8_t subcode,
                                      const std::string& why) {
    ++FMalformed;
    Log(3, "BGP: " + session.Name + ": " + why + "; the session is closed (notification " +
               std::to_string(code) + "/" + std::to_string(subcode) + ")");
    Send(session, BgpNotificationMessage(code, subcode));
    return false;
}

bool TBmpListener::TCollector::ReadBgpMessages(TSession& session) {
    for (;;) {
        std::span<const std::uint8_t> left(session.Buffer.data() + session.Start,
                                           session.Buffer.size() - session.Start);
        if (left.size() < BgpHeaderSize) return true;
        const std::size_t length = BgpMessageLength(left);
        // RFC 4271 6.1: a header error ends the session.
        if (length == 0) return Notify(session, 1, 1, "a message without the BGP marker");
        if (length > BgpMaxMessage)
            return Notify(session, 1, 2, "a message of " + std::to_string(length) + " bytes");
        if (left.size() < length) return true;
        session.Start += length;
        ++FMessages;
        session.LastHeard = TClock::now();
        if (!BgpMessage(session, left.first(length))) return false;
    }
}

bool TBmpListener::TCollector::BgpMessage(TSession& session,
                                          std::span<const std::uint8_t> message) {
    const std::uint8_t type = message[18];
    // A NOTIFICATION is never answered by one.
    if (type != BgpOpen && type != BgpNotificationType && !session.Established)
        return Notify(session, 5, 0, "a message before its OPEN");
    switch (type) {
        case BgpOpen: {
            if (session.Established) return Notify(session, 5, 0, "a second OPEN");
            TBgpOpen open;
            std::uint8_t notify[2];
            if (const std::string error = ReadBgpOpen(message, open, notify); !error.empty())
                return Notify(session, notify[0], notify[1], error);
            session.Peer = TBmpPeer{};
            // Its routes as a neighbour's after its policy; 2-byte AS paths without capability 65.
            session.Peer.Flags = static_cast<std::uint8_t>(0x40 | (open.FourByteAs ? 0 : 0x20) |
                                                           (session.Router.Family == 6 ? 0x80 : 0));
            session.Peer.Address = session.Router;
            session.Peer.As = open.As;
            session.Peer.BgpId = open.Id;
            session.Hold = std::min(open.HoldTime, BgpHoldTime);
            session.Established = true;
            session.PeersUp.insert(
                std::make_tuple(std::uint8_t{0}, std::uint64_t{0}, session.Router));
            ++FPeersUp;
            Send(session, BgpKeepaliveMessage());
            Log(2, "BGP: session from " + session.Name + " (AS " + std::to_string(open.As) +
                       ") is up, hold time " + std::to_string(session.Hold) + " s");
            return true;
        }
        case BgpUpdateType: {
            TBmpMessage read;
            read.Type = TBmpType::RouteMonitoring;
            read.Peer = session.Peer;
            const std::string error = ReadBgpUpdate(message, session.Peer.TwoByteAs(), read.Update);
            if (!error.empty()) Malformed(session, error);
            // Malformed attributes withdraw what the UPDATE announced (RFC 7606).
            Handle(session, read);
            return true;
        }
        case BgpNotificationType: {
            const std::string code = message.size() >= 21 ? std::to_string(message[19]) + "/" +
                                                                std::to_string(message[20])
                                                          : "without a code";
            Log(2, "BGP: " + session.Name + " ends its session (notification " + code + ")");
            return false;
        }
        case BgpKeepaliveType:
            return true;
        default:
            return Notify(session, 1, 3, "a message of type " + std::to_string(type));
    }
}

void TBmpListener::TCollector::TendBgp() {
    // Before the OPEN, the large hold time that RFC 4271 8.2.2 suggests.
    constexpr std::chrono::seconds BeforeOpen{240};
    const auto now = TClock::now();
    for (TSession& session : FSessions) {
        if (!session.Bgp || session.Fd < 0) continue;
        const auto hold = session.Established ? std::chrono::seconds(session.Hold) : BeforeOpen;
        if (session.Established && session.Hold == 0) continue;  // no timers agreed
        if (now - session.LastHeard >= hold) {
            Notify(session, 4, 0, "nothing heard for " + std::to_string(hold.count()) + " s");
            End(session);
            continue;
        }
        if (session.Established && now - session.LastSent >= hold / 3)
            Send(session, BgpKeepaliveMessage());
    }
}

bool TBmpListener::TCollector::Read(TSession& session) {
    constexpr std::size_t Chunk = 256 * 1024;
    if (session.Start > 0 && session.Start * 2 >= session.Buffer.size()) {
        session.Buffer.erase(session.Buffer.begin(),
                             session.Buffer.begin() + static_cast<std::ptrdiff_t>(session.Start));
        session.Start = 0;
    }
    const std::size_t had = session.Buffer.size();
    session.Buffer.resize(had + Chunk);
    const ssize_t got = recv(session.Fd, session.Buffer.data() + had, Chunk, MSG_DONTWAIT);
    session.Buffer.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got < 0) {
        Log(3, SystemError("BMP: reading the session of " + session.Name + " failed"));
        return false;
    }
    if (got == 0) return false;
    if (session.Bgp) return ReadBgpMessages(session);
    return ReadMessages(session) && !session.Ending;
}

bool TBmpListener::TCollector::ReadMessages(TSession& session) {
    for (;;) {
        std::span<const std::uint8_t> left(session.Buffer.data() + session.Start,
                                           session.Buffer.size() - session.Start);
        const std::size_t length = BmpMessageLength(left);
        if (length == 0) return true;
        // A header that cannot be one leaves no way to find the next message: end the session.
        if (left[0] != BmpVersion || length < BmpCommonHeaderSize ||
            length > FOwner.FOptions.MaxMessageBytes) {
            ++FMalformed;
            Log(3, "BMP: the session of " + session.Name + " sent a header of version " +
                       std::to_string(left[0]) + " and length " + std::to_string(length) +
                       "; it is closed");
            return false;
        }
        if (left.size() < length) return true;
        session.Start += length;
        ++FMessages;
        TBmpMessage message;
        const std::string error =
            ReadBmpMessage(left.first(length), message, [&session](const TBmpPeer& peer) {
                const auto at = session.PathIds.find(
                    std::make_tuple(peer.Type, peer.Distinguisher, peer.Address));
                return at == session.PathIds.end() ? std::uint8_t{0} : at->second;
            });
        if (!error.empty()) Malformed(session, error);
        // A malformed Route Monitoring message still withdraws what it names.
        if (error.empty() || message.Type == TBmpType::RouteMonitoring) Handle(session, message);
        if (session.Ending) return true;
    }
}

void TBmpListener::TCollector::Handle(TSession& session, const TBmpMessage& message) {
    const auto peerId =
        std::make_tuple(message.Peer.Type, message.Peer.Distinguisher, message.Peer.Address);
    switch (message.Type) {
        case TBmpType::RouteMonitoring: {
            ++FUpdates;
            if (message.Update.PathIds != 0) ++FWithPathIds;
            const auto change = FStore.Apply(session.Id, message.Peer, message.Update);
            FAnnounced += change.Announced;
            FWithdrawn += change.Withdrawn;
            if (change.Refused > 0 && FRefused.fetch_add(change.Refused) == 0)
                Log(3, "BMP: " + session.Name + " announced more than " +
                           std::to_string(FOwner.FOptions.MaxPrefixes) +
                           " prefixes; the prefixes past that are not kept");
            FDirty = FDirty || change.Announced > 0 || change.Withdrawn > 0;
            break;
        }
        case TBmpType::PeerUp: {
            if (session.PeersUp.insert(peerId).second) ++FPeersUp;
            Log(2, "BMP: " + session.Name + ": " + message.Peer.ToString() + " is up");
            // Routes held under the other encoding could never be withdrawn: a peer that comes up
            // with other ADD-PATH families starts from nothing (its routes are reported again).
            const auto held = session.PathIds.find(peerId);
            const std::uint8_t before = held == session.PathIds.end() ? 0 : held->second;
            if (before != message.PathIds) {
                FDirty = FStore.RemovePeer(session.Id, message.Peer) > 0 || FDirty;
            }
            if (message.PathIds != 0) {
                session.PathIds[peerId] = message.PathIds;
                Log(2, "BMP: " + session.Name + ": " + message.Peer.ToString() +
                           " sends several paths a prefix (ADD-PATH) for " +
                           PathIdFamilies(message.PathIds) +
                           "; the table keeps one route a prefix");
            } else {
                session.PathIds.erase(peerId);
            }
            break;
        }
        case TBmpType::PeerDown: {
            if (session.PeersUp.erase(peerId) > 0) --FPeersUp;
            session.PathIds.erase(peerId);
            const std::size_t gone = FStore.RemovePeer(session.Id, message.Peer);
            FDirty = FDirty || gone > 0;
            Log(2, "BMP: " + session.Name + ": " + message.Peer.ToString() + " is down (" +
                       message.Text + "), " + std::to_string(gone) + " prefixes withdrawn");
            break;
        }
        case TBmpType::Initiation:
            if (message.Text.empty()) break;
            session.Name = message.Text + " (" + session.Router.ToString() + ")";
            Log(2, "BMP: session from " + session.Router.ToString() + " is router " + message.Text);
            break;
        case TBmpType::Termination:
            session.Ending = true;
            Log(2, "BMP: " + session.Name + " ends its session" +
                       (message.Text.empty() ? "" : ": " + message.Text));
            break;
        default:
            break;
    }
    FPeers = FStore.Peers();
    FPrefixes = FStore.Prefixes();
}

// Malformed messages are counted every one and logged at most once a second per session.
void TBmpListener::TCollector::Malformed(TSession& session, const std::string& what) {
    ++FMalformed;
    const auto now = TClock::now();
    if (now - session.LastMalformedLog < std::chrono::seconds(1)) {
        ++session.MalformedUnlogged;
        return;
    }
    std::string more;
    if (session.MalformedUnlogged > 0)
        more = " (and " + std::to_string(session.MalformedUnlogged) + " more since the last)";
    Log(3, std::string(session.Bgp ? "BGP" : "BMP") + ": a malformed message from " + session.Name +
               ": " + what + more);
    session.LastMalformedLog = now;
    session.MalformedUnlogged = 0;
}

void TBmpListener::TCollector::End(TSession& session) {
    --FSessionsOpen;
    FPeersUp -= session.PeersUp.size();
    const std::size_t gone = FStore.RemoveSession(session.Id);
    FDirty = FDirty || gone > 0;
    FPeers = FStore.Peers();
    FPrefixes = FStore.Prefixes();
    Log(2, std::string(session.Bgp ? "BGP" : "BMP") + ": session of " + session.Name + " closed, " +
               std::to_string(gone) + " prefixes withdrawn");
    // Closed last, so that the counts have changed when the router sees the end.
    close(session.Fd);
    session.Fd = -1;
}

void TBmpListener::TCollector::Publish() {
    const auto start = TClock::now();
    FOwner.FTable.Publish(FStore.Build(++FGeneration));
    FDirty = false;
    FLastPublish = TClock::now();
    FLastPublishMicros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(FLastPublish - start).count());
    ++FTablesPublished;
}

TBmpCounts TBmpListener::TCollector::Counts() const {
    TBmpCounts counts;
    counts.SessionsOpen = FSessionsOpen;
    counts.SessionsAccepted = FSessionsAccepted;
    counts.SessionsRefused = FSessionsRefused;
    counts.PeersUp = FPeersUp;
    counts.Peers = FPeers;
    counts.Messages = FMessages;
    counts.Updates = FUpdates;
    counts.UpdatesWithPathIds = FWithPathIds;
    counts.PrefixesAnnounced = FAnnounced;
    counts.PrefixesWithdrawn = FWithdrawn;
    counts.PrefixesRefused = FRefused;
    counts.Malformed = FMalformed;
    counts.Prefixes = FPrefixes;
    counts.TablesPublished = FTablesPublished;
    counts.LastPublishMicros = FLastPublishMicros;
    return counts;
}

TBmpListener::TBmpListener(TBmpListenerOptions options, TBmpLog log)
    : FOptions(std::move(options)), FLog(std::move(log)) {}

TBmpListener::~TBmpListener() {
    if (FThread.joinable()) {
        const std::uint64_t one = 1;
        if (write(FWakeFd, &one, sizeof one) < 0) {
            // The thread still sees the closed listener at its next wake-up.
        }
        FThread.join();
    }
    FCollector.reset();
    if (FListenFd >= 0) close(FListenFd);
    if (FBgpListenFd >= 0) close(FBgpListenFd);
    if (FWakeFd >= 0) close(FWakeFd);
}

bool TBmpListener::Listen(const std::string& text, std::uint16_t port, const char* what, int& fd,
                          std::uint16_t& bound) {
    const TIpAddress address = TIpAddress::Parse(text);
    if (address.Family == 0) {
        FErrorMsg = std::string(what) + ": \"" + text + "\" is not an IPv4 or IPv6 address";
        return false;
    }
    sockaddr_storage where{};
    socklen_t size;
    if (address.Family == 4) {
        auto& in = reinterpret_cast<sockaddr_in&>(where);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address.Bytes.data(), 4);
        size = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(where);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address.Bytes.data(), 16);
        size = sizeof in6;
    }
    fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd < 0) {
        FErrorMsg = SystemError(std::string(what) + ": no socket");
        return false;
    }
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.Family == 6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const std::string where_text = text + " port " + std::to_string(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(fd, 16) != 0) {
        FErrorMsg = SystemError(std::string(what) + ": cannot listen on " + where_text);
        return false;
    }
    sockaddr_storage got{};
    socklen_t gotSize = sizeof got;
    getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gotSize);
    bound = ntohs(got.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(got).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(got).sin6_port);
    return true;
}

bool TBmpListener::Start() {
    FWakeFd = eventfd(0, EFD_CLOEXEC);
    if (FWakeFd < 0) {
        FErrorMsg = SystemError("BMP: no event descriptor");
        return false;
    }
    if (FOptions.ListenBmp && !Listen(FOptions.Address, FOptions.Port, "BMP", FListenFd, FPort))
        return false;
    if (FOptions.Bgp &&
        !Listen(FOptions.BgpAddress, FOptions.BgpPort, "BGP", FBgpListenFd, FBgpPort))
        return false;
    FCollector = std::make_unique<TCollector>(*this);
    FThread = std::thread([this] { FCollector->Run(); });
    if (FLog && FOptions.ListenBmp)
        FLog(2, "BMP: listening on " + FOptions.Address + " port " + std::to_string(FPort));
    if (FLog && FOptions.Bgp)
        FLog(2, "BGP: listening on " + FOptions.BgpAddress + " port " + std::to_string(FBgpPort) +
                    " as AS " + std::to_string(FOptions.BgpAs));
    return true;
}

TBmpCounts TBmpListener::Counts() const {
    return FCollector ? FCollector->Counts() : TBmpCounts{};
}

}  // namespace tallowmere::bmp
