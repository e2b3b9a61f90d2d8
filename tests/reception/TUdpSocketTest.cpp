// The socket layer on real loopback sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <thread>
#include <vector>

#include "ReceptionTestSupport.h"
#include "reception/TUdpSocket.h"

namespace tallowmere {
namespace {

using namespace test;

// Port 0 lets the system choose, and LocalPort tells the choice. The sender's address fills the
// first 4 bytes for IPv4 and all 16 for IPv6, in network order.
TEST(UdpSocket, ReceivesADatagramWithItsSendersAddress) {
    const struct {
        bool ipv6;
        const char* local;
        std::size_t addressBytes;
    } cases[] = {{false, "127.0.0.5", 4}, {true, "::1", 16}};
    for (const auto& c : cases) {
        TUdpSocket socket;
        ASSERT_TRUE(socket.Open(c.ipv6));
        ASSERT_TRUE(socket.Bind(0));
        TUdpSender sender(c.local);
        ASSERT_TRUE(sender.Send({1, 2, 3}, socket.LocalPort()));

        std::uint8_t buffer[16];
        TSenderAddress from;
        const TReceiveResult got = socket.Receive(buffer, from);
        ASSERT_TRUE(got.Ok) << c.local;
        EXPECT_EQ(got.Size, 3u);
        EXPECT_EQ(from.IsV6, c.ipv6);
        const TBytes expected =
            c.ipv6 ? TBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1} : TBytes{127, 0, 0, 5};
        EXPECT_EQ(TBytes(from.Bytes.begin(), from.Bytes.begin() + c.addressBytes), expected);
    }
}

TEST(UdpSocket, ADatagramLongerThanTheBufferIsAFailedReceive) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    ASSERT_TRUE(socket.Bind(0));
    ASSERT_TRUE(TUdpSender().Send(TBytes(100, 7), socket.LocalPort()));
    std::uint8_t buffer[64];
    TSenderAddress from;
    const TReceiveResult got = socket.Receive(buffer, from);
    EXPECT_FALSE(got.Ok);
    EXPECT_EQ(got.Error, EMSGSIZE);
    // The size is what was stored in the buffer, 64 bytes, and not the 100 that were sent.
    EXPECT_EQ(got.Size, sizeof buffer);
}

// A burst is taken in one call, in order of arrival, each datagram into its own buffer; one
// too long for its buffer fails alone, and a call never waits for more than it finds.
TEST(UdpSocket, ReceiveManyTakesABurstInOrderEachIntoItsOwnBuffer) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    ASSERT_TRUE(socket.Bind(0));
    TUdpSender sender("127.0.0.6");
    // The third datagram, 40 bytes, is too long for a 16-byte buffer, and the last one is empty,
    // which is valid in UDP.
    const std::vector<TBytes> burst = {{1}, {2, 2}, TBytes(40, 3), {4, 4, 4, 4}, {}};
    for (const TBytes& datagram : burst) ASSERT_TRUE(sender.Send(datagram, socket.LocalPort()));

    std::uint8_t storage[8][16];
    std::vector<std::span<std::uint8_t>> buffers;
    for (auto& buffer : storage) buffers.emplace_back(buffer);
    std::vector<TReceivedDatagram> results(buffers.size());
    std::size_t taken = 0;
    while (taken < burst.size()) {  // the kernel may hand over a burst in more than one part
        // Both spans skip what is already filled, so results[i] and storage[i] belong to burst[i]
        // even when the burst comes in parts.
        const std::size_t n = socket.ReceiveMany(std::span(buffers).subspan(taken),
                                                 std::span(results).subspan(taken));
        // A call that took nothing would keep this loop running for ever, so it ends the test.
        ASSERT_GE(n, 1u);
        taken += n;
    }
    ASSERT_EQ(taken, burst.size());
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const TReceiveResult& got = results[i].Result;
        if (burst[i].size() > sizeof storage[i]) {
            EXPECT_FALSE(got.Ok) << i;
            EXPECT_EQ(got.Error, EMSGSIZE) << i;
            continue;
        }
        ASSERT_TRUE(got.Ok) << i;
        // For the empty datagram this compares two empty vectors: a size of 0 with Ok set is a
        // success.
        EXPECT_EQ(TBytes(storage[i], storage[i] + got.Size), burst[i]) << i;
        EXPECT_EQ(TBytes(results[i].Sender.Bytes.begin(), results[i].Sender.Bytes.begin() + 4),
                  (TBytes{127, 0, 0, 6}));
    }
}

TEST(UdpSocket, ASecondBindOnAPortIsRefusedButIPv4AndIPv6MayShareIt) {
    TUdpSocket first, second, v6;
    ASSERT_TRUE(first.Open(false));
    ASSERT_TRUE(first.Bind(0));
    ASSERT_TRUE(second.Open(false));
    // The refusal matters because the system must not let two sockets compete for the datagrams of
    // one port.
    EXPECT_FALSE(second.Bind(first.LocalPort()));
    EXPECT_EQ(second.LastError(), EADDRINUSE);
    // The two families have separate port spaces as long as the IPv6 socket takes IPv6 only.
    ASSERT_TRUE(v6.Open(true));
    EXPECT_TRUE(v6.Bind(first.LocalPort()));
}

TEST(UdpSocket, ShutdownWakesABlockedReceive) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    ASSERT_TRUE(socket.Bind(0));
    // The result is ignored, because the test is only about the call returning. If it did not, the
    // join below would hang.
    std::thread receiver([&] {
        std::uint8_t buffer[16];
        TSenderAddress from;
        socket.Receive(buffer, from);
    });
    // Whether the shutdown comes before or during the receive, the receive returns.
    socket.Shutdown();
    receiver.join();
    EXPECT_TRUE(socket.IsOpen());
    // The socket is closed only after the join, so the descriptor is not taken away while the
    // other thread may still use it.
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
}

TEST(UdpSocket, GrantsALargerReceiveBuffer) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    // Asking for 0 serves to read the present size.
    const int before = socket.GrowReceiveBuffer(0);
    // The system may grant less than 8 MiB, so only growth is expected and not the full amount.
    EXPECT_GT(socket.GrowReceiveBuffer(8 * 1024 * 1024), before);
}

}  // namespace
}  // namespace tallowmere
