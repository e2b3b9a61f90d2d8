// Trimming and ASCII-only case folding.
#include "text/TextRules.h"

#include <algorithm>

namespace tallowmere {

namespace {

bool IsTrimmed(char C) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // blanks, and UTF-8 letters at either end would be eaten.
    return static_cast<unsigned char>(C) <= 0x20;
}

char UpperAscii(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

char LowerAscii(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

}  // namespace

std::string Trim(std::string_view Text) {
    std::size_t First = 0;
    std::size_t Last = Text.size();
    while (First < Last && IsTrimmed(Text[First])) ++First;
    while (Last > First && IsTrimmed(Text[Last - 1])) --Last;
    // For a text of blanks only, First has run up to Last, so this yields an empty string.
    return std::string(Text.substr(First, Last - First));
}

std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r'))
        Text.remove_suffix(1);
    // The result still points into the caller's bytes and must not outlive them.
    return Text;
}

// Appended piece by piece: GCC 12 warns wrongly of literal + string.
std::string Quoted(std::string_view Text) {
    std::string Result;
    Result.reserve(Text.size() + 2);
    Result += '"';
    Result += Text;
    Result += '"';
    return Result;
}

std::string UpperCaseAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), UpperAscii);
    return Result;
}

std::string LowerCaseAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), LowerAscii);
    return Result;
}

int CompareTextAscii(std::string_view A, std::string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        // Compared as unsigned bytes, so that non-ASCII bytes sort after every ASCII character
        // whatever the sign of char.
        const auto CA = static_cast<unsigned char>(UpperAscii(A[I]));
        const auto CB = static_cast<unsigned char>(UpperAscii(B[I]));
        if (CA != CB) return CA < CB ? -1 : 1;
    }
    // The common part is equal here, so the shorter text comes first: "ab" before "ABC".
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
    return A.size() == B.size() && CompareTextAscii(A, B) == 0;
}

std::string LeftChars(std::string_view Text, std::size_t MaxChars) {
    std::size_t Chars = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
        const bool StartsCharacter = (static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80;
        // Cuts just before the character after the last one wanted. For "aéb" and 2, the bytes at
        // 0 and 1 are counted, the one at 2 is a continuation, and the one at 3 ends it: 3 bytes
        // are returned.
        if (StartsCharacter && Chars++ == MaxChars) return std::string(Text.substr(0, I));
    }
    return std::string(Text);
}

}  // namespace tallowmere
