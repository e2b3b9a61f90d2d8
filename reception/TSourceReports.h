// Every log line a source's reception tells, worded in one place: its address, the versions it
// sends, its templates, its malformed messages, its losses and its totals. The source's address
// is the name the log files it under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/TDataWriter.h"
#include "reception/TSourceCounters.h"
#include "reception/TUdpSocket.h"

namespace tallowmere {

class TLogger;
using TSourceOutput = TDataWriter::TSourceOutput;

// The sender's address text, as the log and the reports show it.
std::string FormatSender(const TSenderAddress& sender);

class TSourceReports {
  public:
    // name: what the log files the source's lines under; totalsName: how its totals line names
    // it (address, port, family, transport and description). Both are set when the source is
    // resolved and must outlive this.
    TSourceReports(TLogger* logger, const std::string& name, const std::string& totalsName);

    void Report(int severity, const std::string& msg, int error) const;
    // What numbers the exporter's datagrams, as the reports of missing datagrams name it.
    void SetDatagramNumbering(const char* numbering) { FDatagramNumbering = numbering; }

    void Unresolved(const std::string& src) const;
    void DecodeFailed(const char* what) const;
    // since: the malformed messages not told since the last report; what: "IPFIX message" or
    // "sFlow datagram".
    void Malformed(const std::vector<std::string>& problems, std::uint64_t since,
                   const char* what = "IPFIX message") const;

    // sharedBy: how many sources share the socket the kernel counted the drops on.
    void KernelDrops(std::uint64_t drops, std::size_t sharedBy) const;
    void Refused(std::uint64_t rows) const;
    void WithoutTemplate(std::uint64_t rows) const;
    void MissingFlows(std::int64_t flows) const;
    void MissingDatagrams(std::int64_t datagrams) const;
    // The source's totals: what it sent and what became of every flow of it. The terms add up:
    // flows received = rows written + rows on their way + every row lost; at a stop nothing is
    // on its way any more. pending: data sets still waiting for their template, not yet counted
    // as flows received.
    void Totals(const TSourceCounters& totals, const TSourceOutput& output,
                std::size_t pending = 0) const;

  private:
    TLogger* const FLogger;
    const std::string& FAddress;
    const std::string& FTotalsName;
    const char* FDatagramNumbering = "V9";
};

}  // namespace tallowmere
