// Encryption of the stored connection string: AES-128-CBC without cipher padding (the text is
// extended with blanks to whole blocks), written as one line of base64. The cipher layer is the
// one place that reports failures by exception (ECipherError).
#pragma once

#include <stdexcept>
#include <string>

#include "config/SecurityKey.h"

namespace tallowmere {

class ECipherError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TEncoder {
  public:
    // The largest ciphertext, in bytes, either direction accepts.
    static constexpr std::size_t MaxCipherBytes = 4096;

    // The stored form of instr; the empty text for the empty text. Throws ECipherError
    // ("Output buffer too small") when instr, extended to whole blocks, exceeds 4096 bytes.
    static std::string EncryptStringAES128(const std::string& instr, const TCipherKey& Key);

    // The plain text of a stored form, still extended with the blanks added before encryption.
    // The empty text when instr is not valid base64, is not a whole number of blocks, or does
    // not decrypt to text (written with another key). Throws ECipherError ("Output buffer too
    // small") when the decoded bytes exceed 4096.
    static std::string DecryptStringAES128(const std::string& instr, const TCipherKey& Key);
};

}  // namespace tallowmere
