// The BMP collector: listens on a TCP port for the sessions that routers open (RFC 7854), reads
// their messages into the route store, and publishes a new route table at most once per
// publish interval after routes changed. A Peer Down withdraws that peer's routes, a session
// that ends (closed, broken, or after a Termination) withdraws all of its peers' routes. It may
// also listen for passive BGP sessions (BgpSession.h): a router that connects as to a neighbour
// gives the routes it sends, withdrawn when the session ends. One thread does it all; lookups
// read Table() from any thread. See docs/enrichment-routes.md.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "enrichment/bmp/TPublishedTable.h"
#include "enrichment/bmp/TRouteTable.h"

namespace tallowmere::bmp {

inline constexpr std::uint16_t DefaultBmpPort = 11019;

struct TBmpListenerOptions {
    std::string Address = "0.0.0.0";      // IPv4 or IPv6 (IPv6 only: IPV6_V6ONLY)
    std::uint16_t Port = DefaultBmpPort;  // 0: any free port (Port() tells which)
    std::vector<TIpAddress> Routers;      // who may connect; empty: anyone
    std::chrono::milliseconds PublishInterval{1000};
    std::size_t MaxSessions = 64;
    std::size_t MaxPrefixes = 10'000'000;  // over all sessions and peers
    bool ListenBmp = true;                 // false: the BGP sessions alone
    // Passive BGP sessions: where to listen, the collector's AS and BGP identifier, and who may
    // connect (none: nobody).
    bool Bgp = false;
    std::string BgpAddress = "0.0.0.0";
    std::uint16_t BgpPort = 179;  // 0: any free port (BgpPort() tells which)
    std::uint32_t BgpAs = 0;
    std::uint32_t BgpId = 0;
    std::vector<TIpAddress> BgpNeighbors;
    std::size_t MaxMessageBytes = 1u << 20;  // a longer length ends the session
};

// Counts since the start; the Open ones and Prefixes are what is now.
struct TBmpCounts {
    std::uint64_t SessionsOpen = 0;
    std::uint64_t SessionsAccepted = 0;
    std::uint64_t SessionsRefused = 0;  // not a router of the list, or too many sessions
    std::uint64_t PeersUp = 0;
    std::uint64_t Peers = 0;  // peers (per table kind) that hold routes
    std::uint64_t Messages = 0;
    std::uint64_t Updates = 0;             // Route Monitoring messages
    std::uint64_t UpdatesWithPathIds = 0;  // of them, read with ADD-PATH path identifiers
    std::uint64_t PrefixesAnnounced = 0;
    std::uint64_t PrefixesWithdrawn = 0;
    std::uint64_t PrefixesRefused = 0;  // past MaxPrefixes
    std::uint64_t Malformed = 0;
    std::uint64_t Prefixes = 0;  // held by the store, every peer's
    std::uint64_t TablesPublished = 0;
    std::uint64_t LastPublishMicros = 0;  // the time the last table took to build
};

// severity: 2 information, 3 warning, 10 error (the logger's codes).
using TBmpLog = std::function<void(int severity, const std::string& text)>;

class TBmpListener {
  public:
    TBmpListener(TBmpListenerOptions options, TBmpLog log);
    ~TBmpListener();
    TBmpListener(const TBmpListener&) = delete;
    TBmpListener& operator=(const TBmpListener&) = delete;

    // Binds, listens and starts the thread; false with ErrorMsg() when the port is not to be had.
    bool Start();
    const std::string& ErrorMsg() const { return FErrorMsg; }
    std::uint16_t Port() const { return FPort; }
    std::uint16_t BgpPort() const { return FBgpPort; }

    // The table of the moment; never null. A thread of lookups keeps a TRouteTableReader of
    // Published() instead, which takes no lock while the table stays the same.
    std::shared_ptr<const TRouteTable> Table() const { return FTable.Load(); }
    const TPublishedTable& Published() const { return FTable; }
    TBmpCounts Counts() const;

  private:
    class TCollector;

    TBmpListenerOptions FOptions;
    TBmpLog FLog;
    std::string FErrorMsg;
    // Binds a listening socket; false with FErrorMsg.
    bool Listen(const std::string& address, std::uint16_t port, const char* what, int& fd,
                std::uint16_t& bound);

    std::uint16_t FPort = 0;
    std::uint16_t FBgpPort = 0;
    int FListenFd = -1;
    int FBgpListenFd = -1;
    int FWakeFd = -1;
    TPublishedTable FTable;
    std::unique_ptr<TCollector> FCollector;
    std::thread FThread;
};

}  // namespace tallowmere::bmp
