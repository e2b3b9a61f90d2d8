#include "reception/UdpPortReceivers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "config/Source.h"
#include "logging/TLogger.h"
#include "net/Generics.h"
#include "reception/TUdpNetFlowReceiver.h"

namespace tallowmere {

std::size_t UdpSocketsFor(std::size_t senders, std::size_t wanted, unsigned cores) {
    const std::size_t automatic = std::max<std::size_t>(1, cores / 3);
    return std::max<std::size_t>(1, std::min(senders, wanted > 0 ? wanted : automatic));
}

std::size_t DecoderThreadsFor(std::size_t sockets, unsigned cores) {
    sockets = std::max<std::size_t>(sockets, 1);
    const std::size_t left = cores > sockets + 1 ? cores - sockets - 1 : 1;
    return std::clamp<std::size_t>(left / sockets, 1, 3);
}

namespace {

using TReceivers = std::vector<std::unique_ptr<TNetFlowReceiver>>;

TReceivers OneReceiver(const std::vector<const TSource*>& sources, TDataWriter* writer,
                       TLogger* logger, int receiveBuffer, std::stop_token stop,
                       TTemplateStore* templates, std::size_t threads) {
    TReceivers receivers;
    receivers.push_back(std::make_unique<TUdpNetFlowReceiver>(
        sources, writer, logger, receiveBuffer, std::move(stop), templates, StandardProtocols(),
        threads));
    return receivers;
}

// The sender whose datagrams a source takes, false when its address is not of the port's family
// (or did not resolve): such a source is rejected by every socket, so it goes with the first.
bool SenderOf(const TSource& source, bool v6, TSenderAddress& sender) {
    const std::string ip = source.IP();
    if (ip.empty() || IsIPv6Address(ip) != v6) return false;
    sender.IsV6 = v6;
    if (v6) {
        const TIPv6Address a = ParseIPv6Address(ip);
        std::copy(a.begin(), a.end(), sender.Bytes.begin());
    } else {
        const TIPv4Address a = ParseIPv4Address(ip);
        std::copy(a.begin(), a.end(), sender.Bytes.begin());
    }
    return true;
}

// The port's sockets, bound in order (the kernel numbers them so) and steered; empty when any
// step fails, with the reason in error.
std::vector<std::unique_ptr<TUdpSocket>> OpenSockets(std::size_t count, bool v6, std::uint16_t port,
                                                     std::span<const TUdpSocket::TSteer> steers,
                                                     int& error) {
    // A plain socket first: a port that another listener holds is refused as always, and then
    // the one receiver reports it. Port 0 lets the system choose, once for all the sockets.
    TUdpSocket probe;
    if (!probe.Open(v6) || !probe.Bind(port)) {
        error = 0;
        return {};
    }
    port = probe.LocalPort();
    probe.Close();
    std::vector<std::unique_ptr<TUdpSocket>> sockets;
    for (std::size_t i = 0; i < count; ++i) {
        auto socket = std::make_unique<TUdpSocket>();
        if (!socket->Open(v6) || !socket->SharePort() || !socket->Bind(port)) {
            error = socket->LastError();
            return {};
        }
        sockets.push_back(std::move(socket));
    }
    if (!sockets.front()->SteerBySender(steers)) {
        error = sockets.front()->LastError();
        return {};
    }
    return sockets;
}

}  // namespace

TReceivers MakeUdpReceivers(const std::vector<const TSource*>& sources, TDataWriter* writer,
                            TLogger* logger, int receiveBuffer, std::stop_token stop,
                            std::size_t wantedSockets, TTemplateStore* templates,
                            std::size_t receiveThreads) {
    if (sources.size() < 2)
        return OneReceiver(sources, writer, logger, receiveBuffer, stop, templates, receiveThreads);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string firstIp = sources.front()->IP();
    const bool v6 = !firstIp.empty() && IsIPv6Address(firstIp);

    // Senders in the order of their first source, each with the socket it is steered to; the
    // sockets are dealt out in turn, so the first source's sender has the first.
    std::vector<TSenderAddress> senders;
    std::vector<int> senderOf(sources.size(), -1);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        TSenderAddress sender;
        if (!SenderOf(*sources[i], v6, sender)) continue;
        const auto same = std::find_if(senders.begin(), senders.end(),
                                       [&](const auto& s) { return s.Bytes == sender.Bytes; });
        senderOf[i] = static_cast<int>(same - senders.begin());
        if (same == senders.end()) senders.push_back(sender);
    }
    const std::size_t count = UdpSocketsFor(senders.size(), wantedSockets, cores);
    if (count < 2)
        return OneReceiver(sources, writer, logger, receiveBuffer, stop, templates, receiveThreads);

    std::vector<TUdpSocket::TSteer> steers;
    for (std::size_t s = 0; s < senders.size(); ++s)
        steers.push_back({senders[s], static_cast<std::uint32_t>(s % count)});
    int error = 0;
    auto sockets = OpenSockets(count, v6, sources.front()->Port(), steers, error);
    if (sockets.empty()) {
        if (error != 0 && logger)
            logger->Log(sources.front()->Src(), lsWarning,
                        "The port's datagrams cannot be spread over " + std::to_string(count) +
                            " sockets; one receives them all",
                        error);
        return OneReceiver(sources, writer, logger, receiveBuffer, stop, templates, receiveThreads);
    }

    std::vector<std::vector<const TSource*>> laneSources(count);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::size_t lane = senderOf[i] < 0 ? 0 : steers[senderOf[i]].Socket;
        laneSources[lane].push_back(sources[i]);
    }
    auto drops = std::make_shared<std::atomic<std::uint64_t>>(0);
    TReceivers receivers;
    for (std::size_t lane = 0; lane < count; ++lane) {
        const TPortLane place{lane, count, sources.size(), drops, DecoderThreadsFor(count, cores)};
        receivers.push_back(std::make_unique<TUdpNetFlowReceiver>(
            laneSources[lane], *sockets[lane], place, writer, logger, receiveBuffer, stop,
            templates, StandardProtocols(), receiveThreads));
    }
    return receivers;
}

}  // namespace tallowmere
