// The text of what went wrong on an ODBC handle, made from the driver's diagnostic records.
#pragma once

#include <sql.h>

#include <string>

namespace tallowmere {

// All diagnostic records of the handle's last call, each as "message (SQLSTATE xxxxx)",
// joined by "; ". fallback when the handle holds none.
std::string OdbcDiagnostics(SQLSMALLINT type, SQLHANDLE handle,
                            const std::string& fallback = "ODBC call failed");

}  // namespace tallowmere
