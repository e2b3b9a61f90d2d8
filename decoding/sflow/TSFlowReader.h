// The reader of sFlow version 5 datagrams: walks the samples and their records by their lengths,
// counts the datagram and sample numbering, and leaves one run per stream: the flow samples of
// the sub-agent, and the counter records of each format.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "decoding/TReader.h"
#include "decoding/sflow/SFlowFields.h"

namespace tallowmere {

class TSFlowReader final : public TReader {
  public:
    // The router's stream numbers of the flow samples and of the counter records of a format
    // (enterprise 0, below 4096); they lie above every NetFlow version.
    static constexpr int FlowStream = 0x7F000000;
    static constexpr int CounterStreamBase = 0x7F001000;
    static constexpr int Streams = 0x2000;
    static constexpr int CounterStream(std::uint32_t format) {
        return CounterStreamBase + static_cast<int>(format & 0xFFF);
    }
    // Each sFlow stream (sub-agent and sample kind) is a writer of its own: a sender that makes
    // up sub-agent ids cannot start threads without end.
    static constexpr std::size_t MaxStreams = 256;

    explicit TSFlowReader(TReaderHost& host) : FHost(host) {}

    void Read(const TMessage& message) override;
    void Restart() override;

    static std::unique_ptr<TReader> Make(TReaderHost& host, const TReaderOptions& options);
    // "sflowflow", or "sflowcounter" and the format.
    static std::string StreamName(int stream);

  private:
    // The stream of a sub-agent's flow samples, or counter records of a format; none past the
    // streams a source may have.
    TStreamRef StreamOf(std::uint32_t subAgent, int stream, const TSFlowCounterLayout* layout);

    TReaderHost& FHost;
    // By sub-agent and stream.
    std::unordered_map<std::uint64_t, TStreamRef> FStreams;
    bool FLimited = false;
};

}  // namespace tallowmere
