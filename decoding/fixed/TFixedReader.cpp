/*
 * Counts a message's export sequence when it has one and, if the host decodes, builds a decoder
 * and queues it on the current stream. The stream is requested only when none is held, so it is
 * kept across datagrams until a restart or a change of V8 aggregation.
 */
#include "decoding/fixed/TFixedReader.h"

#include <algorithm>

#include "decoding/fixed/MakeNetFlowParser.h"

namespace tallowmere {

std::unique_ptr<TReader> TFixedReader::Make(TReaderHost& host, const TReaderOptions&) {
    return std::make_unique<TFixedReader>(host);
}

void TFixedReader::Read(const TMessage& message) {
    if (const auto seq = ReadExportSequence(message.Buffer, message.Size))
        FHost.CountSequence(*seq);
    if (!FHost.Decodes()) return;
    const auto version = static_cast<std::uint16_t>((message.Buffer[0] << 8) | message.Buffer[1]);
    std::unique_ptr<TNetFlowParser> parser =
        MakeNetFlowParser(version, message.Buffer, message.Size);
    if (!parser) return;
    // V8 datagrams of another aggregation have another record layout and header: they belong
    // to a stream of their own.
    if (version == 8) {
        // Must come before the handle test below, which then requests a new stream.
        if (parser->Aggregation() != FLastAggregation) FStream = {};
        FLastAggregation = parser->Aggregation();
    }
    if (FStream.Handle == 0)
        FStream = FHost.Stream(parser->Version(), parser->EngineId(), parser->Fields());
    FHost.CountFlows(static_cast<std::uint64_t>(std::max(parser->Count(), 0)), version);
    // Moving the parser gives it away, so this comes last.
    if (parser->Count() > 0) FHost.Queue(FStream, std::move(parser));
}

}  // namespace tallowmere
