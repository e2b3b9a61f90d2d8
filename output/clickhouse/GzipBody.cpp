#include "output/clickhouse/GzipBody.h"

#include <zlib.h>

#include <limits>

namespace tallowmere {

namespace {

// zlib's window bits for the gzip wrapper: the largest window, plus 16.
constexpr int GzipWindowBits = 15 + 16;
constexpr int MemoryLevel = 8;

}  // namespace

bool GzipBody(std::string_view data, TLineBuffer& out, int level) {
    out.Clear();
    if (data.size() > std::numeric_limits<uInt>::max()) return false;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, GzipWindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    // The bound (plus the gzip header and trailer) lets one call finish the stream.
    const std::size_t room = deflateBound(&stream, static_cast<uLong>(data.size())) + 32;
    char* target = out.Reserve(room);
    // zlib's interface takes a non-const input pointer; it does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(target);
    stream.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t written = room - stream.avail_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
    out.Commit(written);
    return true;
}

}  // namespace tallowmere
