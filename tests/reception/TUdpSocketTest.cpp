// The socket layer on real loopback sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "ReceptionTestSupport.h"
#include "reception/TUdpSocket.h"

namespace tallowmere {
namespace {

using namespace test;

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
    EXPECT_EQ(got.Size, sizeof buffer);
}

TEST(UdpSocket, ASecondBindOnAPortIsRefusedButIPv4AndIPv6MayShareIt) {
    TUdpSocket first, second, v6;
    ASSERT_TRUE(first.Open(false));
    ASSERT_TRUE(first.Bind(0));
    ASSERT_TRUE(second.Open(false));
    EXPECT_FALSE(second.Bind(first.LocalPort()));
    EXPECT_EQ(second.LastError(), EADDRINUSE);
    ASSERT_TRUE(v6.Open(true));
    EXPECT_TRUE(v6.Bind(first.LocalPort()));
}

TEST(UdpSocket, ShutdownWakesABlockedReceive) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    ASSERT_TRUE(socket.Bind(0));
    std::thread receiver([&] {
        std::uint8_t buffer[16];
        TSenderAddress from;
        socket.Receive(buffer, from);
    });
    // Whether the shutdown comes before or during the receive, the receive returns.
    socket.Shutdown();
    receiver.join();
    EXPECT_TRUE(socket.IsOpen());
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
}

TEST(UdpSocket, GrantsALargerReceiveBuffer) {
    TUdpSocket socket;
    ASSERT_TRUE(socket.Open(false));
    const int before = socket.GrowReceiveBuffer(0);
    EXPECT_GT(socket.GrowReceiveBuffer(8 * 1024 * 1024), before);
}

}  // namespace
}  // namespace tallowmere
