// Base64 (RFC 4648) for the stored connection string: a one-line encoder and a decoder that
// validates its input by the rules the configuration file has always been read with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

// One line, "=" filling the last group, no line breaks.
std::string EncodeBase64(std::span<const std::uint8_t> Bytes);

// Nothing when Text is not valid: data characters A-Z a-z 0-9 + /; "=" ends the text; CR LF is
// skipped; blanks and tabs are skipped, but a data character after one on the same line is
// invalid; any other character (a lone CR included) is invalid; a last group of one data
// character is invalid. The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view Text);

}  // namespace tallowmere
