// libFuzzer target: the template state file's reader, on the bytes as given and on the same
// bytes sealed with a matching checksum (so that the entries, not only the checksum, are read).
// What it accepts must read back the same after being written again.
#include <cstring>
#include <vector>

#include "decoding/templates/TemplateState.h"

using namespace tallowmere;

namespace {

void Check(std::span<const std::uint8_t> bytes) {
    const TTemplateStateRead read = DecodeTemplateState(bytes);
    if (!read.Ok) return;
    const std::string again = EncodeTemplateState(read.Templates, read.Written);
    if (again.size() != bytes.size() || std::memcmp(again.data(), bytes.data(), bytes.size()) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check({data, size});
    std::vector<std::uint8_t> sealed(data, data + size);
    const std::uint32_t crc = Crc32(sealed);
    for (int shift = 24; shift >= 0; shift -= 8)
        sealed.push_back(static_cast<std::uint8_t>((crc >> shift) & 0xFF));
    Check(sealed);
    return 0;
}
