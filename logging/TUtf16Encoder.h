// Converts the collector's byte strings (UTF-8) to UTF-16 little-endian without a byte order
// mark, for the log file.
#pragma once

#include <iconv.h>

#include <string>

namespace tallowmere {

class TUtf16Encoder {
  public:
    TUtf16Encoder();
    ~TUtf16Encoder();
    TUtf16Encoder(const TUtf16Encoder&) = delete;
    TUtf16Encoder& operator=(const TUtf16Encoder&) = delete;

    // A byte that is not part of a valid UTF-8 sequence becomes U+FFFD, so a stray byte in a
    // message (from the wire or a file) never stops the rest of the text from being written.
    std::string Encode(const std::string& text);

  private:
    iconv_t FConverter;
};

}  // namespace tallowmere
