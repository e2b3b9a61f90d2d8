// Syslog messages as senders write them: RFC 5424 with structured data, or RFC 3164 with a
// year-less timestamp, numbered so that each message is told apart.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/loadgen/TRandom.h"

namespace tallowmere::loadgen {

enum class TSyslogForm : std::uint8_t { sfRfc5424, sfRfc3164, sfBoth };

class TSyslogEncoder {
  public:
    explicit TSyslogEncoder(TSyslogForm form) : FForm(form) {}
    // Message number n, stamped with the time now.
    std::vector<std::uint8_t> Message(std::uint64_t n, TRandom& random) const;

  private:
    const TSyslogForm FForm;
};

}  // namespace tallowmere::loadgen
