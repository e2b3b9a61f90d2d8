#include "platform/OdbcDiagnostics.h"

#include <sqlext.h>

#include <array>

namespace tallowmere {

namespace {

// A failing call can pile up many records (one per parameter set of an array); the first few
// say what went wrong.
constexpr SQLSMALLINT MaxRecords = 8;

}  // namespace

std::string OdbcDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::string& fallback) {
    if (handle == SQL_NULL_HANDLE) return fallback;
    std::string text;
    for (SQLSMALLINT record = 1; record <= MaxRecords; ++record) {
        std::array<SQLCHAR, 6> state{};
        std::array<SQLCHAR, 1024> message{};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, record, state.data(), &nativeError, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!text.empty()) text += "; ";
        text += reinterpret_cast<const char*>(message.data());
        text += " (SQLSTATE ";
        text += reinterpret_cast<const char*>(state.data());
        text += ")";
    }
    return text.empty() ? fallback : text;
}

}  // namespace tallowmere
