#include "logging/TUtf16Encoder.h"

#include <cerrno>

namespace tallowmere {

namespace {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

void AppendReplacementCharacter(std::string& out) {
    out.push_back(static_cast<char>(0xFD));
    out.push_back(static_cast<char>(0xFF));
}

// Used only if the C library offers no converter: ASCII passes, everything else is replaced.
std::string EncodeAsciiOnly(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            out.push_back('\0');
        } else {
            AppendReplacementCharacter(out);
        }
    }
    return out;
}

}  // namespace

TUtf16Encoder::TUtf16Encoder() : FConverter(iconv_open("UTF-16LE", "UTF-8")) {}

TUtf16Encoder::~TUtf16Encoder() {
    if (FConverter != NoConverter) iconv_close(FConverter);
}

std::string TUtf16Encoder::Encode(const std::string& text) {
    if (FConverter == NoConverter) return EncodeAsciiOnly(text);
    std::string out(text.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t used = 0;
    iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        const size_t result = iconv(FConverter, &in, &inLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // EILSEQ or EINVAL (a sequence cut off at the end): skip one byte.
            if (out.size() - used < 2) out.resize(out.size() * 2);
            out[used++] = static_cast<char>(0xFD);
            out[used++] = static_cast<char>(0xFF);
            ++in;
            --inLeft;
            iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    out.resize(used);
    return out;
}

}  // namespace tallowmere
