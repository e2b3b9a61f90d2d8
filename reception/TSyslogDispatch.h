// Where a syslog source's messages go: each message is one record of the source's one syslog
// stream, left in the batch for the decoders, which read it into its row.
#pragma once

#include <cstddef>
#include <string>

#include "reception/TReceivedBatch.h"
#include "reception/TSourceLosses.h"
#include "reception/TSourceReports.h"

namespace tallowmere {

class TDataWriter;

class TSyslogDispatch {
  public:
    // As TDatagramDispatch: index tags the source's records, address names it at the router.
    TSyslogDispatch(std::size_t index, TDataWriter* writer, const std::string& address,
                    const TSourceReports& reports, TSourceLosses& losses);

    // Forgets the stream of a run before, as a new receiver would.
    void Restart();
    // Message i of the batch (a datagram, or a frame of a TCP connection).
    void Dispatch(TReceivedBatch& batch, std::size_t i);

  private:
    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    const std::string& FAddress;
    const TSourceReports& FReports;
    TSourceLosses& FLosses;
    int FHandle = 0;
    bool FReported = false;
};

}  // namespace tallowmere
