// Reads the running collector's traffic for the window's traffic page: GET /traffic from the
// metrics listener of the configuration (docs/traffic.md), on a thread of the page's own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/MetricsAddress.h"

namespace tallowmere {

struct TTrafficFetch {
    bool Ok = false;
    std::string Body;   // the JSON, when Ok
    std::string Error;  // why not, as the page shows it
};

// Where the window asks: the listener's address, or loopback where it listens on every address;
// nothing when metrics are off or the text is no address.
std::optional<TMetricsAddress> TrafficAddress(const std::string& metricsAddress);

// One GET of /traffic at address, every step bounded by timeout.
TTrafficFetch FetchTraffic(const TMetricsAddress& address, std::chrono::milliseconds timeout);

}  // namespace tallowmere
