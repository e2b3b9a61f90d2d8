// libFuzzer target: the framing of a TCP connection's bytes. The first byte chooses IPFIX or
// syslog and where the stream is cut into reads; the messages of the stream read in those
// pieces must be those of the stream read whole, each within the stream and no longer than a
// message may be, and the failure the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reception/TStreamFramer.h"

namespace {

using tallowmere::TStreamFramer;

struct TResult {
    std::vector<std::vector<std::uint8_t>> Messages;
    std::string Failure;
    bool operator==(const TResult&) const = default;
};

TResult Frame(TStreamFramer::TKind kind, const std::vector<std::uint8_t>& stream,
              std::size_t step) {
    TStreamFramer framer(kind);
    TResult result;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::size_t n = std::min(step, stream.size() - at);
        framer.Append(std::span(stream).subspan(at, n));
        while (const auto m = framer.Next()) {
            if (m->size() > TStreamFramer::MaxMessage) __builtin_trap();
            result.Messages.emplace_back(m->begin(), m->end());
        }
    }
    if (const auto last = framer.Last()) result.Messages.emplace_back(last->begin(), last->end());
    result.Failure = framer.Failure();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto kind = (data[0] & 1) ? TStreamFramer::TKind::Syslog : TStreamFramer::TKind::Ipfix;
    const std::size_t step = 1 + (data[0] >> 1);
    const std::vector<std::uint8_t> stream(data + 1, data + size);
    const TResult whole = Frame(kind, stream, stream.size() + 1);
    if (Frame(kind, stream, step) != whole) __builtin_trap();
    std::size_t bytes = 0;
    for (const auto& m : whole.Messages) bytes += m.size();
    if (bytes > stream.size()) __builtin_trap();
    return 0;
}
