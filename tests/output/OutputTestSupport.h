// Folder listings, file contents and polling for the output and logging tests, with the
// temporary folder and the whole-file reads and writes of tests/support.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoding/FlowRow.h"
#include "tests/support/TTempFolder.h"
#include "tests/support/TestFiles.h"

namespace tallowmere::testing {

using test::FileExists;
using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// Names of the plain entries of a folder, sorted.
inline std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of a CR LF text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text with every run of exactly fourteen digits (a "yyyymmddhhnnss" time) shown as "<T>",
// so that lines and names holding the time of the run can be compared as a whole.
inline std::string MaskTimestamps(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j - i == 14) {
            out += "<T>";
        } else {
            out.append(text, i, j - i);
        }
        if (j == i) out += text[j++];
        i = j;
    }
    return out;
}

// How often what occurs in text.
inline std::size_t CountOccurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Polls until the condition holds or the time is up; returns the last result. The machine is
// shared and loaded, so callers give generous limits and this returns as soon as it holds.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tallowmere::testing

namespace tallowmere::testing {

// Field names and display widths shaped like a NetFlow V5 record.
inline THeaderList V5LikeHeader() {
    return {{"SrcAddr", 15},     {"DstAddr", 15}, {"NextHop", 15}, {"InputSnmpIf", 5},
            {"OutputSnmpIf", 5}, {"Packets", 10}, {"Octets", 10},  {"First", 14},
            {"Last", 14},        {"SrcPort", 5},  {"DstPort", 5},  {"TcpFlags", 3},
            {"Protocol", 3},     {"Tos", 3},      {"SrcAs", 5},    {"DstAs", 5},
            {"SrcMask", 2},      {"DstMask", 2}};
}

// A row for V5LikeHeader whose values tell the row number n.
inline TRow V5LikeRow(int n) {
    const std::string number = std::to_string(n);
    return {"10.0.0." + std::to_string(n % 250 + 1),
            "192.168.1.2",
            "0.0.0.0",
            "1",
            "2",
            number,
            "1500",
            "20240131120500",
            "20240131120501",
            "1024",
            "80",
            "27",
            "6",
            "0",
            "0",
            "0",
            "24",
            "16"};
}

}  // namespace tallowmere::testing

namespace tallowmere::testing {

// The text of a UTF-16LE file whose characters are all ASCII (log files in these tests).
inline std::string ReadAsciiUtf16File(const std::string& path) {
    const std::string bytes = ReadFile(path);
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return text;
}

// The plain CSV line of values that need no quotes, with its CR LF.
inline std::string PlainCsvLine(const TRow& values) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ',';
        line += values[i];
    }
    return line + "\r\n";
}

inline std::string PlainCsvLine(const THeaderList& headers) {
    TRow names;
    for (const auto& field : headers) names.push_back(field.Name);
    return PlainCsvLine(names);
}

// The CSV lines of V5LikeRow(first) to V5LikeRow(last).
inline std::string CsvText(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += PlainCsvLine(V5LikeRow(n));
    return text;
}

}  // namespace tallowmere::testing
