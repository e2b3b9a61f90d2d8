// What a receiver keeps for one source: its address as the expected sender, the readers of its
// messages, its losses and its reports, all its own even where sources share a port's socket and
// decoder threads. Used only by the receiver thread of the socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoding/Protocols.h"
#include "net/Generics.h"
#include "reception/TReceivedBatch.h"
#include "reception/TSourceLosses.h"
#include "reception/TSourceReaders.h"
#include "reception/TSourceReports.h"
#include "reception/TSourceTraffic.h"
#include "reception/TUdpSocket.h"

namespace tallowmere {

class TSource;
class TDataWriter;
class TLogger;
class TTemplateStore;

class TSourceReception {
  public:
    // index: the source's place among those of its socket (it tags the source's record runs).
    // store: where the source's templates are kept across restarts, or null. protocols: the
    // table whose rows read the source's family; both must outlive the reception.
    TSourceReception(const TSource& src, std::size_t index, TDataWriter* writer, TLogger* logger,
                     TTemplateStore* store = nullptr,
                     TProtocolTable protocols = StandardProtocols());

    // Resolves the source (once, on the receiver thread): its address is the expected sender and
    // the stream and log name for the whole run, so that no datagram waits for the resolver.
    // The templates kept for it from the run before are loaded then.
    void Resolve();
    // Forgets the streams and reports of a run before, as a new receiver would. sharedBy: how
    // many sources the socket serves, this one included.
    void Restart(std::size_t sharedBy);

    // Why no message can be taken as the source's, empty while they can (and before Resolve):
    // its address does not resolve, or it is of the other family than the socket it shares.
    // Any thread may ask.
    std::string NotTakenWhy() const;
    // The receiver's finding that the source's address is of the other family than its socket.
    void MarkOtherFamily();

    const TSource& Source() const { return FSrc; }
    std::size_t Index() const { return FIndex; }
    bool IsV6() const { return FIsV6; }
    // The address text of the source (what its datagrams come from).
    const std::string& Address() const { return FAddress; }
    // What the router knows the source's streams by and names their files after: the address,
    // and for a source that shares its address with another its transport and port too
    // (StreamSourceText).
    const std::string& StreamName() const { return FStreamName; }
    // What the log files the source's lines under: the address, and for a source that shares
    // it its port and transport too (127.0.0.1:514/udp).
    const std::string& LogName() const { return FLogName; }
    bool IsSender(const TSenderAddress& sender) const;

    // A datagram from the source's address: counts it, reports a new version, and leaves its
    // records in the batch for the decoders. A failure loses this datagram only.
    void HandleDatagram(TReceivedBatch& batch, std::size_t i);
    // A message of a TCP connection: as a datagram, but read with the connection's own readers
    // (an IPFIX connection's templates belong to it alone); null: the source's.
    void HandleConnectionMessage(TReceivedBatch& batch, std::size_t i, TSourceReaders* connection);
    // The readers of a new TCP connection of the source: no templates, the source's losses and
    // reports; null when the family's connections share the source's readers.
    std::unique_ptr<TSourceReaders> NewConnectionReaders();
    // How a TCP stream of the source's family is cut into messages.
    TFraming Framing() const;
    // Losses found outside: rows of this source the output refused, records whose decoding
    // failed, and datagrams the kernel
    // dropped on the socket (the port's first source counts those of a shared socket, since
    // nobody can tell whose they were).
    void CountLosses(std::uint64_t refused, std::uint64_t undecoded, std::uint64_t kernelDrops);
    // Datagrams of the source left in its socket when the stop's time to empty it ran out.
    void CountUnreadAtStop(std::uint64_t datagrams) { FLosses.CountUnreadAtStop(datagrams); }
    // Losses at most every lossInterval, and only when there are some; the totals every
    // totalsInterval; both when the receiver ends.
    void ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                            std::chrono::seconds lossInterval, std::chrono::seconds totalsInterval);

    void Report(int severity, const std::string& msg, int error) const;

    // The counts since the receiver started, which any thread may read.
    const TSourceTotals& Totals() const { return FLosses.Totals(); }
    // The source's traffic of the last minutes, which the decoders add to and any thread reads.
    TSourceTraffic& Traffic() const { return FTraffic; }

  private:
    // The names of the source once its address is known.
    void NameSource();

    const TSource& FSrc;
    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    const TProtocolTable FProtocols;
    const bool FCountsVersions;  // the family's datagrams are counted by their versions

    enum TTaking : int { tkUnknown, tkTaken, tkUnresolved, tkOtherFamily };
    std::atomic<int> FTaking{tkUnknown};
    bool FIsV6 = false;
    TIPv4Address FV4{};
    TIPv6Address FV6{};
    std::string FAddress;
    std::string FStreamName;
    std::string FLogName;
    std::string FTotalsName;  // how the totals line names the source

    // Declared after the names, which they name the source by.
    TSourceReports FReports;
    TSourceLosses FLosses;
    TSourceReaders FReaders;
    mutable TSourceTraffic FTraffic;
};

// Resolves the sources that share one socket: the first one's family is the socket's, and each
// source of the other family is marked so and told what becomes of its traffic (what). Returns
// whether the socket is IPv6. On the receiver thread, before the socket is made.
bool ResolveSharingSources(const std::vector<std::unique_ptr<TSourceReception>>& sources,
                           const std::function<std::string(const TSourceReception&)>& what);

}  // namespace tallowmere
