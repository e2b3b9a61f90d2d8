// A UDP port nobody listens on right now, as a person types it into the port box.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/PortClaims.h"

namespace tallowmere::test {

inline std::string FreePort() {
    const std::uint16_t port = ClaimedFreePort(SOCK_DGRAM);
    return port != 0 ? std::to_string(port) : "";
}

}  // namespace tallowmere::test
