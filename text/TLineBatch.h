// A batch of rows already formatted as the lines of a file: their text one after another, and
// where each line ends. The pending buffer and the batch in flight of a writer whose rows become
// lines as they are queued.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "text/TLineBuffer.h"

namespace tallowmere {

struct TLineBatch {
    TLineBuffer Text;
    std::vector<std::size_t> Ends;  // one past the last byte of each line, in Text

    std::size_t size() const { return Ends.size(); }
    bool empty() const { return Ends.empty(); }
    // Room for lines line ends; the text grows as it needs.
    void reserve(std::size_t lines) { Ends.reserve(lines); }
    void Clear() {
        Text.Clear();
        Ends.clear();
    }
    // Ends the line formatted since the last one; Ends has room reserved, so this takes no memory.
    void EndLine() { Ends.push_back(Text.Size()); }
    // Bytes of the first lines lines.
    std::size_t BytesOf(std::size_t lines) const { return lines == 0 ? 0 : Ends[lines - 1]; }
    // Keeps the first lines lines only.
    void KeepFront(std::size_t lines) {
        if (lines >= Ends.size()) return;
        Text.Truncate(BytesOf(lines));
        Ends.resize(lines);
    }
    // Drops the first lines lines; the others move to the front.
    void DropFront(std::size_t lines) {
        const std::size_t dropped = BytesOf(lines);
        TLineBuffer rest;
        const std::size_t kept = Text.Size() - dropped;
        if (kept > 0) {
            std::memcpy(rest.Reserve(kept), Text.Data() + dropped, kept);
            rest.Commit(kept);
        }
        Text = std::move(rest);
        Ends.erase(Ends.begin(), Ends.begin() + static_cast<std::ptrdiff_t>(lines));
        for (std::size_t& end : Ends) end -= dropped;
    }
};

}  // namespace tallowmere
