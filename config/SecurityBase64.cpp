// Base64 for the stored connection string: OpenSSL encodes; the decoder is our own because it
// must accept and refuse exactly what the configuration file has always been read with.
#include "config/SecurityBase64.h"

#include <openssl/evp.h>

namespace tallowmere {

namespace {

int DataValue(char C) {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
}

class TGroupDecoder {
  public:
    void Add(int Value) {
        FBits = (FBits << 6) | static_cast<std::uint32_t>(Value);
        if (++FCount == 4) {
            Emit(3);
            FCount = 0;
            FBits = 0;
        }
    }
    // The last, partial group: two or three data characters give one or two bytes.
    bool Finish() {
        if (FCount == 1) return false;
        if (FCount > 1) {
            FBits <<= 6 * (4 - FCount);
            Emit(FCount - 1);
        }
        return true;
    }
    std::vector<std::uint8_t> Bytes;

  private:
    void Emit(int N) {
        for (int I = 0; I < N; ++I)
            Bytes.push_back(static_cast<std::uint8_t>(FBits >> (16 - 8 * I)));
    }
    std::uint32_t FBits = 0;
    int FCount = 0;
};

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> Bytes) {
    if (Bytes.empty()) return std::string();
    std::string Text(4 * ((Bytes.size() + 2) / 3) + 1, '\0');
    const int N = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Text.data()), Bytes.data(),
                                  static_cast<int>(Bytes.size()));
    Text.resize(static_cast<std::size_t>(N));
    return Text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view Text) {
    TGroupDecoder Decoder;
    bool AfterBlank = false;  // a blank or tab was seen since the last line break
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C == '=') break;
        if (const int Value = DataValue(C); Value >= 0) {
            if (AfterBlank) return std::nullopt;
            Decoder.Add(Value);
        } else if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') {
            ++I;
            AfterBlank = false;
        } else if (C == ' ' || C == '\t') {
            AfterBlank = true;
        } else {
            return std::nullopt;
        }
    }
    if (!Decoder.Finish()) return std::nullopt;
    return std::move(Decoder.Bytes);
}

}  // namespace tallowmere
