/*
 * Writes a finished query table to a stream as CSV, JSON lines or an aligned table. CSV and JSON
 * go out row by row, while the aligned form first walks all the rows to size its columns. In each
 * form a row shorter than the header is filled with empty cells, and cells past the last column
 * are dropped.
 */
#include "query/QueryOutput.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tallowmere {

namespace {

// A value is quoted only when it holds a comma, a quote or a line break; inner quotes are doubled,
// so a"b becomes "a""b".
std::string CsvValue(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string JsonText(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        // Without the unsigned cast, UTF-8 bytes could be negative where char is signed and would
        // be escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool IsJsonNumber(const std::string& value) {
    return !value.empty() && value.size() < 40 &&
           std::all_of(value.begin(), value.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           (value.size() == 1 || value[0] != '0' || value[1] == '.');
}

}  // namespace

void WriteQueryTable(const TQueryTable& table, TQueryOutput output, std::ostream& out) {
    const std::size_t n = table.Columns.size();
    // Numeric may be shorter than Columns; the columns past its end count as text.
    const auto numeric = [&](std::size_t i) {
        return i < table.Numeric.size() && table.Numeric[i];
    };
    if (output == TQueryOutput::qoCsv) {
        for (std::size_t i = 0; i < n; ++i) out << (i ? "," : "") << CsvValue(table.Columns[i]);
        out << "\n";
        for (const auto& row : table.Rows) {
            for (std::size_t i = 0; i < n; ++i)
                out << (i ? "," : "") << CsvValue(i < row.size() ? row[i] : "");
            out << "\n";
        }
        return;
    }
    if (output == TQueryOutput::qoJson) {
        for (const auto& row : table.Rows) {
            out << "{";
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& value = i < row.size() ? row[i] : std::string();
                out << (i ? "," : "") << JsonText(table.Columns[i]) << ":"
                    << (numeric(i) && IsJsonNumber(value) ? value : JsonText(value));
            }
            out << "}\n";
        }
        return;
    }
    std::vector<std::size_t> widths(n);
    for (std::size_t i = 0; i < n; ++i) widths[i] = table.Columns[i].size();
    for (const auto& row : table.Rows)
        for (std::size_t i = 0; i < n && i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    const auto line = [&](const std::vector<std::string>& values) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& v = i < values.size() ? values[i] : std::string();
            // The min keeps the unsigned subtraction from wrapping into a huge pad.
            const std::string pad(widths[i] - std::min(widths[i], v.size()), ' ');
            if (i) text += "  ";
            // Text in the last column gets no padding, so lines carry no filler at their end.
            text += numeric(i) ? pad + v : (i + 1 < n ? v + pad : v);
        }
        out << text << "\n";
    };
    line(table.Columns);
    for (const auto& row : table.Rows) line(row);
}

}  // namespace tallowmere
