// AES-128-CBC with the cipher's own padding switched off: the plain text is extended with blanks
// to whole blocks, so the ciphertext is exactly as long, and the reader trims the blanks away.
#include "config/Security.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "config/SecurityBase64.h"

namespace tallowmere {

namespace {

constexpr std::size_t BlockSize = 16;
constexpr const char* BufferTooSmall = "Output buffer too small";

struct TCtxFree {
    void operator()(EVP_CIPHER_CTX* Ctx) const { EVP_CIPHER_CTX_free(Ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCtxFree>;

std::vector<std::uint8_t> RunCipher(const std::uint8_t* In, std::size_t Size, const TCipherKey& Key,
                                    bool Encrypt) {
    TCipherCtx Ctx(EVP_CIPHER_CTX_new());
    if (!Ctx ||
        EVP_CipherInit_ex(Ctx.get(), EVP_aes_128_cbc(), nullptr, Key.Key.data(), Key.IV.data(),
                          Encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(Ctx.get(), 0) != 1) {
        throw ECipherError("Cipher initialisation failed");
    }
    std::vector<std::uint8_t> Out(Size + BlockSize);
    int Len = 0;
    int FinalLen = 0;
    if (EVP_CipherUpdate(Ctx.get(), Out.data(), &Len, In, static_cast<int>(Size)) != 1 ||
        EVP_CipherFinal_ex(Ctx.get(), Out.data() + Len, &FinalLen) != 1) {
        throw ECipherError("Cipher operation failed");
    }
    Out.resize(static_cast<std::size_t>(Len) + static_cast<std::size_t>(FinalLen));
    return Out;
}

// Decrypting with another key gives random bytes, not an error. A connection string is text:
// valid UTF-8 without control characters other than tab and line breaks. Random blocks pass this
// with a chance of about one in five million per block.
bool IsText(const std::vector<std::uint8_t>& Bytes) {
    std::size_t I = 0;
    while (I < Bytes.size()) {
        const std::uint8_t B = Bytes[I];
        if (B < 0x80) {
            if ((B < 0x20 && B != '\t' && B != '\r' && B != '\n') || B == 0x7F) return false;
            ++I;
            continue;
        }
        const std::size_t Follow = (B & 0xE0) == 0xC0   ? 1
                                   : (B & 0xF0) == 0xE0 ? 2
                                   : (B & 0xF8) == 0xF0 ? 3
                                                        : 0;
        if (Follow == 0 || I + Follow >= Bytes.size()) return false;
        std::uint32_t Cp = B & (0x3F >> Follow);
        for (std::size_t K = 1; K <= Follow; ++K) {
            if ((Bytes[I + K] & 0xC0) != 0x80) return false;
            Cp = (Cp << 6) | (Bytes[I + K] & 0x3F);
        }
        static constexpr std::uint32_t MinForLength[] = {0, 0x80, 0x800, 0x10000};
        if (Cp < MinForLength[Follow] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
            return false;
        }
        if (Cp >= 0x80 && Cp < 0xA0) return false;  // C1 control characters
        I += Follow + 1;
    }
    return true;
}

}  // namespace

std::string TEncoder::EncryptStringAES128(const std::string& instr, const TCipherKey& Key) {
    if (instr.empty()) return std::string();
    std::string Padded = instr;
    Padded.append((BlockSize - Padded.size() % BlockSize) % BlockSize, ' ');
    if (Padded.size() > MaxCipherBytes) throw ECipherError(BufferTooSmall);
    const std::vector<std::uint8_t> Cipher =
        RunCipher(reinterpret_cast<const std::uint8_t*>(Padded.data()), Padded.size(), Key, true);
    return EncodeBase64(Cipher);
}

std::string TEncoder::DecryptStringAES128(const std::string& instr, const TCipherKey& Key) {
    const std::optional<std::vector<std::uint8_t>> Cipher = DecodeBase64(instr);
    if (!Cipher) return std::string();
    if (Cipher->size() > MaxCipherBytes) throw ECipherError(BufferTooSmall);
    if (Cipher->empty() || Cipher->size() % BlockSize != 0) return std::string();
    const std::vector<std::uint8_t> Plain = RunCipher(Cipher->data(), Cipher->size(), Key, false);
    if (!IsText(Plain)) return std::string();
    return std::string(Plain.begin(), Plain.end());
}

}  // namespace tallowmere
