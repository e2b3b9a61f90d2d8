// The receiving UDP socket of one receiver (the sources of one port): an owned descriptor bound to
// any local address and the port, a blocking receive that reports the sender's address, and a
// wake-up that other threads may call while a receive is blocked.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/SocketAddress.h"

namespace tallowmere {

struct TReceiveResult {
    bool Ok = false;
    std::size_t Size = 0;  // bytes stored in the buffer (at most its size)
    int Error = 0;         // errno of a failed receive; EMSGSIZE for a datagram cut short
};

struct TReceivedDatagram {
    TReceiveResult Result;
    TSenderAddress Sender;  // set for an Ok result
};

class TUdpSocket {
  public:
    TUdpSocket() = default;
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Opens an IPv4 or IPv6 datagram socket. An IPv6 socket takes IPv6 only, so that an IPv4
    // and an IPv6 source may share a port number.
    bool Open(bool ipv6);
    // Binds to the unspecified address and the port, without address reuse, so that a second
    // listener on the same port is refused.
    bool Bind(std::uint16_t port);
    // Lets this socket join the other sockets of this process on the port (SO_REUSEPORT); called
    // between Open and Bind. The kernel then spreads the port's datagrams over them.
    bool SharePort();
    // For the sockets of one port: sends each datagram to the socket of its sender's address
    // (the index in the order the sockets were bound), and those of any other sender to the
    // first, with a classic BPF program attached to the port (SO_ATTACH_REUSEPORT_CBPF). All of
    // one sender's datagrams then meet in one socket, whatever its source port. False when the
    // program is too long for the kernel or cannot be attached.
    struct TSteer {
        TSenderAddress Sender;
        std::uint32_t Socket = 0;
    };
    bool SteerBySender(std::span<const TSteer> steers);
    // Takes over the descriptor of other, which is left closed.
    void TakeOver(TUdpSocket& other);
    // Asks for a receive buffer of the given size (forcing it past the system limit where the
    // process may) and returns the size the kernel granted, 0 when it cannot be read.
    int GrowReceiveBuffer(int bytes);
    // Has the kernel hand over, with the datagrams, how many it dropped because the receive
    // buffer was full (SO_RXQ_OVFL); false when it cannot.
    bool CountKernelDrops();
    // Makes a receive that waits longer than this return with nothing (ReceiveMany gives 0),
    // so that the caller's thread can do its periodic work while nothing arrives.
    bool SetReceiveTimeout(std::chrono::milliseconds timeout);
    // The datagrams the kernel dropped on this socket, as last handed over (it counts since the
    // socket was opened, and from 0 again after 2^32).
    std::uint32_t KernelDrops() const { return FKernelDrops.load(std::memory_order_relaxed); }
    // Asks the kernel for its drop count now (SO_MEMINFO): the count handed over with datagrams
    // misses the drops after the last datagram that arrived.
    void ReadKernelDrops();

    // Blocks until a datagram arrives or Shutdown is called. A datagram longer than the buffer
    // is a failed receive (EMSGSIZE). A wake-up by Shutdown, like the receive timeout, is a
    // failure (EAGAIN) once no datagram waits.
    TReceiveResult Receive(std::span<std::uint8_t> buffer, TSenderAddress& sender);
    // Blocks as Receive does until a datagram arrives, then also takes those that have arrived
    // since, one into each buffer, without waiting for more: one system call for a burst.
    // Fills results in order of arrival and returns how many (at least one; a failed receive is
    // one result). At most MaxBatch buffers are used. 0 when the receive timeout passed.
    // With wait false it returns 0 at once when nothing waits. A wake-up by Shutdown yields no
    // result.
    static constexpr std::size_t MaxBatch = 64;
    std::size_t ReceiveMany(std::span<const std::span<std::uint8_t>> buffers,
                            std::span<TReceivedDatagram> results, bool wait = true);

    // The kernel takes no more datagrams for this socket (a filter drops them on arrival); those
    // already waiting in its receive buffer stay to be received. The drops the kernel counts
    // from now on are the filter's, not losses: read KernelDrops before. False when the filter
    // cannot be attached.
    bool StopTaking();

    // Wakes a receive blocked in another thread. The descriptor stays open (a closed number
    // could be reused at once by another thread); Close follows once that thread has ended.
    void Shutdown();
    void Close();

    bool IsOpen() const { return FFd.load() >= 0; }
    // errno of the last failed Open, Bind or option call.
    int LastError() const { return FLastError; }
    // The local port, useful when bound to port 0.
    std::uint16_t LocalPort() const;

  private:
    std::atomic<int> FFd{-1};
    bool FIsV6 = false;
    int FLastError = 0;
    // The newest count handed over; the threads that receive from the socket all raise it.
    std::atomic<std::uint32_t> FKernelDrops{0};
    void RaiseKernelDrops(std::uint32_t drops);
};

}  // namespace tallowmere
