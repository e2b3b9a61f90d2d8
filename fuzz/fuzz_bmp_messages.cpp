// libFuzzer target: the input as the bytes of one BMP session. Each message the common header
// frames (as the listener frames them) is copied into a buffer of exactly its length and read,
// Route Monitoring, Peer Down and Termination applied to a route store; the table built at the
// end is checked against what it holds. A Peer Up's ADD-PATH families make that peer's later
// Route Monitoring messages be read with path identifiers, as the listener reads them. The same
// input is also read as a passive BGP session's bytes (messages framed by the BGP header: OPENs
// and UPDATEs). Any read beyond a message is reported.
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "enrichment/bmp/BgpSession.h"
#include "enrichment/bmp/BmpMessage.h"
#include "enrichment/bmp/TRouteStore.h"

using namespace tallowmere::bmp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TRouteStore store(4096);
    std::uint64_t session = 1;
    std::map<std::tuple<std::uint8_t, std::uint64_t, TIpAddress>, std::uint8_t> pathIds;
    const auto pathIdsOf = [&pathIds](const TBmpPeer& peer) {
        const auto at = pathIds.find({peer.Type, peer.Distinguisher, peer.Address});
        return at == pathIds.end() ? std::uint8_t{0} : at->second;
    };
    std::size_t at = 0;
    while (size - at >= BmpCommonHeaderSize) {
        const std::size_t length = BmpMessageLength({data + at, size - at});
        if (data[at] != BmpVersion || length < BmpCommonHeaderSize || length > size - at) break;
        const std::vector<std::uint8_t> message(data + at, data + at + length);
        at += length;
        TBmpMessage read;
        const bool sound = ReadBmpMessage(message, read, pathIdsOf).empty();
        if (sound && read.Type == TBmpType::PeerUp)
            pathIds[{read.Peer.Type, read.Peer.Distinguisher, read.Peer.Address}] = read.PathIds;
        if (read.Type == TBmpType::RouteMonitoring) store.Apply(session, read.Peer, read.Update);
        if (sound && read.Type == TBmpType::PeerDown) store.RemovePeer(session, read.Peer);
        if (sound && read.Type == TBmpType::Termination) store.RemoveSession(session++);
    }
    // As a BGP session: an OPEN sets the width of the AS paths of the UPDATEs after it.
    TBmpPeer neighbour;
    neighbour.Flags = 0x40;
    neighbour.Address = TIpAddress::V4(0x7f000001);
    for (std::size_t bgp = 0; size - bgp >= BgpHeaderSize;) {
        const std::size_t length = BgpMessageLength({data + bgp, size - bgp});
        if (length == 0 || length > BgpMaxMessage || length > size - bgp) break;
        const std::vector<std::uint8_t> message(data + bgp, data + bgp + length);
        bgp += length;
        if (message[18] == BgpOpen) {
            TBgpOpen open;
            std::uint8_t notify[2];
            if (ReadBgpOpen(message, open, notify).empty())
                neighbour.Flags = static_cast<std::uint8_t>(0x40 | (open.FourByteAs ? 0 : 0x20));
        } else if (message[18] == BgpUpdateType) {
            TBgpUpdate update;
            ReadBgpUpdate(message, neighbour.TwoByteAs(), update);
            store.Apply(session, neighbour, update);
        }
    }
    const auto table = store.Build(1);
    if (table->Prefixes() > store.Prefixes()) __builtin_trap();
    for (const auto routes : {table->V4Routes(), table->V6Routes()}) {
        for (const TRoute& route : routes) {
            // A route's own first address finds it or a longer prefix that starts there.
            const TRoute* found = table->Find(route.Prefix);
            if (found == nullptr || found->PrefixLength < route.PrefixLength ||
                found->Attributes == nullptr)
                __builtin_trap();
        }
    }
    return 0;
}
