// The receiver thread of a port (named for NetFlow, it serves every family of the protocol
// table): owns the socket; refers to its sources, the output router and the logger, which must
// outlive it. The thread bodies are TUdpNetFlowReceiver::Execute and TTcpReceiver's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "reception/TUdpSocket.h"

namespace tallowmere {

class TSource;
class TSourceReception;
class TDataWriter;
class TLogger;

enum class TReceiverState {
    rsStarting,   // the thread is setting up its socket
    rsReceiving,  // bound, waiting for or handling datagrams
    rsFailed,     // the socket could not be opened or bound; the thread has ended
    rsEnded,      // terminated or stopped
};

// Received datagrams are at most this long; a longer one is a failed receive.
inline constexpr std::size_t MaxDatagramSize = 65520;
inline constexpr std::size_t ReceiveBufferSize = 65536;

class TNetFlowReceiver {
  public:
    virtual ~TNetFlowReceiver();
    TNetFlowReceiver(const TNetFlowReceiver&) = delete;
    TNetFlowReceiver& operator=(const TNetFlowReceiver&) = delete;

    // Asks the thread to end: wakes a blocked receive. Does not wait.
    void Terminate();
    // Terminate, then wait for the thread, which first hands on what it received and what its
    // socket still held (see TUdpNetFlowReceiver). Safe to call more than once.
    void WaitForEnd();
    // WaitForEnd, then the final report of its sources (once), then the socket is closed. A
    // collector drains its receivers and then its writers before it stops the receivers, so
    // that the final totals count what the writers did with the last rows.
    void Stop();

    TReceiverState State() const { return FState; }
    // The source, or the first of the sources that share the port.
    const TSource& Source() const { return FSrc; }
    // The port the socket is bound to, 0 before the bind (differs from the source's port only
    // when that is 0, which lets the system choose).
    std::uint16_t BoundPort() const { return FBoundPort; }

    // The sources the receiver serves and what it keeps for each (their counts may be read by
    // any thread; their address once State() is no longer rsStarting).
    virtual std::size_t SourceCount() const = 0;
    virtual const TSourceReception& SourceAt(std::size_t i) const = 0;

  protected:
    TNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger);

    // Starts the thread; the most derived constructor calls it as its last step.
    void Start();
    virtual void Execute() = 0;
    // The totals of the sources at the end of the run; called by Stop once the thread has ended.
    virtual void ReportFinal() {}

    bool Terminated() const { return FTerminated; }
    // Opens the socket unless a Terminate came first, so that a stop during set-up cannot be
    // missed by a receive that starts later.
    bool OpenSocket(bool ipv6);
    void Report(const std::string& address, int severity, const std::string& msg, int error) const;

    const TSource& FSrc;
    std::timed_mutex FMtx;  // makes the wake-up in Terminate and the open in set-up exclusive
    TDataWriter* const FDataWriter;
    TLogger* const FLogger;
    TUdpSocket sct;
    std::atomic<TReceiverState> FState{TReceiverState::rsStarting};
    std::atomic<std::uint16_t> FBoundPort{0};

  private:
    std::atomic<bool> FTerminated{false};
    bool FReported = false;  // the owner's thread only
    std::thread FThread;
};

}  // namespace tallowmere
