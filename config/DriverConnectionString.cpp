#include "config/DriverConnectionString.h"

#include <string_view>

#include "text/SplitString.h"

namespace tallowmere {

namespace {

// "name=value" with the value braced; an item without "=" stays as it is.
std::string Braced(const std::string& Item) {
    const std::size_t Eq = Item.find('=');
    if (Eq == std::string::npos) return Item;
    std::string Text = Item.substr(0, Eq) + "={";
    for (const char C : std::string_view(Item).substr(Eq + 1)) {
        if (C == '}') Text += '}';
        Text += C;
    }
    return Text + "}";
}

}  // namespace

std::string DriverConnectionString(const std::string& Held) {
    std::string Text;
    std::string_view Rest = Held;
    while (!Rest.empty()) {
        const std::size_t Blanks = Rest.find_first_not_of(' ');
        if (Blanks == std::string_view::npos) {
            Text += Rest;
            break;
        }
        const std::string_view Item = Rest.substr(Blanks);
        // A quoted item runs to its closing quote before a ";", or, the last one, to the end.
        const std::size_t End = Item.starts_with('"') ? QuotedItemEnd(Item, ";") : 0;
        const std::string_view Last = Item.substr(0, Item.find_last_not_of(' ') + 1);
        if (Item.starts_with('"') && (End != std::string_view::npos || Last.ends_with('"'))) {
            const std::size_t Length = End == std::string_view::npos ? Item.size() : End;
            Text += Rest.substr(0, Blanks);
            const std::vector<std::string> Parts = SplitString(Item.substr(0, Length), ";", true);
            Text += Braced(Parts.empty() ? std::string() : Parts.front());
            Rest = Item.substr(Length);
        } else {
            const std::size_t Semicolon = Rest.find(';');
            Text += Rest.substr(0, Semicolon);
            Rest =
                Semicolon == std::string_view::npos ? std::string_view() : Rest.substr(Semicolon);
        }
        if (Rest.starts_with(';')) {
            Text += ';';
            Rest.remove_prefix(1);
        }
    }
    return Text;
}

}  // namespace tallowmere
