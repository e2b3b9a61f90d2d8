/*
 * Queues each syslog message as a parser that reads its fields later, on a stream opened with the
 * first message.
 */
#include "decoding/syslog/TSyslogReader.h"

#include <chrono>

#include "decoding/syslog/TSyslogParser.h"

namespace tallowmere {

std::unique_ptr<TReader> TSyslogReader::Make(TReaderHost& host, const TReaderOptions&) {
    return std::make_unique<TSyslogReader>(host);
}

void TSyslogReader::Read(const TMessage& message) {
    if (!FHost.Decodes()) return;
    FHost.CountFlows(1, 0);
    // Restart empties FStream, so the next message opens the stream anew.
    if (FStream.Handle == 0) FStream = FHost.Stream(Stream, 0, TSyslogParser::Headers());
    // Taken here, so that time spent in the queue does not shift it.
    const auto received = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    FHost.Queue(FStream, std::make_unique<TSyslogParser>(message.Buffer, message.Size,
                                                         received.count(), FHost.SenderText()));
}

}  // namespace tallowmere
