// Text rules shared by the configuration file and the connection string: trimming of control
// characters and blanks, and name comparison that folds only the ASCII letters.
#pragma once

#include <string>
#include <string_view>

namespace tallowmere {

// Removes every byte from 0x00 to 0x20 at both ends.
std::string Trim(std::string_view Text);
// Upper-cases a-z only; every other byte stays as it is (UTF-8 sequences pass unchanged).
std::string UpperCaseAscii(std::string_view Text);
std::string LowerCaseAscii(std::string_view Text);
bool SameTextAscii(std::string_view A, std::string_view B);
// Orders like SameTextAscii compares: by the ASCII-upper-cased bytes.
int CompareTextAscii(std::string_view A, std::string_view B);
// Removes blanks and tabs at both ends, and a CR at the end (a line of a file written on Windows).
std::string_view TrimBlanks(std::string_view Text);
// Text in double quotes, as messages name a value.
std::string Quoted(std::string_view Text);
// The first MaxChars characters of a UTF-8 text, never cutting a character in two.
std::string LeftChars(std::string_view Text, std::size_t MaxChars);

}  // namespace tallowmere
