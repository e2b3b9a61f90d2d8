// Masking of the connection-string password in the settings window.
#include "config/Masking.h"

#include <algorithm>
#include <vector>

#include "text/SplitString.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr std::size_t MaxMaskLength = 30;

struct TItem {
    std::string Name;   // before the first "=", empty when there is none
    std::string Value;  // after the first "="
};

TItem ItemParts(const std::string& Item) {
    const std::size_t Eq = Item.find('=');
    if (Eq == std::string::npos) return {std::string(), std::string()};
    return {Item.substr(0, Eq), Item.substr(Eq + 1)};
}

bool IsPasswordItem(const std::string& Item) {
    return Item.find('=') != std::string::npos && IsPasswordItemName(ItemParts(Item).Name);
}

bool IsMaskOnly(const std::string& Value) {
    return Value.size() <= MaxMaskLength &&
           std::all_of(Value.begin(), Value.end(), [](char C) { return C == '*'; });
}

std::string Join(const std::vector<std::string>& Items) {
    std::string Text;
    for (std::size_t I = 0; I < Items.size(); ++I) {
        if (I > 0) Text += "; ";
        Text += Items[I];
    }
    return Text;
}

// Removes the password items (visiting from the last) and gives the first one's value, trimmed.
std::string TakePasswords(std::vector<std::string>& Items) {
    std::string Remembered;
    for (std::size_t I = Items.size(); I-- > 0;) {
        if (!IsPasswordItem(Items[I])) continue;
        Remembered = Trim(ItemParts(Items[I]).Value);
        Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(I));
    }
    return Remembered;
}

// A password holding ";" is written as a quoted item (inner quotes as backslash-quote), which is
// how the split reads it back whole. Other passwords, double quotes included, are read whole as
// they are; quoting them would only lose a backslash that stands before a quote. The split sees
// an item as quoted only when the quote comes right after the separator, so no blank goes before
// it.
bool NeedsQuoting(const std::string& Password) {
    return Password.find(';') != std::string::npos;
}

std::string HeldWithPassword(const std::string& Text, const std::string& Password) {
    if (!NeedsQuoting(Password)) return (Text.empty() ? Text : Text + "; ") + "PWD=" + Password;
    std::string Escaped;
    for (char C : Password) {
        if (C == '"') Escaped += '\\';
        Escaped += C;
    }
    return (Text.empty() ? Text : Text + ";") + "\"PWD=" + Escaped + "\"";
}

std::string WithPrefix(const std::string& Text) {
    return Text.empty() ? Text : Text + "; ";
}

}  // namespace

bool IsPasswordItemName(const std::string& Name) {
    const std::string Upper = UpperCaseAscii(Trim(Name));
    return Upper == "PWD" || Upper == "PASSWORD";
}

std::string ExtractPassword(const std::string& ConnectionString) {
    for (const std::string& Item : SplitString(ConnectionString, ";", false)) {
        if (IsPasswordItem(Item)) return Trim(ItemParts(Item).Value);
    }
    return std::string();
}

std::string MaskConnectionString(const std::string& Held) {
    std::vector<std::string> Items = SplitString(Held, ";", true);
    const std::string Password = TakePasswords(Items);
    std::string Text = Join(Items);
    if (!Password.empty()) Text = WithPrefix(Text) + "PWD=" + PasswordMask;
    return Text;
}

TUnmaskedConnectionString UnmaskConnectionString(const std::string& Edited,
                                                 const std::string& Held) {
    std::vector<std::string> Items = SplitString(Edited, ";", false);
    std::string Remembered;
    for (std::size_t I = Items.size(); I-- > 0;) {
        if (!IsPasswordItem(Items[I])) continue;
        Remembered = Trim(ItemParts(Items[I]).Value);
        Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(I));
        if (Remembered.empty() || IsMaskOnly(Remembered)) Remembered = ExtractPassword(Held);
    }
    const std::string Text = Join(Items);
    if (Remembered.empty()) return {Text, Text};
    return {HeldWithPassword(Text, Remembered), WithPrefix(Text) + "PWD=" + PasswordMask};
}

}  // namespace tallowmere
