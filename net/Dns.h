// Host-name resolution for sources given by name: the first IPv4 and the first IPv6 address the
// system resolver (hosts file, then DNS) gives for the name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/Generics.h"

namespace tallowmere {

struct THostAddresses {
    std::optional<TIPv4Address> IPv4;
    std::optional<TIPv6Address> IPv6;
};

// Never throws; a name that cannot be resolved gives no addresses.
THostAddresses QueryHostAddresses(std::string_view HostName);
// The text of the first address found (the IPv4 one when there is one); empty when none.
std::string ResolveHostName(std::string_view HostName);

}  // namespace tallowmere
