// The gzip form (RFC 1952) of an HTTP request body, for a server that undoes Content-Encoding:
// gzip. zlib's deflate at a low level: a body is compressed once and may be sent several times.
#pragma once

#include <string_view>

#include "text/TLineBuffer.h"

namespace tallowmere {

// The fastest level: the body of an insert is compressed on the thread that sends it.
inline constexpr int GzipBodyLevel = 1;

// Replaces out with the gzip form of data; false (out then empty) when zlib fails.
bool GzipBody(std::string_view data, TLineBuffer& out, int level = GzipBodyLevel);

}  // namespace tallowmere
