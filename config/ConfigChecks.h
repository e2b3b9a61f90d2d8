// Which values of "NetFlow.ini" the collector takes, and why it refuses the others. A number out
// of its range or outside its list is never wrapped or guessed at: the refusal names the key and
// the value as the file writes them and the line they stand on, so that the operator finds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniSection.h"

namespace tallowmere {

struct TConfigRefusal {
    // What cannot be used: the whole file (no "Config" section, or a value of it), or one source.
    enum TScope : std::uint8_t { rsFile, rsSource };
    TScope Scope = rsFile;
    int Line = 0;      // of the key, or of the section's header; 0 for the file as a whole
    std::string Text;  // "PORT=99999 is not a port number from 1 to 65535"
};

// Reads the keys of one section, each through the rule of its kind; a missing or empty key reads
// as the default, a value outside the rule reads as the default too and leaves a refusal.
class TSectionReader {
  public:
    TSectionReader(const TIniSection& Section, TConfigRefusal::TScope Scope);

    // A number of the list 0 .. Names.size()-1; What names the list ("a destination type"),
    // Names its members ("files", "database") and Hint adds a word, for the refusal.
    int Choice(std::string_view Key, int Default, std::string_view What,
               const std::vector<std::string>& Names, std::string_view Hint = {});
    // A number from Min to Max; What says what it is, for the refusal.
    int Number(std::string_view Key, int Min, int Max, int Default, std::string_view What);
    // "1" or "0", "TRUE" or "FALSE" in any letter case.
    bool Flag(std::string_view Key, bool Default);
    // One of Words (any letter case), as its index.
    int Word(std::string_view Key, int Default, const std::vector<std::string>& Words);

    // The entry of the key, without adding it when it is missing.
    const TIniValue* Find(std::string_view Key) const;
    void Refuse(int Line, std::string Text);
    void Refuse(const TIniValue& Value, std::string_view Why);
    const std::vector<TConfigRefusal>& Refusals() const { return FRefusals; }

  private:
    const TIniSection& FSection;
    TConfigRefusal::TScope FScope;
    std::vector<TConfigRefusal> FRefusals;
};

// The first refusal of a "Source" section's values, or none: an address that is neither an IPv4
// or IPv6 address nor a host name, a missing port or one outside 1 to 65535, a transport or a
// protocol family the collector does not know, a transport the family is never sent over, an
// enabled flag that is neither 1 nor 0. A section whose address is blank is none of these: it is
// left out without a word.
std::optional<TConfigRefusal> CheckSourceSection(const TIniSection& Source);

// Why a source's address cannot be one (a clause starting with "is"), or empty when it is an IPv4
// or IPv6 address or a well-formed host name (net/Generics.h IsHostName).
std::string AddressProblem(std::string_view Address);

}  // namespace tallowmere
