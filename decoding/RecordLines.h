// How the records of a datagram become the lines of a file without rows: the style of the
// stream's lines (CSV or fixed-width) and the loop that writes a run of records in it. Each kind
// of records brings WriteRecord(idx, out, next), writing its values one after another, and
// LineRoom(idx), the most bytes their line may take.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// A field of a record read from the record's bytes instead of its text: an IPv4 or IPv6 address
// or an unsigned number of up to 4 bytes, the value that the field's text reads as.
struct TFieldValue {
    enum class TKind : std::uint8_t { IPv4, IPv6, Number };
    TKind Kind = TKind::Number;
    std::uint32_t Value = 0;           // an IPv4 address (host order) or the number
    const std::uint8_t* V6 = nullptr;  // an IPv6 address: 16 bytes, valid during the call only
};

// What a stream's lines carry after the record's own values (the enrichment columns): it is
// handed the fields of the record it asks for, as values read from the record's bytes where its
// kind of records can (ReadValue), else as texts as they are written; then it writes its values
// and the line's end.
class TLineTail {
  public:
    virtual ~TLineTail() = default;
    // The fields that Take or TakeValue gets: a bit per field index, fields below 64 only.
    std::uint64_t Wanted = 0;
    // The text of field `field` of the record being written, valid during the call only.
    virtual void Take(std::size_t field, std::string_view text) = 0;
    // The value of field `field` of the record about to be written; its text is not taken then.
    virtual void TakeValue(std::size_t field, const TFieldValue& value) = 0;
    // Every wanted field of the next record was taken by TakeValue: the record waits, and its
    // lookups may run together with those of the records that wait before it (their memory
    // reads overlap); End then writes the columns of each in turn. At most MaxWaiting wait.
    virtual void Wait() = 0;
    static constexpr int MaxWaiting = 16;
    // Appends the values after the record's `fields` values (in CSV, the comma after the last one
    // is there already when fields > 0), then CR LF.
    virtual void End(TLineBuffer& out, std::size_t fields) = 0;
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

// One record's line with a tail: the texts of the fields in byText go to the tail as they are
// written, the record's values are committed with their last comma, and the tail ends the line.
template <bool Csv, typename TRecords, typename TNext>
void AppendTailedLine(TLineBatch& lines, const TRecords& records, int idx, std::size_t extra,
                      TNext next, TLineTail& tail, std::uint64_t byText) {
    std::size_t fields = 0;
    const auto taking = [&](char* end, std::size_t length, std::size_t field) {
        if (field < 64 && (byText >> field & 1) != 0)
            tail.Take(field, std::string_view(end - length, length));
        fields = field + 1;
        return next(end, length, field);
    };
    char* const start = lines.Text.Reserve(records.LineRoom(idx) + extra);
    char* const p = records.WriteRecord(idx, start, taking);
    lines.Text.Commit(static_cast<std::size_t>(p - start));
    tail.End(lines.Text, fields);
    lines.EndLine();
}

// The fields of record idx that the tail wants and that its kind of records reads from their
// bytes go to the tail as values; returns those left for their texts.
template <typename TRecords>
std::uint64_t TakeValues(const TRecords& records, int idx, TLineTail& tail) {
    std::uint64_t byText = tail.Wanted;
    if constexpr (requires(TFieldValue & v) { records.ReadValue(idx, std::size_t{0}, v); }) {
        for (std::uint64_t bits = tail.Wanted; bits != 0; bits &= bits - 1) {
            const auto field = static_cast<std::size_t>(std::countr_zero(bits));
            TFieldValue value;
            if (!records.ReadValue(idx, field, value)) continue;
            tail.TakeValue(field, value);
            byText &= ~(std::uint64_t{1} << field);
        }
    }
    return byText;
}

// The loops with a tail: records whose wanted fields all read from their bytes wait, up to
// MaxWaiting, and their lines are written after; a record that needs a text is written when its
// turn comes.
template <bool Csv, typename TRecords, typename TNext>
[[gnu::noinline]] void AppendTailedLinesOf(TLineBatch& lines, const TRecords& records, int first,
                                           int count, std::size_t extra, TNext next,
                                           TLineTail& tail) {
    const int last = first + count;
    for (int idx = first; idx < last;) {
        int waiting = 0;
        std::uint64_t byText = 0;
        while (waiting < TLineTail::MaxWaiting && idx + waiting < last) {
            byText = TakeValues(records, idx + waiting, tail);
            if (byText != 0) break;
            tail.Wait();
            ++waiting;
        }
        for (int k = 0; k < waiting; ++k)
            AppendTailedLine<Csv>(lines, records, idx + k, extra, next, tail, 0);
        idx += waiting;
        if (byText != 0) AppendTailedLine<Csv>(lines, records, idx++, extra, next, tail, byText);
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

// The same lines with tail's values after each record's.
template <typename TRecords>
void AppendRecordLines(const TLineStyle& style, TLineBatch& lines, const TRecords& records,
                       int first, int count, TLineTail& tail) {
    using namespace linebytes;
    if (style.Kind == TLineStyle::TKind::Csv) {
        AppendTailedLinesOf<true>(lines, records, first, count, LineEndRoom, TCsvNext{}, tail);
    } else {
        AppendTailedLinesOf<false>(lines, records, first, count, LineEndRoom + style.LineWidth,
                                   TFixedNext{style.Widths.data(), style.Widths.size()}, tail);
    }
}

}  // namespace tallowmere
