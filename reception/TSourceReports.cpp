/*
 * Turns a source's events and counters into log text. Each method words one kind of line and hands
 * it to Report, which files it under the source's name. No counts are kept here: callers pass them
 * in and decide when a line is due. Totals does the one real calculation, working out how many
 * rows are still on their way from the flows received and the rows already accounted for.
 */
#include "reception/TSourceReports.h"

#include <algorithm>

#include "decoding/templates/TPendingSets.h"
#include "logging/TLogger.h"
#include "net/Generics.h"

namespace tallowmere {

// An IPv4 address takes up the first four bytes of the sender's array; the rest are not looked at.
std::string FormatSender(const TSenderAddress& sender) {
    if (sender.IsV6) return FormatIPv6Address(sender.Bytes);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return FormatIPv4Address(v4);
}

// Keeps references to both names, not copies, so text filled in after construction shows in later
// lines. A temporary string passed here would dangle.
TSourceReports::TSourceReports(TLogger* logger, const std::string& name,
                               const std::string& totalsName)
    : FLogger(logger), FAddress(name), FTotalsName(totalsName) {}

void TSourceReports::Report(int severity, const std::string& msg, int error) const {
    // Without a logger the line is dropped, so callers need no check of their own.
    if (FLogger) FLogger->Log(FAddress, severity, msg, error);
}

void TSourceReports::Unresolved(const std::string& src) const {
    Report(lsWarning,
           "The source address \"" + src +
               "\" does not resolve; no datagram will be taken as this source's",
           0);
}

void TSourceReports::DecodeFailed(const char* what) const {
    Report(lsError, std::string("Decoding a datagram failed: ") + what, 0);
}

// problems must hold at least one entry, because the first is taken unchecked. At most three are
// spelled out: with five, the text joins three and ends in "and 2 more problems". A since of 0
// leaves out the part about earlier messages.
void TSourceReports::Malformed(const std::vector<std::string>& problems, std::uint64_t since,
                               const char* what) const {
    constexpr std::size_t MaxTold = 3;
    std::string text = std::string("Malformed ") + what + ": " + problems.front();
    for (std::size_t k = 1; k < std::min(problems.size(), MaxTold); ++k) text += "; " + problems[k];
    if (problems.size() > MaxTold)
        text += "; and " + std::to_string(problems.size() - MaxTold) + " more problems";
    if (since != 0)
        text +=
            " (and " + std::to_string(since) + " more malformed messages since the last report)";
    Report(lsWarning, text, 0);
}

void TSourceReports::KernelDrops(std::uint64_t drops, std::size_t sharedBy) const {
    // The parentheses around the choice are needed: + binds tighter than ?:, so without them the
    // whole text before it would become part of the condition.
    Report(lsWarning,
           std::to_string(drops) +
               " datagrams were dropped by the kernel: the socket's receive buffer was full" +
               (sharedBy > 1 ? " (the port's " + std::to_string(sharedBy) +
                                   " sources share it; the kernel does not tell whose)"
                             : std::string()),
           0);
}

void TSourceReports::Refused(std::uint64_t rows) const {
    Report(lsError,
           std::to_string(rows) +
               " rows were refused by the output (it is closing or behind) and are lost",
           0);
}

// The limits told are the defaults of TPendingSets, which are not passed in. Readers given another
// size limit would make this text untrue.
void TSourceReports::WithoutTemplate(std::uint64_t rows) const {
    Report(lsWarning,
           std::to_string(rows) +
               " rows without a template are lost: data sets whose template did not come within " +
               std::to_string(TPendingSets::DefaultMaxAge.count()) +
               " s, was withdrawn or did not leave room in the " +
               std::to_string(TPendingSets::DefaultMaxBytes / 1024) +
               " KiB kept for them (a set counts as one row: without its template its records "
               "cannot be counted)",
           0);
}

void TSourceReports::MissingFlows(std::int64_t flows) const {
    Report(lsWarning,
           std::to_string(flows) +
               " flows numbered by the exporter never arrived (gaps in its flow sequence)",
           0);
}

// FDatagramNumbering is a bare pointer set by SetDatagramNumbering: it must not be null, and its
// text must live as long as these reports.
void TSourceReports::MissingDatagrams(std::int64_t datagrams) const {
    Report(lsWarning,
           std::to_string(datagrams) +
               " datagrams numbered by the exporter never arrived (gaps in its " +
               FDatagramNumbering + " sequence)",
           0);
}

void TSourceReports::Totals(const TSourceCounters& t, const TSourceOutput& output,
                            std::size_t pending) const {
    // The missing counts are signed and can be below zero; such a count is shown as 0.
    const auto positive = [](std::int64_t n) {
        return std::to_string(std::max<std::int64_t>(n, 0));
    };
    // Every row that left the receiver and did not reach the output's table or file is lost in
    // one of these ways; what is in none of them is on its way (queued or being written). Data
    // sets that wait for their template are counted as flows received only once decoded or given
    // up. Rare ones are told only when there are some.
    const std::uint64_t lost =
        t.Refused + output.Failed + output.UnwrittenAtStop + t.WithoutTemplate + t.Undecoded;
    // Only rows are summed. Kernel drops, unread datagrams and gaps in the exporter's numbering
    // are told below but stay out, as their flows were never counted as received.
    const std::uint64_t accounted = output.Written + lost;
    // With 1000 flows, 900 written and 25 lost, 925 are accounted for and 75 are on their way. The
    // comparison guards the unsigned subtraction: 10 flows against 12 accounted for would wrap to
    // a huge number, and gives 0 instead.
    const std::uint64_t onTheWay = t.Flows > accounted ? t.Flows - accounted : 0;
    std::string text = "Since the start: " + std::to_string(t.Datagrams) + " datagrams, " +
                       std::to_string(t.Flows) + " flows received, " +
                       std::to_string(output.Written) + " rows written, " +
                       std::to_string(onTheWay) +
                       " rows on their way to the output; lost: " + std::to_string(t.KernelDrops) +
                       " datagrams dropped by the kernel, " + std::to_string(t.Refused) +
                       " rows refused by the output, " + std::to_string(output.Failed) +
                       " rows lost to write failures, " + std::to_string(output.UnwrittenAtStop) +
                       " rows not written at stop, " + std::to_string(t.WithoutTemplate) +
                       " rows without a template, ";
    // Leaving this out at zero does not upset the sum, since lost already includes it whatever its
    // value.
    if (t.Undecoded > 0) text += std::to_string(t.Undecoded) + " rows that could not be decoded, ";
    text += positive(t.MissingFlows) + " flows and " + positive(t.MissingDatagrams) +
            " datagrams numbered by the exporter that never arrived";
    if (t.SkippedSamples > 0 || t.SkippedRecords > 0)
        text += "; skipped: " + std::to_string(t.SkippedSamples) + " samples and " +
                std::to_string(t.SkippedRecords) + " records of formats not decoded";
    if (pending > 0)
        text +=
            "; " + std::to_string(pending) + " data sets wait for their template (not counted yet)";
    if (t.UnreadAtStop > 0)
        text +=
            "; " + std::to_string(t.UnreadAtStop) +
            " datagrams lost at the stop: still in the socket when the time to empty it ran out";
    // The name is empty until the source has been resolved, and the suffix is then left out.
    if (!FTotalsName.empty()) text += " (source " + FTotalsName + ")";
    Report(lsInfo, text, 0);
}

}  // namespace tallowmere
