/*
 * Formats a syslog message as text and returns its bytes. The priority, host and process number
 * come from the caller's random source and the time from the system clock in UTC. The encoder
 * itself holds nothing but the chosen form, so the caller supplies the message number that tells
 * one message from the next.
 */
#include "tools/loadgen/TSyslogEncoder.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tallowmere::loadgen {

std::vector<std::uint8_t> TSyslogEncoder::Message(std::uint64_t n, TRandom& random) const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part of a second left after whole seconds, 0 to 999999, which the RFC 5424 branch prints
    // as exactly six digits.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // A syslog priority is facility * 8 + severity, so 23 * 8 + 7 = 191 is the largest valid
    // value.
    const unsigned priority = static_cast<unsigned>(random.Below(192));
    const unsigned host = static_cast<unsigned>(random.Below(16));
    const unsigned pid = 1000 + static_cast<unsigned>(random.Below(9000));
    // With sfBoth the forms alternate by number: odd n gives RFC 3164, even n gives RFC 5424.
    const bool bsd = FForm == TSyslogForm::sfRfc3164 || (FForm == TSyslogForm::sfBoth && n % 2);
    char text[512];
    int length;
    if (bsd) {
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &utc);
        length = std::snprintf(text, sizeof text,
                               "<%u>%s edge-%u sshd[%u]: Accepted publickey for operator from "
                               "192.0.2.%u port %u ssh2, message %llu",
                               priority, stamp, host, pid, host + 1, 40000 + host,
                               static_cast<unsigned long long>(n));
    } else {
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        length = std::snprintf(text, sizeof text,
                               "<%u>1 %s.%06lldZ core-%u routing %u BGP [origin@32473 "
                               "peer=\"198.51.100.%u\" seq=\"%llu\"] neighbour 198.51.100.%u "
                               "state changed to Established, message %llu",
                               priority, stamp, static_cast<long long>(micros), host, pid, host + 1,
                               static_cast<unsigned long long>(n), host + 1,
                               static_cast<unsigned long long>(n));
    }
    if (length < 0) return {};
    // snprintf returns the length the whole text would have had, so a longer message is cut to the
    // 511 characters that were stored, without the closing zero.
    const auto size = static_cast<std::size_t>(length) < sizeof text
                          ? static_cast<std::size_t>(length)
                          : sizeof text - 1;
    return {text, text + size};
}

}  // namespace tallowmere::loadgen
