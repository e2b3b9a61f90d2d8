// The reader of syslog messages: each message is one record of the source's one syslog stream,
// read into its fields by the decoders.
#pragma once

#include "decoding/TReader.h"

namespace tallowmere {

class TSyslogReader final : public TReader {
  public:
    // The router's number of a source's syslog stream, above every NetFlow version.
    static constexpr int Stream = 0x7E000000;

    explicit TSyslogReader(TReaderHost& host) : FHost(host) {}

    void Read(const TMessage& message) override;
    void Restart() override { FStream = {}; }

    static std::unique_ptr<TReader> Make(TReaderHost& host, const TReaderOptions& options);

  private:
    TReaderHost& FHost;
    TStreamRef FStream;
};

}  // namespace tallowmere
