/*
 * Reads single values out of a connection string: ConnectionItems splits it, ItemValue searches
 * the items by name, and ConnectionDriver chains the two.
 */
#include "output/ConnectionItems.h"

#include "text/SplitString.h"
#include "text/TextRules.h"

namespace tallowmere {

std::vector<std::string> ConnectionItems(const std::string& connectionString) {
    return SplitString(connectionString, ";", false);
}

std::string ItemValue(const std::vector<std::string>& items,
                      std::initializer_list<const char*> names) {
    for (const std::string& item : items) {
        // Only the first "=" separates name from value, so a value may hold more of them.
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = UpperCaseAscii(Trim(item.substr(0, eq)));
        for (const char* wanted : names)
            if (name == wanted) return WithoutBraces(Trim(item.substr(eq + 1)));
    }
    return "";
}

std::string WithoutBraces(const std::string& value) {
    // The size is tested first because front() and back() are undefined on an empty string.
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
        return value.substr(1, value.size() - 2);
    return value;
}

std::string ConnectionDriver(const std::string& connectionString) {
    return UpperCaseAscii(ItemValue(ConnectionItems(connectionString), {"DRIVER"}));
}

}  // namespace tallowmere
