// libFuzzer target: a sequence of IPFIX messages through one template list, as one receiver
// sees them. The input is cut into messages, each preceded by its 16-bit length; every message
// is copied into a buffer of exactly its size, so any read beyond it is reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/TIpfixParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tallowmere::TNetFlowV9TemplateList templates;
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at) length = size - at;
        const std::vector<std::uint8_t> message(data + at, data + at + length);
        at += length;

        tallowmere::TIpfixParser parser(message, message.size(), templates);
        if (parser.Count() > tallowmere::TIpfixParser::MaxSets) __builtin_trap();
        if (parser.GetSet(-1) || parser.GetSet(parser.Count())) __builtin_trap();
        parser.ProcessSets([](const tallowmere::TNetFlowV9Template& tpl,
                              const tallowmere::TV9DataFlowSplitter& records) {
            const std::size_t columns = tpl.Headers().size();
            if (records.Count() > tallowmere::TV9DataFlowSplitter::MaxRecords) __builtin_trap();
            if (!records.GetData(-1).empty() || !records.GetData(records.Count()).empty())
                __builtin_trap();
            for (int j = 0; j < records.Count(); ++j)
                if (records.GetData(j).size() != columns) __builtin_trap();
        });
    }
    return 0;
}
