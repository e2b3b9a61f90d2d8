// libFuzzer target: a sequence of V9 datagrams through one template list, as one receiver
// sees them.
#include "decoding/templates/TNetFlowV9Parser.h"
#include "fuzz/FuzzTemplateMessages.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ForEachMessage(
        data, size,
        [](const std::vector<std::uint8_t>& datagram, TNetFlowV9TemplateList& templates) {
            TNetFlowV9Parser parser(datagram, datagram.size(), templates);
            if (parser.Count() > TNetFlowV9Parser::MaxFlowsets) __builtin_trap();
            if (parser.GetFlowset(-1) || parser.GetFlowset(parser.Count())) __builtin_trap();
            parser.ProcessFlowsets(fuzz::CheckRecords);
        });
    return 0;
}
