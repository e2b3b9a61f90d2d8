#include "platform/OdbcTextParameters.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

namespace tallowmere {

void TOdbcTextParameters::Reset(std::size_t rows, std::vector<std::size_t> widths) {
    FRows = rows;
    FWidths = std::move(widths);
    FData.resize(FWidths.size());
    FIndicators.resize(FWidths.size());
    for (std::size_t p = 0; p < FWidths.size(); ++p) {
        FData[p].assign(rows * (FWidths[p] + 1), 0);
        FIndicators[p].assign(rows, SQL_NULL_DATA);
    }
}

void TOdbcTextParameters::Set(std::size_t row, std::size_t param, std::string_view value) {
    const std::size_t length = std::min(value.size(), FWidths[param]);
    SQLCHAR* slot = Data(param, row);
    if (length > 0) std::memcpy(slot, value.data(), length);
    slot[length] = 0;
    *Indicator(param, row) = static_cast<SQLLEN>(length);
}

void TOdbcTextParameters::SetNull(std::size_t row, std::size_t param) {
    *Indicator(param, row) = SQL_NULL_DATA;
}

SQLCHAR* TOdbcTextParameters::Data(std::size_t param, std::size_t row) {
    return FData[param].data() + row * (FWidths[param] + 1);
}

SQLLEN* TOdbcTextParameters::Indicator(std::size_t param, std::size_t row) {
    return FIndicators[param].data() + row;
}

}  // namespace tallowmere
