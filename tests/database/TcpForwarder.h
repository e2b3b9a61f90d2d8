// A TCP relay on a loopback port to a real database server: lets a test make a server
// unreachable (nothing listens, connections are refused) and then reachable again, or slow to
// answer (each answer held back for a while), and tells how many requests at most were waiting
// for their answers at the same time (a connection that sent and has had no answer since). It can
// also lose the answers of ClickHouse inserts: the connection is closed when the answer comes,
// after the server has done the insert.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "files/FileIo.h"
#include "tests/support/PortClaims.h"

namespace tallowmere::testing {

// A loopback port nothing listens on at the moment of the call, for TCP (SOCK_STREAM) or UDP
// (SOCK_DGRAM).
inline std::uint16_t UnusedLoopbackPort(int type = SOCK_STREAM) {
    return tallowmere::test::ClaimedFreePort(type);
}

class TTcpForwarder {
  public:
    TTcpForwarder(std::uint16_t listenPort, std::uint16_t targetPort,
                  std::chrono::milliseconds answerDelay = {})
        : FTargetPort(targetPort), FAnswerDelay(answerDelay) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = Loopback(listenPort);
        FListening =
            ::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(FListener, 16) == 0;
        if (FListening) FAcceptor = std::thread([this] { Accept(); });
    }
    ~TTcpForwarder() {
        FStop = true;
        ::shutdown(FListener, SHUT_RDWR);
        if (FAcceptor.joinable()) FAcceptor.join();
        ::close(FListener);
        std::lock_guard guard(FLock);
        for (std::thread& relay : FRelays) relay.join();
    }
    TTcpForwarder(const TTcpForwarder&) = delete;
    TTcpForwarder& operator=(const TTcpForwarder&) = delete;

    bool Listening() const { return FListening; }
    // The most connections that were waiting for an answer at once.
    int MostAwaiting() const { return FMostAwaiting; }
    int Awaiting() const { return FAwaiting; }
    // The next count answers to requests that carry an insert (ClickHouse's HTTP query
    // "INSERT ...") are never relayed: both connections are closed instead.
    void LoseInsertAnswers(int count) { FLoseInsertAnswers = count; }
    // Bytes relayed from clients to the server.
    std::size_t BytesSent() const { return FBytesSent; }

  private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept() {
        while (!FStop) {
            const int client = ::accept(FListener, nullptr, nullptr);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = Loopback(FTargetPort);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::lock_guard guard(FLock);
            FRelays.emplace_back([this, client, server] { Relay(client, server); });
        }
    }

    void Relay(int client, int server) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[65536];
        bool awaiting = false;
        bool insert = false;  // the request awaiting its answer is an insert
        const auto await = [&](bool now) {
            if (now == awaiting) return;
            awaiting = now;
            const int count = now ? ++FAwaiting : --FAwaiting;
            int most = FMostAwaiting;
            while (count > most && !FMostAwaiting.compare_exchange_weak(most, count)) {
            }
        };
        while (!FStop) {
            if (::poll(fds, 2, 100) < 0) break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0 && i == 0) {
                    if (!awaiting)
                        insert = std::string_view(buffer, static_cast<std::size_t>(got))
                                     .find("query=INSERT") != std::string_view::npos;
                    await(true);
                    FBytesSent += static_cast<std::size_t>(got);
                }
                if (got > 0 && i == 1 && awaiting) {
                    // The first bytes of an answer are held back, then it goes on as it came.
                    const auto until = std::chrono::steady_clock::now() + FAnswerDelay;
                    while (!FStop && std::chrono::steady_clock::now() < until)
                        ::poll(nullptr, 0, 10);
                    await(false);
                    if (insert && FLoseInsertAnswers.fetch_sub(1) > 0) {
                        closed = true;
                        break;
                    }
                }
                closed =
                    got <= 0 || !WriteAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(got));
            }
            if (closed) break;
        }
        await(false);
        ::close(client);
        ::close(server);
    }

    const std::uint16_t FTargetPort;
    const std::chrono::milliseconds FAnswerDelay;
    std::atomic<int> FAwaiting{0};
    std::atomic<int> FMostAwaiting{0};
    std::atomic<std::size_t> FBytesSent{0};
    std::atomic<int> FLoseInsertAnswers{0};
    int FListener = -1;
    bool FListening = false;
    std::atomic<bool> FStop{false};
    std::thread FAcceptor;
    std::mutex FLock;
    std::list<std::thread> FRelays;
};

}  // namespace tallowmere::testing
