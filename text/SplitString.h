// Quote-aware splitting of a text at a separator, used for connection strings (";") and for
// address texts ("." and ":").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

// Removes one pair of enclosing double quotes (when the item is at least 2 characters long and
// both begins and ends with one) and trims the rest; otherwise only trims.
std::string UnquoteItem(std::string_view Item);

// Where a quoted item at the start of Rest ends: the position after the first double quote (from
// the second character on) that is directly followed by Separator, stepping over backslash-quote
// pairs; npos when there is none.
std::size_t QuotedItemEnd(std::string_view Rest, std::string_view Separator);

// Splits Text at Separator. An item that begins with a double quote runs to the first double
// quote (from the second character on) that is directly followed by Separator; a backslash-quote
// pair inside it is stepped over and becomes a plain quote. Every item is unquoted and trimmed;
// in an item of the form name=value, the value is unquoted as well. Empty items are kept only
// when KeepEmpty is true.
std::vector<std::string> SplitString(std::string_view Text, std::string_view Separator,
                                     bool KeepEmpty);

}  // namespace tallowmere
