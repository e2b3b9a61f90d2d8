// A growable byte buffer that lines are formatted into directly: the writer reserves room for a
// whole line, writes through a pointer and commits what it used, so that formatting a row costs
// no per-value capacity checks.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace tallowmere {

class TLineBuffer {
  public:
    // Room for at least n more bytes; write them at the pointer returned, then Commit.
    char* Reserve(std::size_t n) {
        if (FSize + n > FCapacity) Grow(FSize + n);
        return FData.get() + FSize;
    }
    void Commit(std::size_t n) { FSize += n; }
    void Clear() { FSize = 0; }
    // Drops the bytes past the first size.
    void Truncate(std::size_t size) {
        if (size < FSize) FSize = size;
    }

    const char* Data() const { return FData.get(); }
    std::size_t Size() const { return FSize; }
    std::string Text() const { return std::string(Data(), FSize); }

  private:
    void Grow(std::size_t needed) {
        std::size_t capacity = FCapacity < 4096 ? 4096 : FCapacity;
        while (capacity < needed) capacity *= 2;
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (FSize > 0) std::memcpy(data.get(), FData.get(), FSize);
        FData = std::move(data);
        FCapacity = capacity;
    }

    std::unique_ptr<char[]> FData;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

}  // namespace tallowmere
