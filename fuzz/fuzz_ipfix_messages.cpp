// libFuzzer target: a sequence of IPFIX messages through one template list, as one receiver
// sees them.
#include "decoding/templates/TIpfixParser.h"
#include "fuzz/FuzzTemplateMessages.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ForEachMessage(
        data, size,
        [](const std::vector<std::uint8_t>& message, TNetFlowV9TemplateList& templates) {
            TIpfixParser parser(message, message.size(), templates);
            if (parser.Count() > TIpfixParser::MaxSets) __builtin_trap();
            if (parser.GetSet(-1) || parser.GetSet(parser.Count())) __builtin_trap();
            parser.ProcessSets(fuzz::CheckRecords);
        });
    return 0;
}
