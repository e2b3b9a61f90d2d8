// The thread body of a NetFlow-over-UDP receiver: binds the source's port, accepts datagrams from
// the source's address only, reports each new version and sender once, and hands the rows of
// every datagram to the output router under the stream's handle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "decoding/FlowRow.h"
#include "decoding/TNetFlowV9Template.h"
#include "output/TRowList.h"
#include "reception/Generics.h"
#include "reception/TNetFlowReceiver.h"

namespace tallowmere {

class TUdpNetFlowReceiver : public TNetFlowReceiver {
  public:
    // The thread starts at once.
    TUdpNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger);
    ~TUdpNetFlowReceiver() override;

    // How large a receive buffer the socket asks for, so that bursts survive a slow pass: at 3
    // million V5 flows a second (100,000 datagrams) a virtual machine's receiver falls behind
    // for seconds at a time, and 128 MiB holds about a second of that. The kernel takes the
    // memory only while datagrams wait.
    static constexpr int WantedReceiveBuffer = 128 * 1024 * 1024;
    // Rows handed to the router at a time: one lock for a whole datagram of fixed records, and
    // a bounded set of rows however many records a V9 flowset holds.
    static constexpr std::size_t HandOffRows = 128;

    // Datagrams taken from the socket in one call at most, each into a buffer of its own.
    static constexpr std::size_t ReceiveBatch = 16;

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

    // A receive buffer, where the decoders read the datagram that landed in it.
    struct TLanding {
        TFlowBuffer Bytes{};
        std::size_t Dirty = 0;  // bytes that the last receive into it may have written
    };

    bool SetUp();
    void ReceiveLoop();
    void HandleReceived(TLanding& landing, const TReceivedDatagram& got);
    bool IsExpectedSender(const TSenderAddress& sender) const;
    void ReportRejected(const std::string& senderText);
    void HandleDatagram(std::span<const std::uint8_t> buffer, std::size_t n,
                        const TSenderAddress& sender);
    void DecodeFixedLayout(std::uint16_t version, std::span<const std::uint8_t> buffer,
                           std::size_t n);
    void DecodeV9(std::span<const std::uint8_t> buffer, std::size_t n);
    void LimitTemplates();
    int HandleOfTemplate(const TNetFlowV9Template& tpl);
    // The row to decode the next record into; the rows filled are handed to the router by
    // HandOff, HandOffRows at most at a time.
    TRow& NextRow() { return FRows[FFilled]; }
    void PrefetchRow(std::size_t ahead) const;
    void PrefetchFirstRows(int count) const;
    void RowFilled(int handle);
    void HandOff(int handle);
    void ReportRefusedRows();

    std::unique_ptr<std::array<TLanding, ReceiveBatch>> FLandings;
    TExpectedSender FExpected;
    int FHandle = 0;
    std::string FLastRejected;
    int FLastVersion = -1;  // of the last datagram from the expected sender; -1 before the first
    int FLastV8Aggregation = -1;
    std::uint64_t FRefusedRows = 0;
    // Rows are decoded into the storage of rows handed back by the router, so that decoding
    // takes no memory once the streams run.
    TRowList FRows;
    std::size_t FFilled = 0;
    // The router's handle for each V9 template as last stored (by its serial in the list):
    // a data flowset of a known template finds its stream without building its header list.
    struct TTemplateHandle {
        std::uint64_t Serial = 0;
        int Handle = 0;
    };
    std::unordered_map<std::uint16_t, TTemplateHandle> FV9Handles;
    std::chrono::steady_clock::time_point FLastRefusedReport{};
};

}  // namespace tallowmere
