// The thread body of a TCP receiver: listens on the port of its sources and takes the
// connections of their addresses, each cut into messages by its framer: IPFIX messages (each
// connection with templates of its own, as a new connection starts with none) or syslog
// messages. A connection from any other address is closed at once; one that breaks the framing
// is closed with a report; an idle one is closed after IdleTimeout. Sources of one port and
// address family share the listener and its decoder threads, as over UDP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "files/FileIo.h"
#include "reception/TDecoderPool.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TSourceReception.h"
#include "reception/TStreamFramer.h"

namespace tallowmere {

struct TTcpLimits {
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds IdleTimeout = std::chrono::minutes(10);
    // Connections one source may hold at once; a further one is closed at once.
    std::size_t ConnectionsPerSource = 64;
};

class TTcpReceiver : public TNetFlowReceiver {
  public:
    // Sources of one port and address family (not empty, none null), NetFlow (IPFIX) or syslog
    // each; the thread starts at once. Stop: the collector's stop, as for TUdpNetFlowReceiver.
    // Protocols: the table whose rows read the sources' families and frame their streams (it must
    // outlive the receiver).
    TTcpReceiver(const std::vector<const TSource*>& sources, TDataWriter* DataWriter,
                 TLogger* Logger, TTcpLimits limits = {}, std::stop_token Stop = {},
                 TProtocolTable Protocols = StandardProtocols());
    ~TTcpReceiver() override;

    static constexpr std::chrono::seconds LossReportInterval{60};
    static constexpr std::chrono::seconds TotalsInterval{300};

    std::size_t SourceCount() const override { return FSources.size(); }
    const TSourceReception& SourceAt(std::size_t i) const override { return *FSources.at(i); }

    // Connections open now (read by tests from other threads).
    std::size_t OpenConnections() const { return FOpen; }

  protected:
    void Execute() override;
    // The totals of its sources at the stop, once the writers have written the last rows.
    void ReportFinal() override;

  private:
    struct TConnection {
        TFd Fd;
        TSenderAddress Peer;
        std::string PeerText;  // address and port, for the log
        TSourceReception* Source = nullptr;
        // IPFIX: the connection's own readers, with its own templates; null: the source's.
        std::unique_ptr<TSourceReaders> Readers;
        TStreamFramer Framer;
        std::chrono::steady_clock::time_point LastActivity;
        std::uint64_t Messages = 0;
    };

    bool SetUp();
    void ReportToAll(int severity, const std::string& msg, int error) const;
    void ServeLoop();
    void AcceptPending();
    void Admit(TFd fd, const TSenderAddress& peer);
    // Reads what the connection holds now (up to a pass's share); false once it is to close.
    bool ReadFrom(TConnection& c, bool draining);
    // Hands the connection's whole messages on; false when its framing broke.
    bool TakeMessages(TConnection& c);
    void HandMessage(TConnection& c, std::span<const std::uint8_t> message);
    void Close(std::size_t index, int severity, const std::string& why);
    void CloseIdle(std::chrono::steady_clock::time_point now);
    void Drain();
    void SubmitBatch(bool full);
    void ReportPeriodically(bool ending);
    TSourceReception* SourceOf(const TSenderAddress& sender);
    std::size_t ConnectionsOf(const TSourceReception* source) const;

    std::vector<std::unique_ptr<TSourceReception>> FSources;
    std::vector<std::unique_ptr<TConnection>> FConnections;
    std::unique_ptr<TDecoderPool> FDecoders;
    TReceivedBatch* FBatch = nullptr;  // being filled, null when none is taken
    TFd FListener;
    bool FIsV6 = false;
    const TTcpLimits FLimits;
    const std::stop_token FStop;
    std::set<std::string> FRejected;  // addresses told of once
    std::chrono::steady_clock::time_point FLastIdleCheck{};
    std::chrono::steady_clock::time_point FLastLimitReport{};
    std::atomic<std::size_t> FOpen{0};
};

}  // namespace tallowmere
