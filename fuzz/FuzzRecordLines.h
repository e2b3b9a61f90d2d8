// The check that the fuzz targets of fixed layouts, V9 and IPFIX make of every record: its line
// written straight from the datagram, in CSV and in fixed width, is byte for byte the line of
// its row.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/RecordLines.h"
#include "decoding/TRecordSource.h"
#include "output/files/TCsvLineFormat.h"
#include "output/files/TFixedLineFormat.h"

namespace tallowmere::fuzz {

template <typename TRecords, typename TRowOf>
void CheckRecordLines(const THeaderList& headers, const TRecords& records, int count,
                      TRowOf rowOf) {
    const TCsvLineFormat csv;
    const TFixedLineFormat fixed(headers);
    for (const TLineFormat* format :
         {static_cast<const TLineFormat*>(&csv), static_cast<const TLineFormat*>(&fixed)}) {
        TLineBuffer fromRows;
        std::vector<std::size_t> ends;
        for (int i = 0; i < count; ++i) {
            format->Append(fromRows, rowOf(i));
            ends.push_back(fromRows.Size());
        }
        TLineBatch direct;
        const auto append = [&](int first, int n) {
            if constexpr (std::is_base_of_v<TRecordSource, TRecords>)
                records.AppendLines(format->Style(), direct, first, n);
            else
                AppendRecordLines(format->Style(), direct, records, first, n);
        };
        append(0, count / 2);
        append(count / 2, count - count / 2);
        if (std::string_view(direct.Text.Data(), direct.Text.Size()) !=
                std::string_view(fromRows.Data(), fromRows.Size()) ||
            direct.Ends != ends)
            __builtin_trap();
    }
}

}  // namespace tallowmere::fuzz
