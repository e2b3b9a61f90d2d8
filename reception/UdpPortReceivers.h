// The receivers of the sources of one UDP port. A port whose sources are busy enough for more
// than one core gets several sockets (SO_REUSEPORT), each with a receiver thread and decoders of
// its own; every source is steered to one of them by its address, so that its datagrams stay in
// order and its templates, sequence numbers and counters stay in one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include "reception/TNetFlowReceiver.h"

namespace tallowmere {

class TSource;
class TDataWriter;
class TLogger;
class TTemplateStore;

// How many sockets a port of sources gets: wanted when it is not 0, otherwise a third of the
// machine's cores (a receiver and its decoders share them); never more than the port has distinct
// senders, since one sender's datagrams all go to one socket.
std::size_t UdpSocketsFor(std::size_t senders, std::size_t wanted, unsigned cores);
// Decoder threads for each of sockets receivers: the cores that the receivers and one writer
// leave, shared out, 1 to 3 each.
std::size_t DecoderThreadsFor(std::size_t sockets, unsigned cores);

// The receivers of sources (of one port and family, not empty, none null, as TCollector groups
// them): one, as always, unless the port gets several sockets (wantedSockets 0: as the machine
// has cores). Where the port cannot be shared or steered, one receiver takes it, and reports why
// when its bind fails. templates: where the sources' templates are kept across restarts, or null.
// receiveThreads: how many threads read each socket (see TUdpNetFlowReceiver).
std::vector<std::unique_ptr<TNetFlowReceiver>> MakeUdpReceivers(
    const std::vector<const TSource*>& sources, TDataWriter* writer, TLogger* logger,
    int receiveBuffer, std::stop_token stop, std::size_t wantedSockets = 0,
    TTemplateStore* templates = nullptr, std::size_t receiveThreads = 1);

}  // namespace tallowmere
