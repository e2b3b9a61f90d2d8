// The connection string as an ODBC driver reads it. The configuration keeps an item whose value
// holds ";" as a quoted item ("PWD=a;b", inner quotes as \"), which no driver understands; ODBC's
// own form for such a value is a braced one (PWD={a;b}, a "}" inside doubled).
#pragma once

#include <string>

namespace tallowmere {

// Held with every quoted item in ODBC's braced form; everything else as it stands.
std::string DriverConnectionString(const std::string& Held);

}  // namespace tallowmere
