/*
 * Buffers the bytes of one connection and cuts whole messages from the front. The reader
 * alternates Append with calls of Next until it gives nothing, and asks Last once the stream has
 * ended. FStart divides the buffer into bytes given out and bytes pending, and Take is what moves
 * it past a message. Messages are views into the buffer, so they must be used up before the next
 * Append, which may move it. A failure is final: Append and Next then do nothing.
 */
#include "reception/TStreamFramer.h"

#include <algorithm>

namespace tallowmere {

namespace {

constexpr std::uint16_t IpfixVersion = 10;
constexpr std::size_t MaxCountDigits = 5;  // 65535

}  // namespace

void TStreamFramer::Append(std::span<const std::uint8_t> bytes) {
    // After a failure no boundary can be found again, so further bytes are ignored and the buffer
    // stops growing.
    if (!FFailure.empty()) return;
    // What was given out is dropped before the buffer grows, so that it holds one message and
    // what came after it, not the whole connection.
    if (FStart > 0 && (FStart == FBytes.size() || FStart >= FBytes.size() / 2)) {
        // Erasing moves the remaining bytes, so it waits until at least half is used up: at 600 of
        // 1000 bytes the other 400 move, at 100 of 1000 nothing does.
        FBytes.erase(FBytes.begin(), FBytes.begin() + static_cast<std::ptrdiff_t>(FStart));
        FStart = 0;
    }
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
}

std::optional<std::span<const std::uint8_t>> TStreamFramer::Next() {
    if (!FFailure.empty() || Pending() == 0) return std::nullopt;
    if (FKind == TKind::Ipfix) return NextIpfix();
    if (FMode == TMode::Unknown) {
        const std::uint8_t first = FBytes[FStart];
        // Decided once for the connection. A '0' selects line feeds, because an octet count has no
        // leading zero.
        FMode = first >= '1' && first <= '9' ? TMode::OctetCounting : TMode::LineFeed;
    }
    return FMode == TMode::OctetCounting ? NextCounted() : NextLine();
}

std::optional<std::span<const std::uint8_t>> TStreamFramer::Fail(std::string why) {
    // A non-empty FFailure is itself the failed state, so why must never be empty.
    FFailure = std::move(why);
    return std::nullopt;
}

std::span<const std::uint8_t> TStreamFramer::Take(std::size_t skip, std::size_t length,
                                                  std::size_t consumed) {
    const std::span<const std::uint8_t> message(FBytes.data() + FStart + skip, length);
    FStart += consumed;
    // FScanned counts from FStart, which has just moved; a stale value would make NextLine skip a
    // line feed.
    FScanned = 0;
    return message;
}

std::optional<std::span<const std::uint8_t>> TStreamFramer::NextIpfix() {
    if (Pending() < 4) return std::nullopt;
    const std::uint8_t* header = FBytes.data() + FStart;
    // Both fields are big-endian: 00 0A 01 00 is version 10, length 256.
    const auto version = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
    const auto length = static_cast<std::size_t>(header[2] << 8 | header[3]);
    if (version != IpfixVersion) {
        // NetFlow V5 to V9 give no length of the whole datagram, so nothing could find where the
        // next one begins.
        return Fail("a message of version " + std::to_string(version) +
                    " where an IPFIX message (version 10) must begin; NetFlow V5 to V9 have no "
                    "framing over TCP, only IPFIX is received over TCP");
    }
    // Besides being malformed, a length of 0 would consume nothing, and Next would give out empty
    // messages without end.
    if (length < MinIpfixMessage)
        return Fail("an IPFIX message length of " + std::to_string(length) +
                    " bytes, below its 16-byte header");
    if (Pending() < length) return std::nullopt;
    return Take(0, length, length);
}

std::optional<std::span<const std::uint8_t>> TStreamFramer::NextCounted() {
    // MSG-LEN SP SYSLOG-MSG, MSG-LEN a decimal number without leading zeros.
    std::size_t digits = 0;
    std::size_t length = 0;
    // For "5 hello" the loop stops at the space with digits = 1 and length = 5; the frame takes 7
    // bytes and the message starts at offset 2.
    while (digits < Pending() && digits <= MaxCountDigits) {
        const std::uint8_t c = FBytes[FStart + digits];
        if (c == ' ') break;
        if (c < '0' || c > '9' || (digits == 0 && c == '0'))
            return Fail("a syslog frame that does not begin with its octet count");
        length = length * 10 + (c - '0');
        ++digits;
        // Told as soon as it shows, so that the reason does not hang on where a read ends.
        if (length > MaxMessage)
            return Fail("a syslog octet count above " + std::to_string(MaxMessage));
    }
    if (digits > MaxCountDigits || length > MaxMessage)
        return Fail("a syslog octet count above " + std::to_string(MaxMessage));
    if (digits == Pending()) return std::nullopt;  // the count goes on in the next bytes
    // A space came first. This can only happen after the first frame, since a leading digit chose
    // this mode.
    if (digits == 0) return Fail("a syslog frame that does not begin with its octet count");
    if (Pending() < digits + 1 + length) return std::nullopt;
    return Take(digits + 1, length, digits + 1 + length);
}

std::optional<std::span<const std::uint8_t>> TStreamFramer::NextLine() {
    while (true) {
        const auto begin = FBytes.begin() + static_cast<std::ptrdiff_t>(FStart);
        const auto from = begin + static_cast<std::ptrdiff_t>(FScanned);
        const auto lf = std::find(from, FBytes.end(), std::uint8_t{'\n'});
        if (lf == FBytes.end()) {
            // The next search resumes here, so a long line arriving in small pieces is not
            // searched from its start each time.
            FScanned = Pending();
            if (Pending() > MaxMessage)
                return Fail("a syslog line of more than " + std::to_string(MaxMessage) +
                            " bytes without a line feed");
            return std::nullopt;
        }
        std::size_t length = static_cast<std::size_t>(lf - begin);
        const std::size_t consumed = length + 1;
        // "abc\r\n" gives length 3 but consumes 5 bytes, so the carriage return is not left for
        // the next line.
        if (length > 0 && FBytes[FStart + length - 1] == '\r') --length;
        if (length > MaxMessage)
            return Fail("a syslog line of more than " + std::to_string(MaxMessage) + " bytes");
        if (length > 0) return Take(0, length, consumed);
        Take(0, 0, consumed);  // an empty line carries no message
        if (Pending() == 0) return std::nullopt;
    }
}

// Call it after Next has given out the whole lines, or they would come out joined as one message.
// IPFIX and counted remainders are incomplete and stay in Pending.
std::optional<std::span<const std::uint8_t>> TStreamFramer::Last() {
    if (!FFailure.empty() || FKind != TKind::Syslog || FMode != TMode::LineFeed || Pending() == 0)
        return std::nullopt;
    std::size_t length = Pending();
    if (FBytes[FStart + length - 1] == '\r') --length;
    return Take(0, length, Pending());
}

}  // namespace tallowmere
