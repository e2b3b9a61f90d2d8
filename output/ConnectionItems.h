// The items of a connection string ("Name=value;Name=value"), as the destinations read them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tallowmere {

// The items, split at ";" (a quoted item keeps its ";").
std::vector<std::string> ConnectionItems(const std::string& connectionString);
// The value of the first item called one of names (upper case; the item's name is compared in
// upper case, blanks around it left out), without ODBC's braces; "" when there is none.
std::string ItemValue(const std::vector<std::string>& items,
                      std::initializer_list<const char*> names);
// The value without the ODBC braces around it, when it has them.
std::string WithoutBraces(const std::string& value);
// The Driver item's value in upper case; "" when there is none.
std::string ConnectionDriver(const std::string& connectionString);

}  // namespace tallowmere
