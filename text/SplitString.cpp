// Quote-aware splitting, as connection strings and address texts are read.
#include "text/SplitString.h"

#include "text/TextRules.h"

namespace tallowmere {

namespace {

// A backslash directly before a double quote is dropped, repeatedly, so that \" and \\" both end
// up as a plain quote.
std::string RemoveQuoteEscapes(std::string Item) {
    // Each erase is followed by a new search from the start, because dropping one backslash can
    // leave an earlier one directly before the quote. Each pass shortens the text by one
    // character, so the loop ends.
    for (std::size_t Pos = Item.find("\\\""); Pos != std::string::npos; Pos = Item.find("\\\"")) {
        Item.erase(Pos, 1);
    }
    return Item;
}

// The enclosing quotes go first, then the escapes inside. An item that did not begin with a quote
// keeps its backslashes.
std::string ItemOf(std::string_view Text, bool Quoted) {
    std::string Item = UnquoteItem(Text);
    return Quoted ? RemoveQuoteEscapes(std::move(Item)) : Item;
}

// Splits at the first '=', so Name="a=b" becomes Name=a=b. A text without '=' or with nothing
// before it is returned as it is.
std::string UnquoteValue(const std::string& Item) {
    const std::size_t Eq = Item.find('=');
    if (Eq == std::string::npos || Eq == 0) return Item;
    return Item.substr(0, Eq) + "=" + UnquoteItem(std::string_view(Item).substr(Eq + 1));
}

}  // namespace

// The scan starts at 1 because position 0 is the opening quote. For "a;b";c and the separator ; it
// passes the inner semicolon and returns 5, the index of the separator after the closing quote.
std::size_t QuotedItemEnd(std::string_view Rest, std::string_view Separator) {
    for (std::size_t I = 1; I < Rest.size(); ++I) {
        if (Rest[I] == '\\' && I + 1 < Rest.size() && Rest[I + 1] == '"') {
            ++I;
            continue;
        }
        if (Rest[I] == '"' && Rest.substr(I + 1).starts_with(Separator)) return I + 1;
    }
    return std::string_view::npos;
}

std::string UnquoteItem(std::string_view Item) {
    if (Item.size() >= 2 && Item.front() == '"' && Item.back() == '"') {
        return Trim(Item.substr(1, Item.size() - 2));
    }
    return Trim(Item);
}

std::vector<std::string> SplitString(std::string_view Text, std::string_view Separator,
                                     bool KeepEmpty) {
    std::vector<std::string> List;
    std::string_view Rest = Text;
    // An empty separator would match at once and remove nothing, so the loop would never end; the
    // whole text is then one item.
    if (!Separator.empty()) {
        for (;;) {
            const bool Quoted = Rest.starts_with('"');
            const std::size_t End = Quoted ? QuotedItemEnd(Rest, Separator) : Rest.find(Separator);
            // A quoted item with no closing quote before a separator also ends the loop, and all
            // that is left becomes the last item, separators included.
            if (End == std::string_view::npos) break;
            std::string Item = ItemOf(Rest.substr(0, End), Quoted);
            if (!Item.empty() || KeepEmpty) List.push_back(std::move(Item));
            Rest.remove_prefix(End + Separator.size());
        }
    }
    // Trimmed before unquoting, so that blanks after the closing quote do not hide it. After a
    // trailing separator this item is empty.
    const std::string Last = Trim(Rest);
    std::string Item = ItemOf(Last, Rest.starts_with('"'));
    if (!Item.empty() || KeepEmpty) List.push_back(std::move(Item));
    for (std::string& Each : List) Each = UnquoteValue(Each);
    return List;
}

}  // namespace tallowmere
