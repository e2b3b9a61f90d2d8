// How the records of a datagram become the lines of a file without rows: the style of the
// stream's lines (CSV or fixed-width) and the loop that writes a run of records in it. Each kind
// of records brings WriteRecord(idx, out, next), writing its values one after another, and
// LineRoom(idx), the most bytes their line may take.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "decoding/LineBytes.h"
#include "decoding/ValueFormats.h"
#include "text/TLineBatch.h"

namespace tallowmere {

// The values of a record written straight from its datagram are numbers, addresses, times and
// names of the decoders' own, in ASCII without control characters: none needs quoting in CSV,
// and each is padded with blanks to its width, or cut there, in a fixed-width line.
struct TLineStyle {
    enum class TKind { Csv, Fixed };
    TKind Kind = TKind::Csv;
    std::vector<std::size_t> Widths;  // fixed-width: one per column
    std::size_t LineWidth = 0;        // fixed-width: the widths added up
};

namespace linebytes {

// Past the values: CR LF, and the spare bytes that the last value's writer or padding store.
inline constexpr std::size_t LineEndRoom = 2 + WriteSlack + VectorSlack;

// Each value is followed by its comma; the last comma gives way to CR LF.
struct TCsvNext {
    char* operator()(char* end, std::size_t, std::size_t) const {
        *end = ',';
        return end + 1;
    }
};

// Each value is padded with blanks to its width, or cut there; a value beyond the header is
// dropped.
struct TFixedNext {
    const std::size_t* Widths;
    std::size_t Count;
    char* operator()(char* end, std::size_t length, std::size_t field) const {
        char* const start = end - length;
        const std::size_t width = field < Count ? Widths[field] : 0;
        if (length < width) {
#if defined(__SSE2__)
            if (width - length <= 16) {
                StoreVector(end, _mm_set1_epi8(' '));
                return start + width;
            }
#endif
            std::memset(end, ' ', width - length);
        }
        return start + width;
    }
};

template <bool Csv, typename TRecords, typename TNext>
void AppendRecordLine(TLineBuffer& out, const TRecords& records, int idx, std::size_t room,
                      TNext next) {
    char* const start = out.Reserve(room);
    char* p = records.WriteRecord(idx, start, next);
    if constexpr (Csv) {
        if (p != start) --p;  // the last comma gives way to CR LF
    }
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

// One loop for each style, a function of its own, so that the writer of each record's values is
// inlined with the step that ends each value.
template <bool Csv, typename TRecords, typename TNext>
[[gnu::noinline]] void AppendLinesOf(TLineBatch& lines, const TRecords& records, int first,
                                     int count, std::size_t extra, TNext next) {
    for (int idx = first; idx < first + count; ++idx) {
        AppendRecordLine<Csv>(lines.Text, records, idx, records.LineRoom(idx) + extra, next);
        lines.EndLine();
    }
}

}  // namespace linebytes

template <typename TRecords>
void AppendRecordLines(const TLineStyle& style, TLineBatch& lines, const TRecords& records,
                       int first, int count) {
    using namespace linebytes;
    if (style.Kind == TLineStyle::TKind::Csv) {
        AppendLinesOf<true>(lines, records, first, count, LineEndRoom, TCsvNext{});
    } else {
        AppendLinesOf<false>(lines, records, first, count, LineEndRoom + style.LineWidth,
                             TFixedNext{style.Widths.data(), style.Widths.size()});
    }
}

}  // namespace tallowmere
