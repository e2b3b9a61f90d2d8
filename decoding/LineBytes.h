// The byte scanning and copying that lines are made of: values are short texts, tested for the
// bytes that need care a word or a vector at a time and copied by overlapping moves, so that a
// value costs a few instructions and no branch that depends on each length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoding/FlowRow.h"

namespace tallowmere::linebytes {

// Bit tricks on 64-bit words, for machines without vectors and for values past 16 bytes.
inline constexpr std::uint64_t Ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t Highs = 0x8080808080808080ULL;

constexpr std::uint64_t HasZeroByte(std::uint64_t x) {
    return (x - Ones) & ~x & Highs;
}
constexpr std::uint64_t HasByte(std::uint64_t x, unsigned char b) {
    return HasZeroByte(x ^ (Ones * b));
}
// Bytes below 0x20 (those of 0x80 and above never count).
constexpr std::uint64_t HasControlByte(std::uint64_t x) {
    return ((x - Ones * 0x20) & ~x & Highs) | HasByte(x, 0x7F);
}
// A comma, a double quote or a control character (CR and LF among them): a value that holds a
// control character is quoted, so that a reader never takes one for part of the line's frame.
constexpr std::uint64_t HasCsvSpecialByte(std::uint64_t x) {
    return HasByte(x, ',') | HasByte(x, '"') | HasControlByte(x);
}

inline bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

template <typename T>
T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The bytes of a text of up to 16 bytes gathered into one or two words, each byte at least once,
// by loads that overlap instead of a loop. The words are padded with blanks, which no test
// matches.
struct TWords {
    std::uint64_t First;
    std::uint64_t Second;
};

[[gnu::always_inline]] inline TWords GatherShort(const char* p, std::size_t size) {
    constexpr std::uint64_t Blanks = Ones * ' ';
    if (size >= 8) return {Load<std::uint64_t>(p), Load<std::uint64_t>(p + size - 8)};
    if (size >= 4) {
        const std::uint64_t low = Load<std::uint32_t>(p);
        const std::uint64_t high = Load<std::uint32_t>(p + size - 4);
        return {low | (high << 32), Blanks};
    }
    if (size >= 2) {
        const std::uint64_t low = Load<std::uint16_t>(p);
        const std::uint64_t high = Load<std::uint16_t>(p + size - 2);
        return {low | (high << 16) | (Blanks << 32), Blanks};
    }
    if (size == 1) return {static_cast<unsigned char>(*p) | (Blanks << 8), Blanks};
    return {Blanks, Blanks};
}

// True when any byte of the text passes the word test.
template <std::uint64_t (*WordTest)(std::uint64_t)>
bool AnyByte(const char* text, std::size_t size) {
    for (; size > 16; text += 8, size -= 8)
        if (WordTest(Load<std::uint64_t>(text)) != 0) return true;
    const TWords words = GatherShort(text, size);
    return (WordTest(words.First) | WordTest(words.Second)) != 0;
}

// memcpy for the short values rows are made of, by overlapping moves.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, std::size_t size) {
    if (size > 16) {
        std::memcpy(to, from, size);
    } else if (size >= 8) {
        const auto head = Load<std::uint64_t>(from);
        const auto tail = Load<std::uint64_t>(from + size - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
        const auto head = Load<std::uint32_t>(from);
        const auto tail = Load<std::uint32_t>(from + size - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// A value of at most 16 characters is read as one 16-byte vector, whatever follows it: a row
// keeps TRow::ReadSlack readable bytes past its text. The bytes past the value are masked out of
// every test and overwritten by whatever comes next in the line, which is why a line reserves
// VectorSlack spare bytes.
inline constexpr std::size_t VectorSlack = 16;
static_assert(TRow::ReadSlack >= 16);

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i LoadVector(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline void StoreVector(char* p, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
}

// One bit per byte of the vector that is one of the first size bytes.
[[gnu::always_inline]] inline unsigned LeadingBits(std::size_t size) {
    return 0xFFFFu >> (16 - size);
}
#endif

// Copies the value to p and returns where it ends; up to VectorSlack bytes past that end may be
// overwritten.
[[gnu::always_inline]] inline char* CopyValue(char* p, std::string_view value) {
#if defined(__SSE2__)
    if (value.size() <= 16) {
        StoreVector(p, LoadVector(value.data()));
        return p + value.size();
    }
#endif
    CopyShort(p, value.data(), value.size());
    return p + value.size();
}

// A value's CSV text where the value may have no readable bytes past its end: as it is, or
// between double quotes with each inner double quote doubled when it holds a comma, a double
// quote or a control character. Writes at most 2 * size + 2 bytes.
inline char* PutQuotedText(char* p, std::string_view value) {
    *p++ = '"';
    for (char c : value) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

inline char* PutCsvText(char* p, std::string_view value) {
    if (AnyByte<HasCsvSpecialByte>(value.data(), value.size())) return PutQuotedText(p, value);
    CopyShort(p, value.data(), value.size());
    return p + value.size();
}

// How much of a value fits into width bytes: a cut inside a UTF-8 character moves back to the
// character's first byte, so that no half character is written (the rest becomes padding). A
// run of continuation bytes without its lead byte is no UTF-8 and is cut where it stands.
inline std::size_t KeptBytes(std::string_view value, std::size_t width) {
    if (value.size() <= width) return value.size();
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80;
    };
    std::size_t kept = width;
    while (kept > 0 && width - kept < 3 && continuation(kept)) --kept;
    // Backed off onto the lead byte of a character, or the bytes are no UTF-8.
    return kept == width || static_cast<unsigned char>(value[kept]) >= 0xC0 ? kept : width;
}

// A value's fixed-width text where the value may have no readable bytes past its end: cut to
// width (never inside a UTF-8 character), control characters as blanks, padded with blanks.
inline char* PutFixedText(char* p, std::string_view value, std::size_t width) {
    const std::size_t kept = KeptBytes(value, width);
    CopyShort(p, value.data(), kept);
    if (AnyByte<HasControlByte>(p, kept))
        for (std::size_t i = 0; i < kept; ++i)
            if (IsControl(p[i])) p[i] = ' ';
    std::memset(p + kept, ' ', width - kept);
    return p + width;
}

}  // namespace tallowmere::linebytes
