// A row of text values, one per field of its header list, in header order, kept in one block
// (where each value ends, then the values) since it is written on one core and read on another.
// clear() keeps the block: a row filled once takes no memory when filled again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace tallowmere {

class TRow {
  public:
    // Bytes past the end of the text that belong to the buffer and may be read (never counted):
    // a value of up to 16 characters can be loaded as one 16-byte vector wherever it stands.
    static constexpr std::size_t ReadSlack = 16;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return (*FRow)[FIndex]; }
        const_iterator& operator++() {
            ++FIndex;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++FIndex;
            return before;
        }
        bool operator==(const const_iterator& other) const { return FIndex == other.FIndex; }

      private:
        friend class TRow;
        const_iterator(const TRow* row, std::size_t index) : FRow(row), FIndex(index) {}
        const TRow* FRow = nullptr;
        std::size_t FIndex = 0;
    };

    TRow() = default;
    TRow(std::initializer_list<std::string_view> values);
    TRow(std::size_t count, std::string_view value);  // count copies of value
    TRow(const TRow& other);
    TRow(TRow&& other) noexcept { swap(other); }
    TRow& operator=(const TRow& other);
    TRow& operator=(TRow&& other) noexcept {
        TRow taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~TRow() = default;

    std::size_t size() const noexcept { return FCount; }
    bool empty() const noexcept { return FCount == 0; }
    // Views of the row's text (const, so that an assignment to one cannot pass for a change of
    // the row), valid until the row is changed.
    const std::string_view operator[](std::size_t idx) const noexcept {
        const std::uint32_t begin = idx == 0 ? 0 : Ends()[idx - 1];
        return {TextData() + begin, Ends()[idx] - begin};
    }
    // The same, but std::out_of_range past the last value.
    const std::string_view at(std::size_t idx) const;
    // All values one after another, without separators.
    std::string_view Text() const noexcept { return {TextData(), FSize}; }
    // Where each value ends in Text.
    std::span<const std::uint32_t> ValueEnds() const noexcept { return {Ends(), FCount}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    // No values; the storage stays for the next fill.
    void clear() noexcept {
        FCount = 0;
        FSize = 0;
    }
    // Room for this many values and characters in all, without taking memory again.
    void reserve(std::size_t values, std::size_t characters);
    void push_back(std::string_view value);
    // Room for count more values of up to characters characters in all, to be written in
    // place: their text one after another from Text on, the end of each (Base plus the text
    // written up to its end) in Ends. CommitValues then appends them. Nothing else may change
    // the row in between.
    struct TRoom {
        char* Text;
        std::uint32_t* Ends;
        std::uint32_t Base;
    };
    TRoom MakeRoom(std::size_t count, std::size_t characters) {
        if (FEndCapacity - FCount < count || FTextCapacity - FSize < characters + ReadSlack)
            Grow(count, characters);
        return {TextData() + FSize, FBlock.get() + FCount, FSize};
    }
    void CommitValues(std::size_t count, std::size_t characters) {
        FCount += static_cast<std::uint32_t>(count);
        FSize += static_cast<std::uint32_t>(characters);
    }
    // Appends the values that lie one after another in text, value i ending at ends[i].
    void AppendValues(std::string_view text, std::span<const std::uint32_t> ends);
    // A value written in place: Extend gives room for up to maxLength characters, the caller
    // writes the value there and Commit ends it with the length written.
    char* Extend(std::size_t maxLength) {
        if (FTextCapacity - FSize < maxLength + ReadSlack || FCount == FEndCapacity)
            Grow(1, maxLength);
        return TextData() + FSize;
    }
    void Commit(std::size_t length) {
        FSize += static_cast<std::uint32_t>(length);
        FBlock.get()[FCount++] = FSize;
    }

    // Asks for the cache lines of the row's storage ahead of use; forWriting when it is about
    // to be filled again.
    void Prefetch(bool forWriting) const;

    void swap(TRow& other) noexcept {
        std::swap(FBlock, other.FBlock);
        std::swap(FCount, other.FCount);
        std::swap(FSize, other.FSize);
        std::swap(FEndCapacity, other.FEndCapacity);
        std::swap(FTextCapacity, other.FTextCapacity);
    }
    friend bool operator==(const TRow& a, const TRow& b) {
        return a.FCount == b.FCount && a.Text() == b.Text() &&
               std::equal(a.Ends(), a.Ends() + a.FCount, b.Ends());
    }
    // Value by value, as a list of texts compares.
    friend bool operator<(const TRow& a, const TRow& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    const std::uint32_t* Ends() const noexcept { return FBlock.get(); }
    char* TextData() const noexcept { return reinterpret_cast<char*>(FBlock.get() + FEndCapacity); }
    // Room for moreValues and moreCharacters beyond what the row holds, capacities doubled.
    void Grow(std::size_t moreValues, std::size_t moreCharacters);
    // A block of at least these capacities (text's spare bytes included), contents kept.
    void Reallocate(std::size_t endCapacity, std::size_t textCapacity);

    // FEndCapacity value ends, then FTextCapacity bytes of text: FSize characters and at least
    // ReadSlack spare bytes.
    std::unique_ptr<std::uint32_t[]> FBlock;
    std::uint32_t FCount = 0;
    std::uint32_t FSize = 0;
    std::uint32_t FEndCapacity = 0;
    std::uint32_t FTextCapacity = 0;
};

}  // namespace tallowmere
