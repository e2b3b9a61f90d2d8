#include "decoding/TRow.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tallowmere {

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
    reserve(other.size(), other.FSize);
    if (other.FSize > 0) std::memcpy(FText.get(), other.FText.get(), other.FSize);
    FSize = other.FSize;
    FEnds = other.FEnds;
}

TRow& TRow::operator=(const TRow& other) {
    if (this != &other) {
        clear();
        reserve(other.size(), other.FSize);
        if (other.FSize > 0) std::memcpy(FText.get(), other.FText.get(), other.FSize);
        FSize = other.FSize;
        FEnds = other.FEnds;
    }
    return *this;
}

const std::string_view TRow::at(std::size_t idx) const {
    if (idx >= size()) throw std::out_of_range("row value " + std::to_string(idx));
    return (*this)[idx];
}

void TRow::reserve(std::size_t values, std::size_t characters) {
    FEnds.reserve(values);
    // Even a row of empty values gets its buffer, so that every value has ReadSlack bytes.
    Extend(characters > FSize ? characters - FSize : 0);
}

void TRow::push_back(std::string_view value) {
    char* to = Extend(value.size());
    if (!value.empty()) std::memcpy(to, value.data(), value.size());
    Commit(value.size());
}

void TRow::AppendValues(std::string_view text, std::span<const std::uint32_t> ends) {
    char* to = Extend(text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    const std::uint32_t base = FSize;
    const std::size_t first = FEnds.size();
    FEnds.resize(first + ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) FEnds[first + i] = base + ends[i];
    FSize += static_cast<std::uint32_t>(text.size());
}

void TRow::Grow(std::size_t maxLength) {
    // Offsets are 32-bit: no datagram comes near, but a caller's text must not wrap them.
    constexpr std::size_t Limit = std::numeric_limits<std::uint32_t>::max() - ReadSlack;
    if (maxLength > Limit - FSize) throw std::length_error("row text too long");
    const std::size_t needed = FSize + maxLength + ReadSlack;
    const std::size_t capacity = std::min(
        Limit + ReadSlack, std::max<std::size_t>({needed, 2 * std::size_t{FCapacity}, 64}));
    auto text = std::make_unique_for_overwrite<char[]>(capacity);
    if (FSize > 0) std::memcpy(text.get(), FText.get(), FSize);
    // The spare bytes are read by whole-vector loads: they are given a value once.
    std::memset(text.get() + FSize, 0, capacity - FSize);
    FText = std::move(text);
    FCapacity = static_cast<std::uint32_t>(capacity);
}

void TRow::Prefetch(bool forWriting) const {
    const auto lines = [forWriting](const void* data, std::size_t bytes) {
        const char* begin = static_cast<const char*>(data);
        for (const char* line = begin; line < begin + bytes; line += 64) {
            if (forWriting)
                __builtin_prefetch(line, 1);
            else
                __builtin_prefetch(line, 0);
        }
    };
    // A row filled again takes about as much room as it held.
    lines(FText.get(), std::min<std::size_t>(FCapacity, FSize + (forWriting ? ReadSlack : 0)));
    lines(FEnds.data(), FEnds.size() * sizeof(std::uint32_t));
}

void TRow::swap(TRow& other) noexcept {
    std::swap(FText, other.FText);
    std::swap(FSize, other.FSize);
    std::swap(FCapacity, other.FCapacity);
    FEnds.swap(other.FEnds);
}

}  // namespace tallowmere
