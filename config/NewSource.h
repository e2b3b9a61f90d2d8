// A source as a person gives it (address, port, description): the one rule that the settings
// window and the configuration commands apply before adding it, and the search for an equal one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/NFAppConfiguration.h"
#include "config/Source.h"

namespace tallowmere {

struct TSourceFields {
    std::string Address;
    std::string Port;
    std::string Description;
    TIPProtocol IPProtocol = ippUDP;
    TProtocol Protocol = fpNetFlow;
};

// The enabled source the fields describe, or no source and the reason (a clause in lower case).
struct TNewSource {
    std::unique_ptr<TSource> Source;
    std::string Message;
    bool BadPort = false;  // the port was refused, not the address
};

// A port is a decimal number from 1 to 65535: port 0 would listen on a port the system chooses.
std::optional<std::uint16_t> ParseSourcePort(const std::string& Text);

// Address and description are trimmed; the address must be an IPv4 or IPv6 address or a
// well-formed host name (config/ConfigChecks.h), the description at most 100 characters (it is
// refused, not cut), and the family may use the transport (sFlow goes with UDP).
TNewSource NewSource(const TSourceFields& Fields);

// The index of the configured source that Source would repeat, or -1: one address (ASCII case
// ignored), port and transport are one source, whatever its description or family, since one
// socket receives them.
int FindSameSource(const TNFAppConfiguration& Config, const TSource& Source);

}  // namespace tallowmere
