/*
 * Writes the traffic report as JSON by appending to a single string. TrafficJson goes through the
 * receivers and their sources and takes one view of each source's traffic, which serves twice:
 * AppendSource writes it out, and its talkers are added to a common sketch. The ranking and totals
 * over all sources follow the last source and so rest on the same views as the entries before
 * them. The helpers append complete values, and their callers place the commas between them.
 */
#include "app/TrafficReport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/Source.h"
#include "reception/TNetFlowReceiver.h"
#include "reception/TReceiverList.h"
#include "reception/TSourceReception.h"
#include "reception/TSourceTraffic.h"
#include "reception/TTalkerSketch.h"

namespace tallowmere {

namespace {

std::string AddressText(const std::array<std::uint8_t, 16>& bytes, bool v6) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

// Names and addresses are the configuration's and the network's: every byte that JSON does
// not take as it is gets escaped.
void AppendString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        // char may be signed. Without the cast a byte such as 0xE9 would be negative, and "%04x"
        // would print it with leading f digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendNumber(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

// A whole of 0 gives 0.000000, since 0/0 would print as "nan", which JSON does not allow. 250 of
// 1000 gives 0.250000.
void AppendShare(std::string& out, std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f",
                  whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole));
    out += text;
}

// Keeps the order of top. whole is what the shares refer to: the source's own bytes in a source's
// entry, the bytes of all sources in the common list.
void AppendTalkers(std::string& out, const std::vector<TTalkerSketch::TEntry>& top,
                   std::uint64_t whole) {
    out += '[';
    for (std::size_t i = 0; i < top.size(); ++i) {
        const TTalkerSketch::TEntry& entry = top[i];
        if (i > 0) out += ',';
        out += "{\"src\":";
        AppendString(out, AddressText(entry.Key.Src, entry.Key.V6));
        out += ",\"dst\":";
        AppendString(out, AddressText(entry.Key.Dst, entry.Key.V6));
        out += ",\"bytes\":";
        AppendNumber(out, entry.Bytes);
        out += ",\"flows\":";
        AppendNumber(out, entry.Flows);
        out += ",\"error\":";
        AppendNumber(out, entry.Error);
        out += ",\"share\":";
        AppendShare(out, entry.Bytes, whole);
        out += '}';
    }
    out += ']';
}

void AppendSource(std::string& out, const TSourceReception& source,
                  const TSourceTraffic::TView& view) {
    out += "{\"source\":";
    AppendString(out, source.Source().Src());
    out += ",\"port\":";
    AppendNumber(out, source.Source().Port());
    out += ",\"name\":";
    // A source without a log name is shown under its address, so "name" repeats "source" then.
    AppendString(out, source.LogName().empty() ? source.Source().Src() : source.LogName());
    out += ",\"steps\":[";
    for (std::size_t i = 0; i < view.Steps.size(); ++i) {
        const TSourceTraffic::TStep& step = view.Steps[i];
        if (i > 0) out += ',';
        // Each step is a bare array of start, flows and bytes, for example [1700000000,12,3400].
        // With no keys, the order is part of the format.
        out += '[' + std::to_string(step.Start) + ',' + std::to_string(step.Flows) + ',' +
               std::to_string(step.Bytes) + ']';
    }
    out += "],\"talkers_since\":";
    AppendNumber(out, static_cast<std::uint64_t>(view.TalkersSince));
    out += ",\"talker_flows\":";
    AppendNumber(out, view.TalkerFlows);
    out += ",\"talker_bytes\":";
    AppendNumber(out, view.TalkerBytes);
    out += ",\"exact\":";
    out += view.Exact ? "true" : "false";
    out += ",\"top\":";
    // The view holds more talkers than are shown, because TrafficJson merges them. Only the first
    // TrafficTopTalkers are written, or all of them if there are fewer.
    AppendTalkers(
        out,
        std::vector(view.Top.begin(), view.Top.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                             view.Top.size(), TrafficTopTalkers))),
        view.TalkerBytes);
    out += '}';
}

}  // namespace

// With null receivers the loop is skipped: "running" is false, the sources are an empty array, the
// totals are 0 and "talkers_since" is now.
std::string TrafficJson(const TReceiverList* receivers, std::int64_t now) {
    std::string out = "{\"now\":" + std::to_string(now) +
                      ",\"step_seconds\":" + std::to_string(TSourceTraffic::StepSeconds) +
                      ",\"talker_seconds\":" + std::to_string(TSourceTraffic::TalkerMinutes * 60) +
                      ",\"running\":" + (receivers != nullptr ? "true" : "false") +
                      ",\"sources\":[";
    // Has room for the full views of TalkerMinutes sources even if they have no pair in common.
    TTalkerSketch all(TTalkerSketch::DefaultCapacity * TSourceTraffic::TalkerMinutes);
    std::uint64_t allBytes = 0;
    std::uint64_t allFlows = 0;
    std::int64_t since = now;
    bool exact = true;
    // Spans both loops, because the first source of a second receiver needs a comma before it as
    // well.
    bool first = true;
    for (std::size_t r = 0; receivers != nullptr && r < receivers->Count(); ++r) {
        const TNetFlowReceiver& receiver = *receivers->Items(r);
        for (std::size_t s = 0; s < receiver.SourceCount(); ++s) {
            const TSourceReception& source = receiver.SourceAt(s);
            // Asks for the full capacity, not just the ten to be shown: a pair in eleventh place
            // with 60 bytes at each of two sources has 120 in the sum and may belong among the
            // first ten there.
            const TSourceTraffic::TView view =
                source.Traffic().View(now, TTalkerSketch::DefaultCapacity);
            if (!first) out += ',';
            first = false;
            AppendSource(out, source, view);
            // Each entry's Error is passed on too, so the merged figures carry the uncertainty of
            // the sources' own.
            for (const TTalkerSketch::TEntry& entry : view.Top)
                all.Add(entry.Key, entry.Bytes, entry.Flows, entry.Error);
            // The earliest start among the sources, and never later than now.
            since = std::min(since, view.TalkersSince);
            allBytes += view.TalkerBytes;
            allFlows += view.TalkerFlows;
            // A source's summary holds at most its capacity: pairs past it are not in the sum.
            exact = exact && view.Exact && view.Top.size() < TTalkerSketch::DefaultCapacity;
        }
    }
    out += "],\"talkers_since\":";
    AppendNumber(out, static_cast<std::uint64_t>(since));
    out += ",\"talker_flows\":";
    AppendNumber(out, allFlows);
    out += ",\"talker_bytes\":";
    AppendNumber(out, allBytes);
    out += ",\"exact\":";
    // Two conditions: exact covers the sources' views, all.Exact() covers the merging of them.
    out += exact && all.Exact() ? "true" : "false";
    out += ",\"top\":";
    // The shares refer to the bytes of all talkers, not only those listed, so they need not add up
    // to 1.
    AppendTalkers(out, all.Top(TrafficTopTalkers), allBytes);
    out += "}\n";
    return out;
}

}  // namespace tallowmere
