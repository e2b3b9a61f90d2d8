/*
 * Collects rows in a map keyed by both numbers and the header, then writes one file per key.
 * Within a stream the rows keep the order in which they were added, while the streams are written
 * in key order, so file names do not depend on which stream came first.
 */
#include "tools/loadgen/TExpectation.h"

#include <filesystem>
#include <fstream>

namespace tallowmere::loadgen {

void TExpectation::Add(std::uint32_t templateArg, std::uint32_t senderArg, const TTextRow& header,
                       TTextRow row) {
    FStreams[TKey{templateArg, senderArg, header}].push_back(std::move(row));
    ++FRowCount;
}

std::string TExpectation::CsvLine(const TTextRow& values) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line.push_back(',');
        const std::string& v = values[i];
        // Most values go out unchanged; a"b,c becomes "a""b,c".
        if (v.find_first_of(",\"\r\n") == std::string::npos) {
            line += v;
            continue;
        }
        line.push_back('"');
        for (char c : v) {
            if (c == '"') line.push_back('"');
            line.push_back(c);
        }
        line.push_back('"');
    }
    return line;
}

bool TExpectation::WriteFiles(const std::string& folder, std::string& error) const {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> seen;
    for (const auto& [key, rows] : FStreams) {
        const auto& [templateArg, senderArg, header] = key;
        // Counts from 0 for each pair of numbers. Two headers under sender 7 and template 5 give
        // 7_5_0.csv and 7_5_1.csv, in the sort order of the headers.
        const int n = seen[{templateArg, senderArg}]++;
        const std::string path = folder + "/" + std::to_string(senderArg) + "_" +
                                 std::to_string(templateArg) + "_" + std::to_string(n) + ".csv";
        // Binary mode keeps Windows from turning the written CR LF into CR CR LF.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << CsvLine(header) << "\r\n";
        for (const auto& row : rows) out << CsvLine(row) << "\r\n";
        // Closing flushes the buffer, so the one test below catches a failed open, write or flush.
        // Files written before the failure remain.
        out.close();
        if (!out) {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

}  // namespace tallowmere::loadgen
