// The thread body of a NetFlow-over-UDP receiver: binds the source's port, accepts datagrams from
// the source's address only, reports each new version and sender once, and has the rows of every
// datagram handed to the output router under the stream's handle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/TNetFlowV9Template.h"
#include "decoding/TNetFlowV9TemplateList.h"
#include "decoding/TV9DataFlowSplitter.h"
#include "reception/Generics.h"
#include "reception/TDecoderPool.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TSequenceTracker.h"
#include "reception/TSourceCounters.h"

namespace tallowmere {

class TUdpNetFlowReceiver : public TNetFlowReceiver {
  public:
    // The thread starts at once. receiveBuffer: the socket's receive buffer to ask for.
    TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger,
                        int receiveBuffer = WantedReceiveBuffer);
    ~TUdpNetFlowReceiver() override;

    // How large a receive buffer the socket asks for, so that bursts survive a slow pass: at 3
    // million V5 flows a second (100,000 datagrams) a virtual machine's receiver falls behind
    // for seconds at a time, and 128 MiB holds about a second of that. The kernel takes the
    // memory only while datagrams wait.
    static constexpr int WantedReceiveBuffer = 128 * 1024 * 1024;

    // Losses are reported at most this often per source, and only when there are some; the
    // totals of the source every TotalsInterval and when the receiver ends.
    static constexpr std::chrono::seconds LossReportInterval{60};
    static constexpr std::chrono::seconds TotalsInterval{300};

  protected:
    void Execute() override;

  private:
    // What the thread fixes at set-up and keeps for its whole run.
    struct TExpectedSender {
        bool IsV6 = false;
        TIPv4Address V4{};
        TIPv6Address V6{};
        std::string Address;  // the source's address text for the router and the log
    };

    bool SetUp();
    void ReceiveLoop();
    void HandleReceived(TReceivedBatch& batch, std::size_t i);
    bool IsExpectedSender(const TSenderAddress& sender) const;
    void ReportRejected(const std::string& senderText);
    // The decoding of a datagram that needs the receiver's state is done here: its version, its
    // stream, its V9 templates. Its records are left in the batch for the decoder pool.
    void HandleDatagram(TReceivedBatch& batch, std::size_t i);
    void DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch, std::size_t i);
    void DecodeV9(TReceivedBatch& batch, std::size_t i);
    void DecodeIpfix(TReceivedBatch& batch, std::size_t i);
    // Leaves the run of a data flowset (set) in the batch for the decoders.
    void QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                      std::uint16_t version, std::uint32_t domain, const TNetFlowV9Template& tpl,
                      const TV9DataFlowSplitter& records);
    void LimitTemplates(TNetFlowV9TemplateList& templates, const char* what);
    int HandleOfTemplate(const TNetFlowV9TemplateList& templates, std::uint16_t version,
                         std::uint32_t domain, const TNetFlowV9Template& tpl);
    void CountLosses();
    void ReportPeriodically(bool ending);
    void ReportLosses();
    void ReportTotals();
    void ReportMalformed(const std::vector<std::string>& problems);

    std::unique_ptr<TDecoderPool> FDecoders;
    TExpectedSender FExpected;
    int FHandle = 0;
    std::string FLastRejected;
    int FLastVersion = -1;  // of the last datagram from the expected sender; -1 before the first
    int FLastV8Aggregation = -1;
    const int FWantedBuffer;
    TSourceCounters FTotals;      // since the receiver started
    TSourceCounters FUnreported;  // losses since the last loss report
    std::uint32_t FKernelDropsSeen = 0;
    TSequenceTracker FSequences;
    std::unique_ptr<TNetFlowV9TemplateList> FIpfixTemplates;  // null until the first IPFIX message
    // The router's handle for each V9 or IPFIX template (by domain and ID) as last stored (by its
    // serial in the list): a data flowset of a known template finds its stream without building
    // its header list. Cleared with every change of version.
    struct TTemplateHandle {
        std::uint64_t Serial = 0;
        int Handle = 0;
    };
    std::unordered_map<std::uint64_t, TTemplateHandle> FV9Handles;
    std::chrono::steady_clock::time_point FLastLossReport{};
    std::chrono::steady_clock::time_point FLastTotalsReport{};
    std::chrono::steady_clock::time_point FLastDropsRead{};
    // Malformed messages are reported at most once a second, with how many came meanwhile.
    std::chrono::steady_clock::time_point FLastMalformedReport{};
    std::uint64_t FMalformedSince = 0;
};

}  // namespace tallowmere
