// The installation's cipher key for the stored connection string: 16 bytes of AES-128 key and
// 16 bytes of CBC initialisation vector, kept in the file "NetFlow.key" beside "NetFlow.ini".
// The file is made from the system's random source the first time a configuration is saved;
// no key is built into the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tallowmere {

struct TCipherKey {
    std::array<std::uint8_t, 16> Key{};
    std::array<std::uint8_t, 16> IV{};

    TCipherKey() = default;
    TCipherKey(const TCipherKey&) = default;
    TCipherKey& operator=(const TCipherKey&) = default;
    ~TCipherKey();  // wipes the bytes
};

inline constexpr const char* KeyFileBaseName = "NetFlow.key";
inline constexpr std::size_t KeyFileSize = 32;

// "NetFlow.key" in the folder of the given configuration file name.
std::string KeyFileNameFor(const std::string& IniFileName);

// Reads a key file; nothing when it is missing, unreadable or not exactly 32 bytes long.
std::optional<TCipherKey> LoadKeyFile(const std::string& FileName);

// Reads the key file, or creates it with 32 random bytes and owner-only permissions when it
// does not exist. A key file that exists but cannot be read, or holds the wrong number of bytes,
// is never replaced: the configuration written with it would become unreadable. Throws
// ECipherError (Security.h) when no key can be had.
TCipherKey LoadOrCreateKeyFile(const std::string& FileName);

}  // namespace tallowmere
