// Column-wise buffers for binding many rows of text parameters at once (ODBC parameter arrays):
// per parameter one block of fixed-width slots and one length indicator per row.
#pragma once

#include <sql.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace tallowmere {

class TOdbcTextParameters {
public:
    // Room for rows rows of widths.size() parameters; parameter p holds at most widths[p] bytes.
    // Every value starts as NULL.
    void Reset(std::size_t rows, std::vector<std::size_t> widths);

    // Stores the value, cut to the parameter's width.
    void Set(std::size_t row, std::size_t param, std::string_view value);
    void SetNull(std::size_t row, std::size_t param);

    std::size_t Rows() const { return FRows; }
    std::size_t Params() const { return FWidths.size(); }
    std::size_t Width(std::size_t param) const { return FWidths[param]; }
    // The slot and the indicator of a row, for binding; a slot is Width + 1 bytes.
    SQLCHAR* Data(std::size_t param, std::size_t row);
    SQLLEN* Indicator(std::size_t param, std::size_t row);

private:
    std::size_t FRows = 0;
    std::vector<std::size_t> FWidths;
    std::vector<std::vector<SQLCHAR>> FData;
    std::vector<std::vector<SQLLEN>> FIndicators;
};

}  // namespace tallowmere
