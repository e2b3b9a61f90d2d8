// The quote-aware split used for connection strings and address texts.
#include <gtest/gtest.h>

#include "text/SplitString.h"

namespace tallowmere {
namespace {

using TList = std::vector<std::string>;

// One row of the table: Text is split at Separator, and Expected lists the items in order, already
// trimmed and unquoted.
struct TSplitCase {
    const char* Text;
    // Taken as a whole, not as a set of characters: "a::b" split at "::" gives a and b, with no
    // empty item between.
    const char* Separator;
    // Decides on empty items: "a;;b;" gives a, b without it and a, "", b, "" with it.
    bool KeepEmpty;
    TList Expected;
};

TEST(SplitString, Table) {
    const TSplitCase Cases[] = {
        {"a;b;c", ";", false, {"a", "b", "c"}},
        {" a ; b ;c ", ";", false, {"a", "b", "c"}},
        {"a;;b;", ";", false, {"a", "b"}},
        {"a;;b;", ";", true, {"a", "", "b", ""}},
        {"", ";", false, {}},
        {"", ";", true, {""}},
        {"\"x;y\";z", ";", false, {"x;y", "z"}},
        {"\"x;y\"", ";", false, {"x;y"}},
        {"\"PWD=a\\\"b;c\";next", ";", false, {"PWD=a\"b;c", "next"}},
        {"\"a\\\\\"b\";c", ";", false, {"a\"b", "c"}},
        {"\"open;rest", ";", false, {"\"open;rest"}},
        {"Pwd=\"secret\" ;Uid=u", ";", false, {"Pwd=secret", "Uid=u"}},
        {"=\"v\"", ";", false, {"=\"v\""}},
        {"10. 1 .2.3", ".", true, {"10", "1", "2", "3"}},
        {"2001:db8::1", ":", true, {"2001", "db8", "", "1"}},
        {"a::b", "::", false, {"a", "b"}},
    };
    for (const TSplitCase& Case : Cases) {
        // A mismatch prints the text and the loop goes on, so one run shows each failing row.
        EXPECT_EQ(SplitString(Case.Text, Case.Separator, Case.KeepEmpty), Case.Expected)
            << Case.Text;
    }
}

TEST(UnquoteItem, Table) {
    // Quotes come off only as a pair, so a lone quote stays; blanks inside the pair are trimmed
    // too.
    const std::pair<const char*, const char*> Cases[] = {
        {"\"a b\"", "a b"}, {"\" a \"", "a"}, {"\"", "\""},   {"\"\"", ""},
        {" x ", "x"},       {"\"x", "\"x"},   {"x\"", "x\""},
    };
    for (const auto& [Item, Expected] : Cases) EXPECT_EQ(UnquoteItem(Item), Expected) << Item;
}

}  // namespace
}  // namespace tallowmere
