// The rows a collector must write for what was sent, grouped the way the collector groups them
// into streams: by the template and sender numbers of its file names and by the header line.
// Written as one CSV file per stream, with the collector's header names, so that a test can
// compare them with the collector's own files using any CSV reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tallowmere::loadgen {

using TTextRow = std::vector<std::string>;

class TExpectation {
  public:
    void Add(std::uint32_t templateArg, std::uint32_t senderArg, const TTextRow& header,
             TTextRow row);
    std::size_t RowCount() const { return FRowCount; }
    // The rows as a ClickHouse table holds them: after each time that has milliseconds, a column
    // of them named after it with "_MS" (0 beside an empty time).
    void SetMilliseconds(bool on) { FMilliseconds = on; }
    bool Milliseconds() const { return FMilliseconds; }
    static std::string MillisecondsName(const std::string& time) { return time + "_MS"; }

    // Writes "<sender>_<template>_<n>.csv" into folder (created when missing); n tells streams
    // with the same numbers but different headers apart. False with a message on failure.
    bool WriteFiles(const std::string& folder, std::string& error) const;

    // RFC 4180: a value holding a comma, a double quote, CR or LF is quoted, inner quotes doubled.
    static std::string CsvLine(const TTextRow& values);

  private:
    using TKey = std::tuple<std::uint32_t, std::uint32_t, TTextRow>;
    std::map<TKey, std::vector<TTextRow>> FStreams;
    std::size_t FRowCount = 0;
    bool FMilliseconds = false;
};

}  // namespace tallowmere::loadgen
