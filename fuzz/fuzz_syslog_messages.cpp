// libFuzzer target: one syslog message (a datagram, or a frame of a TCP connection) read into its
// row. The input is copied into a buffer of exactly its size, so any read beyond it is reported;
// every field must lie within the message, and the row must have one value per field.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "decoding/syslog/SyslogMessage.h"
#include "decoding/syslog/TSyslogParser.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> message(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    // Received at the turn of a year, so that year-less timestamps go either way.
    const std::int64_t received = tallowmere::UtcSeconds(2027, 1, 1, 0, 0, 30);
    const tallowmere::TSyslogMessage m = tallowmere::ReadSyslogMessage(text, received);
    for (std::string_view part :
         {m.Timestamp, m.Hostname, m.AppName, m.ProcId, m.MsgId, m.StructuredData, m.Message})
        if (!Inside(part, text)) __builtin_trap();
    if (m.Facility.size() > 2 || m.Severity.size() > 1) __builtin_trap();

    const tallowmere::TSyslogParser parser(message, size, received * 1000000, "192.0.2.1");
    tallowmere::TRow row;
    if (!parser.FillRow(0, row) || row.size() != parser.Fields().size()) __builtin_trap();
    return 0;
}
