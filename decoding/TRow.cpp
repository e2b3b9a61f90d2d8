#include "decoding/TRow.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tallowmere {
namespace {

constexpr std::size_t LineSize = 64;
// Offsets and counts are 32-bit: no datagram comes near, but a caller's text must not wrap them.
constexpr std::size_t Limit = std::numeric_limits<std::uint32_t>::max() / 2;

}  // namespace

TRow::TRow(std::initializer_list<std::string_view> values) {
    std::size_t characters = 0;
    for (std::string_view value : values) characters += value.size();
    reserve(values.size(), characters);
    for (std::string_view value : values) push_back(value);
}

TRow::TRow(std::size_t count, std::string_view value) {
    reserve(count, count * value.size());
    for (std::size_t i = 0; i < count; ++i) push_back(value);
}

TRow::TRow(const TRow& other) {
    *this = other;
}

TRow& TRow::operator=(const TRow& other) {
    if (this == &other) return *this;
    clear();
    if (other.empty()) return *this;
    reserve(other.FCount, other.FSize);
    std::memcpy(FBlock.get(), other.Ends(), other.FCount * sizeof(std::uint32_t));
    if (other.FSize > 0) std::memcpy(TextData(), other.TextData(), other.FSize);
    FCount = other.FCount;
    FSize = other.FSize;
    return *this;
}

const std::string_view TRow::at(std::size_t idx) const {
    if (idx >= size()) throw std::out_of_range("row value " + std::to_string(idx));
    return (*this)[idx];
}

void TRow::reserve(std::size_t values, std::size_t characters) {
    // Even a row of empty values gets its block, so that every value has ReadSlack bytes.
    if (FBlock && values <= FEndCapacity && characters + ReadSlack <= FTextCapacity) return;
    Reallocate(std::max<std::size_t>(values, FEndCapacity),
               std::max<std::size_t>(characters + ReadSlack, FTextCapacity));
}

void TRow::push_back(std::string_view value) {
    char* to = Extend(value.size());
    if (!value.empty()) std::memcpy(to, value.data(), value.size());
    Commit(value.size());
}

void TRow::AppendValues(std::string_view text, std::span<const std::uint32_t> ends) {
    const TRoom room = MakeRoom(ends.size(), text.size());
    if (!text.empty()) std::memcpy(room.Text, text.data(), text.size());
    for (std::size_t i = 0; i < ends.size(); ++i) room.Ends[i] = room.Base + ends[i];
    CommitValues(ends.size(), text.size());
}

void TRow::Grow(std::size_t moreValues, std::size_t moreCharacters) {
    if (moreValues > Limit - FCount || moreCharacters > Limit - FSize)
        throw std::length_error("row too long");
    const std::size_t values = FCount + moreValues;
    const std::size_t text = FSize + moreCharacters + ReadSlack;
    Reallocate(
        values > FEndCapacity ? std::max<std::size_t>(values, 2 * FEndCapacity) : FEndCapacity,
        text > FTextCapacity ? std::max<std::size_t>(text, 2 * FTextCapacity) : FTextCapacity);
}

void TRow::Reallocate(std::size_t endCapacity, std::size_t textCapacity) {
    if (endCapacity > Limit || textCapacity > Limit) throw std::length_error("row too long");
    const std::size_t endBytes = endCapacity * sizeof(std::uint32_t);
    // Whole words of 16 bytes, as the allocator hands them out anyway; what the rounding adds
    // goes to the text.
    const std::size_t bytes = (endBytes + textCapacity + 15) / 16 * 16;
    auto owned = std::make_unique_for_overwrite<std::uint32_t[]>(bytes / sizeof(std::uint32_t));
    std::uint32_t* block = owned.get();
    char* text = reinterpret_cast<char*>(block + endCapacity);
    if (FCount > 0) std::memcpy(block, Ends(), FCount * sizeof(std::uint32_t));
    if (FSize > 0) std::memcpy(text, TextData(), FSize);
    // The spare bytes are read by whole-vector loads: they are given a value once.
    std::memset(text + FSize, 0, bytes - endBytes - FSize);
    FBlock = std::move(owned);
    FEndCapacity = static_cast<std::uint32_t>(endCapacity);
    FTextCapacity = static_cast<std::uint32_t>(bytes - endBytes);
}

void TRow::Prefetch(bool forWriting) const {
    // A row filled again takes about as much room as it held.
    const std::size_t used = FEndCapacity * sizeof(std::uint32_t) + FSize;
    const char* begin = reinterpret_cast<const char*>(FBlock.get());
    const char* end =
        begin + std::min<std::size_t>(used + (forWriting ? ReadSlack : 0),
                                      FEndCapacity * sizeof(std::uint32_t) + FTextCapacity);
    for (const char* line = begin; line < end; line += LineSize) {
        if (forWriting)
            __builtin_prefetch(line, 1);
        else
            __builtin_prefetch(line, 0);
    }
}

}  // namespace tallowmere
