// The generator's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/loadgen/TSequenceSource.h"
#include "tools/loadgen/TSyslogEncoder.h"
#include "tools/loadgen/TTcpSender.h"

namespace tallowmere::loadgen {

enum class TMalformedKind : std::uint8_t {
    mkTruncated,
    mkLyingLengths,
    mkUnknownVersion,
    mkTiny,
    mkTemplateFlood,
    mkOversize,
};

struct TLoadOptions {
    std::string Host = "127.0.0.1";
    int Port = 0;
    std::string BindAddress;  // local address to send from; empty: the system's choice
    // Local port to send from, shared (SO_REUSEPORT) by every sender and process that names it,
    // so that one exporter's address and port carry what one sender could not; 0: any.
    int SourcePort = 0;
    std::vector<int> Versions{5};
    std::vector<int> Aggregations{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::vector<std::string> V9Templates{"ipv4", "ipv6", "options"};
    std::uint64_t Flows = 0;      // 0: no limit by flows
    std::uint64_t Datagrams = 0;  // 0: no limit by datagrams
    double Duration = 0;          // seconds; 0: no limit by time
    double Rate = 0;              // 0: as fast as possible
    bool RatePerDatagram = false;
    std::uint64_t Seed = 1;
    bool ClockNow = false;  // V1-V9 export at the current time, flows of the hour before
    int EngineType = 1;
    int EngineId = 7;
    std::uint32_t SourceId = 1;
    int RecordsPerDatagram = 0;  // 0: as many as fit into PayloadSize
    int PayloadSize = 1400;
    int TemplateEvery = 20;
    // V9 and IPFIX templates are first sent in this datagram of each version (counted from 0),
    // then every TemplateEvery-th; the expected rows hold the records before it too, as a
    // collector that knows the templates from a run before, or keeps data until its template
    // comes, writes them. UINT64_MAX: templates are never sent.
    std::uint64_t TemplatesFrom = 0;
    std::vector<TMalformedKind> Malformed;
    std::uint64_t MalformedCount = 100;
    std::string ExpectFolder;
    bool ExpectMilliseconds = false;  // the expected rows hold the times' milliseconds too
    TSequencePlan Sequence;           // skips and restarts of the export sequence numbers
    int Threads = 1;                  // senders, each with its own socket and seed
    bool Quiet = false;
    // Syslog messages instead of NetFlow: one message a datagram (or a frame over TCP), each
    // counted as one flow.
    bool Syslog = false;
    TSyslogForm SyslogForm = TSyslogForm::sfBoth;
    // Over TCP, one connection a sender: IPFIX (version 10) as it is, syslog framed so.
    bool Tcp = false;
    TTcpFraming SyslogFraming = TTcpFraming::tfLineFeed;
    // sFlow instead of NetFlow: flow samples, and a counter sample in every CounterEvery-th
    // datagram; the source id is the sub-agent id.
    bool SFlow = false;
    int CounterEvery = 10;
};

// False with a one-line message when the arguments are wrong; `help` is set for --help.
bool ParseLoadOptions(int argc, char** argv, TLoadOptions& options, bool& help, std::string& error);
const char* LoadOptionsUsage();

}  // namespace tallowmere::loadgen
