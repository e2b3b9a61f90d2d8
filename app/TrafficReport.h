// The JSON of GET /traffic on the metrics listener (docs/traffic.md): each source's records and
// bytes in 10-second steps over the last 15 minutes, its heaviest talkers of the last 5 minutes,
// and the heaviest talkers of all sources together. Made from what the decoders counted in
// memory; no file is read.
#pragma once

#include <cstdint>
#include <string>

namespace tallowmere {

class TReceiverList;

inline constexpr std::size_t TrafficTopTalkers = 10;

// now: Unix seconds. receivers may be null (the collector is not running).
std::string TrafficJson(const TReceiverList* receivers, std::int64_t now);

}  // namespace tallowmere
