// What the V9 and IPFIX fuzz targets share: the input cut into messages, each preceded by its
// 16-bit length and copied into a buffer of exactly its size (so that any read beyond it is
// reported), through one template list as one receiver sees them; and the checks on every run of
// records that a data set gives, its lines written straight from the records among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TV9DataFlowSplitter.h"
#include "fuzz/FuzzRecordLines.h"

namespace tallowmere::fuzz {

template <typename Decode>
void ForEachMessage(const std::uint8_t* data, std::size_t size, Decode decode) {
    TNetFlowV9TemplateList templates;
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at) length = size - at;
        const std::vector<std::uint8_t> message(data + at, data + at + length);
        at += length;
        decode(message, templates);
    }
}

inline void CheckRecords(const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
    const std::size_t columns = tpl.Headers().size();
    if (records.Count() > TV9DataFlowSplitter::MaxRecords) __builtin_trap();
    if (!records.GetData(-1).empty() || !records.GetData(records.Count()).empty()) __builtin_trap();
    const std::size_t withMs = columns + MillisecondFields(tpl.Headers());
    for (int j = 0; j < records.Count(); ++j) {
        TRow row = records.GetData(j);
        if (row.size() != columns) __builtin_trap();
        records.AppendMilliseconds(j, row);
        if (row.size() != withMs) __builtin_trap();
    }
    if (records.WritesWithoutRows())
        CheckRecordLines(tpl.Headers(), records, records.Count(),
                         [&](int j) { return records.GetData(j); });
}

}  // namespace tallowmere::fuzz
