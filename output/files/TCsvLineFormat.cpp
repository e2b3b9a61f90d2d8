#include "output/files/TCsvLineFormat.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "decoding/LineBytes.h"

namespace tallowmere {

namespace {

using namespace linebytes;

#if defined(__SSE2__)
[[gnu::always_inline]] inline unsigned CsvSpecialBits(__m128i bytes) {
    // A byte below 0x20 is the one its unsigned minimum with 0x1F leaves as it is.
    const __m128i control =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                                         control);
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// True when a byte of the row's text needs quoting: a row without one, nearly every row, is
// copied value by value without a look at any of them.
bool AnyCsvSpecialByte(std::string_view text) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16)
        if (CsvSpecialBits(LoadVector(text.data() + i)) != 0) return true;
    const std::size_t rest = text.size() - i;
    return rest > 0 && (CsvSpecialBits(LoadVector(text.data() + i)) & LeadingBits(rest)) != 0;
#else
    return AnyByte<HasCsvSpecialByte>(text.data(), text.size());
#endif
}

char* PutCsvValue(char* p, std::string_view value) {
    if (!AnyByte<HasCsvSpecialByte>(value.data(), value.size())) return CopyValue(p, value);
    return PutQuotedText(p, value);
}

char* PutQuotedValues(char* p, const TRow& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) *p++ = ',';
        p = PutCsvValue(p, row[i]);
    }
    return p;
}

// Nothing to quote: each value goes where its text starts plus the commas before it, so that no
// value waits for the length of the one before it. A value's copy may run past its end; its comma
// comes after the copy and the next value after the comma.
char* PutPlainValues(char* start, const TRow& row) {
    const std::string_view text = row.Text();
    const std::span<const std::uint32_t> ends = row.ValueEnds();
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::uint32_t end = ends[i];
        CopyValue(start + begin + i, std::string_view(text.data() + begin, end - begin));
        start[end + i] = ',';
        begin = end;
    }
    return start + text.size() + ends.size() - 1;  // the last comma gives way to CR LF
}

}  // namespace

void TCsvLineFormat::Append(TLineBuffer& out, const TRow& row) const {
    const std::string_view text = row.Text();
    // Room for every value quoted with every character doubled.
    char* const start = out.Reserve(2 * text.size() + 3 * row.size() + 2 + VectorSlack);
    char* p = start;
    if (AnyCsvSpecialByte(text))
        p = PutQuotedValues(p, row);
    else if (!row.empty())
        p = PutPlainValues(start, row);
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

}  // namespace tallowmere
