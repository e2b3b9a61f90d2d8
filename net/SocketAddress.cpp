/*
 * Translates between the kernel's socket address structures and plain address bytes and ports, for
 * reading a sender and for binding a socket to the unspecified address.
 */
#include "net/SocketAddress.h"

#include <netinet/in.h>

#include <cstring>

namespace tallowmere {

TSenderAddress SenderOf(const sockaddr_storage& From) {
    TSenderAddress Sender;
    if (From.ss_family == AF_INET6) {
        sockaddr_in6 A{};
        std::memcpy(&A, &From, sizeof A);
        Sender.IsV6 = true;
        std::memcpy(Sender.Bytes.data(), &A.sin6_addr, 16);
        Sender.Port = ntohs(A.sin6_port);
    } else if (From.ss_family == AF_INET) {
        sockaddr_in A{};
        std::memcpy(&A, &From, sizeof A);
        // Fills the first 4 of the 16 bytes and leaves the rest zero. The address stays in network
        // order while the port becomes host order: bytes 08 07 give 2055.
        std::memcpy(Sender.Bytes.data(), &A.sin_addr, 4);
        Sender.Port = ntohs(A.sin_port);
    }
    return Sender;
}

// Fd must have been created for the family that IsV6 selects, as bind refuses an address of the
// other.
bool BindToAny(int Fd, bool IsV6, std::uint16_t Port) {
    if (IsV6) {
        sockaddr_in6 Local{};
        Local.sin6_family = AF_INET6;
        Local.sin6_port = htons(Port);
        Local.sin6_addr = in6addr_any;
        return ::bind(Fd, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) == 0;
    }
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(Port);
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(Fd, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) == 0;
}

}  // namespace tallowmere
