// What the decoders learn of a batch's traffic for the traffic page (docs/traffic.md): records,
// bytes, and for each record that names them its source and destination addresses with its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tallowmere {

// An IPv4 address takes the first 4 bytes, the rest zero.
struct TTalkerKey {
    std::array<std::uint8_t, 16> Src{};
    std::array<std::uint8_t, 16> Dst{};
    bool V6 = false;

    bool operator==(const TTalkerKey&) const = default;
};

struct TTalk {
    TTalkerKey Key;
    std::uint64_t Bytes = 0;
};

struct TTrafficTally {
    std::uint64_t Flows = 0;
    std::uint64_t Bytes = 0;  // of every record that tells its bytes, with addresses or without
    std::vector<TTalk> Talks;
    // Whether the records' address pairs are kept: only while somebody looks at the talkers,
    // since keeping them is a good part of the cost of counting.
    bool Talkers = true;

    // A record's addresses (4 or 16 bytes each, in wire order) and bytes.
    void Add(const std::uint8_t* src, const std::uint8_t* dst, std::size_t length,
             std::uint64_t bytes) {
        if (!Talkers) {
            Bytes += bytes;
            return;
        }
        TTalk& talk = Talks.emplace_back();
        if (length == 4) {
            std::memcpy(talk.Key.Src.data(), src, 4);
            std::memcpy(talk.Key.Dst.data(), dst, 4);
        } else {
            std::memcpy(talk.Key.Src.data(), src, 16);
            std::memcpy(talk.Key.Dst.data(), dst, 16);
            talk.Key.V6 = true;
        }
        talk.Bytes = bytes;
        Bytes += bytes;
    }
    void Clear() {
        Flows = 0;
        Bytes = 0;
        Talks.clear();
    }
    bool Empty() const { return Flows == 0 && Bytes == 0 && Talks.empty(); }
};

}  // namespace tallowmere
