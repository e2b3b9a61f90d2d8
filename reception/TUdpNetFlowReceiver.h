// The thread body of a NetFlow-over-UDP receiver: binds the source's port, accepts datagrams from
// the source's address only, reports each new version and sender once, and hands the rows of
// every datagram to the output router under the stream's handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "decoding/FlowRow.h"
#include "reception/Generics.h"
#include "reception/TNetFlowReceiver.h"

namespace tallowmere {

class TUdpNetFlowReceiver : public TNetFlowReceiver {
  public:
    // The thread starts at once.
    TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger);
    ~TUdpNetFlowReceiver() override;

    // How large a receive buffer the socket asks for, so that bursts survive a slow pass.
    static constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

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
    bool IsExpectedSender(const TSenderAddress& sender) const;
    void ReportRejected(const std::string& senderText);
    void HandleDatagram(std::size_t n, const std::string& senderText);
    void DecodeFixedLayout(std::uint16_t version, std::size_t n);
    void DecodeV9(std::size_t n);
    void LimitTemplates();
    void Write(int handle, TRow&& row);
    void ReportRefusedRows();

    TExpectedSender FExpected;
    int FHandle = 0;
    std::string FLastRejected;
    std::string FLastReport;
    int FLastV8Aggregation = -1;
    std::uint64_t FRefusedRows = 0;
    std::chrono::steady_clock::time_point FLastRefusedReport{};
};

}  // namespace tallowmere
