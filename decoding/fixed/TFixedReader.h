// The reader of NetFlow versions 1, 5, 6, 7 and 8, whose records have layouts of their own
// (RecordLayouts): one decoder per datagram, whose records go to the stream of the version,
// engine and (V8) aggregation.
#pragma once

#include "decoding/TReader.h"

namespace tallowmere {

class TFixedReader final : public TReader {
  public:
    explicit TFixedReader(TReaderHost& host) : FHost(host) {}

    void Read(const TMessage& message) override;
    void Restart() override { FStream = {}; }

    static std::unique_ptr<TReader> Make(TReaderHost& host, const TReaderOptions& options);

  private:
    TReaderHost& FHost;
    TStreamRef FStream;
    int FLastAggregation = -1;
};

}  // namespace tallowmere
