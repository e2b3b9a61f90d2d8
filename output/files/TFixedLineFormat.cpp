#include "output/files/TFixedLineFormat.h"

#include <algorithm>
#include <string_view>

#include "decoding/LineBytes.h"

namespace tallowmere {

namespace {

using namespace linebytes;

#if defined(__SSE2__)
// The kept bytes, control characters as blanks, then blanks up to 16 bytes.
[[gnu::always_inline]] inline __m128i FixedVector(__m128i bytes, std::size_t kept) {
    const __m128i control =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i inside = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(kept)), index);
    const __m128i keep = _mm_andnot_si128(control, inside);
    return _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
}
#endif

char* PutFixedValue(char* p, std::string_view value, std::size_t width) {
#if defined(__SSE2__)
    if (width <= 16) {
        StoreVector(p, FixedVector(LoadVector(value.data()), KeptBytes(value, width)));
        return p + width;
    }
#endif
    const std::size_t kept = KeptBytes(value, width);
    CopyShort(p, value.data(), kept);
    if (AnyByte<HasControlByte>(p, kept)) std::replace_if(p, p + kept, IsControl, ' ');
    std::memset(p + kept, ' ', width - kept);
    return p + width;
}

}  // namespace

TFixedLineFormat::TFixedLineFormat(const THeaderList& headers) {
    FStyle.Kind = TLineStyle::TKind::Fixed;
    for (const auto& field : headers) {
        FStyle.Widths.push_back(static_cast<std::size_t>(std::max(field.Width, 0)));
        FStyle.LineWidth += FStyle.Widths.back();
    }
}

void TFixedLineFormat::Append(TLineBuffer& out, const TRow& row) const {
    const std::size_t fields = std::min(row.size(), FStyle.Widths.size());
    char* const start = out.Reserve(FStyle.LineWidth + 2 + VectorSlack);
    char* p = start;
    for (std::size_t i = 0; i < fields; ++i) p = PutFixedValue(p, row[i], FStyle.Widths[i]);
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

}  // namespace tallowmere
