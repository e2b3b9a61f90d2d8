// The thread body of a UDP receiver (named for NetFlow, it receives every family of the protocol
// table: sFlow and syslog too): binds the port of its sources, hands every datagram to the
// source whose address sent it and reports the others. One source alone on its
// port has a receiver of its own; sources that share a port number and address family share
// one receiver, its socket and its decoder threads, and each keeps everything else its own.
// A socket one thread cannot keep up with is read by several (receiveThreads): each takes its
// batches from the socket by itself, and the sources' state is changed under one lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "reception/TDecoderPool.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TSourceReception.h"

namespace tallowmere {

class TTemplateStore;

// One of several sockets of a port, each with a receiver of its own: bound, and steered so that
// every datagram of its sources arrives in it (TUdpSocket::SteerBySender).
struct TPortLane {
    std::size_t Index = 0;     // the lane whose first source counts the port's kernel drops is 0
    std::size_t Sockets = 1;   // how many the port has
    std::size_t SharedBy = 1;  // how many sources the port serves, in all its lanes
    // The kernel's drops on the other sockets of the port, handed to lane 0 to count.
    std::shared_ptr<std::atomic<std::uint64_t>> PortDrops;
    std::size_t DecoderThreads = 1;
};

class TUdpNetFlowReceiver : public TNetFlowReceiver {
  public:
    // The thread starts at once. receiveBuffer: the socket's receive buffer to ask for. Stop:
    // the collector's stop, which ends the thread at its next pass as Terminate does.
    TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger,
                        int receiveBuffer = WantedReceiveBuffer, std::stop_token Stop = {});
    // Sources of one port and address family (not empty, none null); the first one's port is
    // bound, and the first one speaks for the socket in the log. Templates: where the sources'
    // templates are kept across restarts (it must outlive the receiver), or null. Protocols: the
    // table whose rows read the sources' families (it must outlive the receiver too).
    // receiveThreads: how many threads read the socket (AutoReceiveThreads: more as one cannot
    // keep up, up to AutoThreadLimit).
    TUdpNetFlowReceiver(const std::vector<const TSource*>& sources, TDataWriter* DataWriter,
                        TLogger* Logger, int receiveBuffer = WantedReceiveBuffer,
                        std::stop_token Stop = {}, TTemplateStore* Templates = nullptr,
                        TProtocolTable Protocols = StandardProtocols(),
                        std::size_t receiveThreads = 1);
    // One lane of a port with several sockets: takes over socket, which is bound already, for
    // the sources steered to it.
    TUdpNetFlowReceiver(const std::vector<const TSource*>& sources, TUdpSocket& socket,
                        const TPortLane& lane, TDataWriter* DataWriter, TLogger* Logger,
                        int receiveBuffer = WantedReceiveBuffer, std::stop_token Stop = {},
                        TTemplateStore* Templates = nullptr,
                        TProtocolTable Protocols = StandardProtocols(),
                        std::size_t receiveThreads = 1);
    ~TUdpNetFlowReceiver() override;

    // receiveThreads of 0: one thread to begin with, twice as many whenever most of the
    // batches of LoadLook came full (datagrams waited in the socket), up to AutoThreadLimit.
    static constexpr std::size_t AutoReceiveThreads = 0;
    static constexpr std::size_t MaxReceiveThreads = 16;
    static constexpr std::chrono::milliseconds LoadLook{250};
    // A third of the machine's cores, 2 to 4: the decoders and writers need the others.
    static std::size_t AutoThreadLimit();
    // How many threads read the socket now.
    std::size_t ReceiveThreads() const { return FThreadsNow.load(std::memory_order_relaxed); }

    // How large a receive buffer the socket asks for: about a second of datagrams at the highest
    // rates, so that bursts survive a slow pass. The kernel takes the memory only while they wait.
    static constexpr int WantedReceiveBuffer = 128 * 1024 * 1024;

    // Losses are reported at most this often per source, and only when there are some; the
    // totals of the source every TotalsInterval and at the stop (ReportFinal).
    static constexpr std::chrono::seconds LossReportInterval{60};
    static constexpr std::chrono::seconds TotalsInterval{300};

    // A source whose datagrams came less than GatherWhenGapBelow apart is given GatherTime for
    // more to arrive after a batch that was not full.
    static constexpr std::chrono::microseconds GatherWhenGapBelow{2000};
    static constexpr std::chrono::microseconds GatherTime{1000};

    // At a stop, the socket's buffer is emptied for at most this long (see EmptySocket); what it
    // still holds then is counted for its sources, not decoded.
    static constexpr std::chrono::seconds DrainTime{1};
    // Another time than DrainTime for the stop's decoding (a test's 0: count, decode nothing).
    void SetDrainTime(std::chrono::milliseconds time) { FDrainTime = time.count(); }

    std::size_t SourceCount() const override { return FSources.size(); }
    const TSourceReception& SourceAt(std::size_t i) const override { return *FSources.at(i); }

  protected:
    void Execute() override;
    void ReportFinal() override;

  private:
    bool SetUp();
    bool OpenAndBind();
    void ReportToAll(int severity, const std::string& msg, int error) const;
    void ReceiveLoop();
    // Takes one batch from the socket (waiting for it, or not) and hands it on; how many
    // datagrams it held.
    std::size_t ReceiveBatch(bool wait);
    // The end of a run: the socket takes no new datagrams, and those it holds are received.
    void EmptySocket();
    // Counts, for their sources, the datagrams the socket still holds once EmptySocket's time
    // is up.
    void CountUnread();
    void HandleReceived(TReceivedBatch& batch, std::size_t i);
    // The source whose address sent the datagram, or null.
    TSourceReception* SourceOf(const TSenderAddress& sender);
    void ReportRejected(const std::string& senderText);
    void ReportPeriodically();
    // Takes the losses the decoders and the socket counted for the source since the last time
    // (the kernel's drops go to the first source).
    void CountLossesOf(TSourceReception& source, bool first);
    // The kernel's drops on the socket since the last call (with those of the port's other
    // sockets, for its first).
    std::uint64_t TakeKernelDrops();
    // last: when the calling thread's batch before came.
    void GatherBeforeNextReceive(std::chrono::steady_clock::time_point& last, std::size_t received);
    // The source state under the lock while several threads receive; false when the receiver
    // ended while waiting for it.
    bool LockState(std::unique_lock<std::timed_mutex>& lock);
    // The body of each thread but the first that reads the socket.
    void HelpReceive();
    void AddThreads(std::size_t count);
    // Auto: twice the threads when most batches of the last LoadLook came full.
    void AddThreadWhenBehind(std::chrono::steady_clock::time_point now);
    void EndHelpers();
    // The batches whose thread could not take the state lock while the receiver ended: read
    // by the receiver thread alone, after the others ended.
    void HandLeftBehind();

    std::vector<std::unique_ptr<TSourceReception>> FSources;
    TSourceReception* FLastSource = nullptr;  // bursts come from one exporter
    std::unique_ptr<TDecoderPool> FDecoders;
    bool FIsV6 = false;
    std::string FLastRejected;
    const int FWantedBuffer;
    const std::stop_token FStop;
    const bool FPrepared = false;  // the socket came bound, as one lane of its port
    std::atomic<std::chrono::milliseconds::rep> FDrainTime{
        std::chrono::milliseconds(DrainTime).count()};
    TPortLane FLane;
    std::uint32_t FKernelDropsSeen = 0;
    std::chrono::steady_clock::time_point FLastDropsRead{};
    std::chrono::steady_clock::time_point FLastReceive{};

    const std::size_t FWantedThreads;  // AutoReceiveThreads or a count
    std::atomic<std::size_t> FThreadsNow{1};
    // Set by the receiver thread before it starts the first helper, and cleared after the last
    // has been joined; while set, the sources' state is changed only under FStateMtx.
    std::atomic<bool> FShared{false};
    std::timed_mutex FStateMtx;
    std::timed_mutex FSocketMtx;        // whose turn it is to receive, while several threads do
    std::vector<std::thread> FHelpers;  // started and joined by the receiver thread
    std::atomic<std::uint64_t> FBatchesSeen{0};  // by all threads, for the auto count
    std::atomic<std::uint64_t> FFullBatches{0};
    std::chrono::steady_clock::time_point FLoadSince{};
    std::mutex FLeftBehindMtx;
    std::vector<TReceivedBatch*> FLeftBehind;  // received, their headers not yet read
};

}  // namespace tallowmere
