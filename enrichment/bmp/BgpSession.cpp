// See BgpSession.h.
#include "enrichment/bmp/BgpSession.h"

#include "enrichment/bmp/BgpUpdate.h"
#include "enrichment/bmp/TWireCursor.h"

namespace tallowmere::bmp {
namespace {

constexpr std::uint16_t AsTrans = 23456;  // RFC 6793: stands for a 4-byte AS in 2 bytes
constexpr std::uint8_t CapabilityMultiprotocol = 1;
constexpr std::uint8_t CapabilityFourByteAs = 65;
constexpr std::uint8_t ErrorOpen = 2;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::vector<std::uint8_t> Message(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out(16, 0xff);
    Put(out, BgpHeaderSize + body.size(), 2);
    Put(out, type, 1);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> BgpOpenMessage(std::uint32_t as, std::uint32_t id) {
    std::vector<std::uint8_t> capabilities;
    for (const std::uint8_t afi : {1, 2}) {
        Put(capabilities, CapabilityMultiprotocol, 1);
        Put(capabilities, 4, 1);
        Put(capabilities, afi, 2);
        Put(capabilities, 0, 1);
        Put(capabilities, 1, 1);  // unicast
    }
    Put(capabilities, CapabilityFourByteAs, 1);
    Put(capabilities, 4, 1);
    Put(capabilities, as, 4);
    std::vector<std::uint8_t> body;
    Put(body, 4, 1);  // version
    Put(body, as > 0xffff ? AsTrans : as, 2);
    Put(body, BgpHoldTime, 2);
    Put(body, id, 4);
    Put(body, capabilities.size() + 2, 1);
    Put(body, 2, 1);  // one optional parameter: capabilities
    Put(body, capabilities.size(), 1);
    body.insert(body.end(), capabilities.begin(), capabilities.end());
    return Message(BgpOpen, body);
}

std::vector<std::uint8_t> BgpKeepaliveMessage() {
    return Message(BgpKeepaliveType, {});
}

std::vector<std::uint8_t> BgpNotificationMessage(std::uint8_t code, std::uint8_t subcode) {
    return Message(BgpNotificationType, {code, subcode});
}

std::string ReadBgpOpen(std::span<const std::uint8_t> message, TBgpOpen& out,
                        std::uint8_t notify[2]) {
    out = TBgpOpen{};
    notify[0] = ErrorOpen;
    notify[1] = 0;
    TWireCursor in(message.subspan(std::min<std::size_t>(BgpHeaderSize, message.size())));
    const std::uint8_t version = in.U8();
    const std::uint16_t as = in.U16();
    out.HoldTime = in.U16();
    out.Id = in.U32();
    TWireCursor params(in.Take(in.U8()));
    if (!in.Ok() || !in.AtEnd()) return "the OPEN's lengths do not hold together";
    if (version != 4) {
        notify[1] = 1;
        return "the OPEN is of BGP version " + std::to_string(version) + ", not 4";
    }
    if (out.HoldTime == 1 || out.HoldTime == 2) {
        notify[1] = 6;
        return "the OPEN's hold time of " + std::to_string(out.HoldTime) + " s is too short";
    }
    out.As = as;
    while (params.Ok() && !params.AtEnd()) {
        const std::uint8_t type = params.U8();
        TWireCursor value(params.Take(params.U8()));
        while (type == 2 && value.Ok() && !value.AtEnd()) {
            const std::uint8_t code = value.U8();
            TWireCursor capability(value.Take(value.U8()));
            if (code == CapabilityFourByteAs && capability.Left() == 4) {
                out.As = capability.U32();
                out.FourByteAs = true;
            }
        }
        if (!value.Ok()) params.Fail();
    }
    if (!params.Ok()) return "the OPEN's optional parameters run past their length";
    return {};
}

}  // namespace tallowmere::bmp
