// The password of the connection string is never shown in the settings window: the edit box
// shows a fixed mask, and the real password, held only in the configuration, is merged back when
// the operator leaves the box.
#pragma once

#include <string>

namespace tallowmere {

inline constexpr const char* PasswordMask = "********";

struct TUnmaskedConnectionString {
    std::string Held;     // the new text to keep in the configuration
    std::string Display;  // the text to put back into the edit box
};

// An item is a password item when its name, trimmed and upper-cased, is PWD or PASSWORD.
bool IsPasswordItemName(const std::string& Name);
// The value of the first password item, trimmed; empty when there is none.
std::string ExtractPassword(const std::string& ConnectionString);
// The items joined with "; ", password items removed and, when the first had a value,
// "PWD=********" appended.
std::string MaskConnectionString(const std::string& Held);
// Merges an edited display text with the held one: a password item that is empty or only a mask
// (asterisks, at most 30) keeps the held password; the password ends up last, named PWD.
TUnmaskedConnectionString UnmaskConnectionString(const std::string& Edited,
                                                 const std::string& Held);

}  // namespace tallowmere
