/*
 * Computes the sizes and column names of a template and defines the standard templates that the
 * generator sends. The order of the scope and field lists is the order of bytes in a record and of
 * columns in a row, scopes first. Each standard template is built on the first call and then
 * shared by reference.
 */
#include "tools/loadgen/TV9TemplateDef.h"

#include "tools/loadgen/V9Vocabulary.h"

namespace tallowmere::loadgen {

// Sums the data bytes of one record without flowset header or padding; the IPv4 template below
// gives 53. Lengths are added as they stand, so the result holds only for fixed-length fields.
std::size_t TV9TemplateDef::RecordSize() const {
    std::size_t n = 0;
    for (const auto& f : Scopes) n += f.Length;
    for (const auto& f : Fields) n += f.Length;
    return n;
}

// The record starts with the id and a field count, or for options with the id and two lengths,
// hence 4 or 6 bytes; each entry adds 4. The 18 IPv4 fields make 4 + 72 = 76.
std::size_t TV9TemplateDef::DefinitionSize() const {
    return (Options ? 6 : 4) + 4 * (Scopes.size() + Fields.size());
}

// A field type without a name still gets an empty column, so that names and values stay aligned.
TTextRow TV9TemplateDef::HeaderNames() const {
    TTextRow names;
    for (const auto& f : Scopes) names.push_back(V9ScopeName(f.Type));
    for (const auto& f : Fields) {
        const TV9TypeInfo* info = FindV9Type(f.Type);
        names.emplace_back(info ? info->Name : "");
    }
    return names;
}

const TV9TemplateDef& V9Ipv4Template() {
    // The eighteen fields a router's IPv4 flow cache commonly exports, the byte counter 64-bit.
    static const TV9TemplateDef def{v9Ipv4TemplateId,
                                    false,
                                    {},
                                    {{8, 4},
                                     {12, 4},
                                     {15, 4},
                                     {10, 2},
                                     {14, 2},
                                     {2, 4},
                                     {1, 8},
                                     {22, 4},
                                     {21, 4},
                                     {7, 2},
                                     {11, 2},
                                     {6, 1},
                                     {4, 1},
                                     {5, 1},
                                     {16, 4},
                                     {17, 4},
                                     {9, 1},
                                     {13, 1}}};
    return def;
}

const TV9TemplateDef& V9Ipv6Template() {
    // Each pair is a field type and its length in bytes. The 24 fields add up to a record of 118
    // bytes, so padding is needed unless the number of records is even.
    static const TV9TemplateDef def{
        v9Ipv6TemplateId, false, {}, {{27, 16}, {28, 16}, {62, 16}, {31, 3}, {29, 1}, {30, 1},
                                      {60, 1},  {61, 1},  {56, 6},  {57, 6}, {1, 4},  {2, 4},
                                      {3, 4},   {7, 2},   {11, 2},  {4, 1},  {32, 2}, {22, 4},
                                      {21, 4},  {58, 2},  {82, 16}, {52, 1}, {89, 1}, {10, 4}}};
    return def;
}

const TV9TemplateDef& V9OptionsTemplate() {
    // One 4-byte scope of type 1, then the sampling and timeout fields: 13 bytes a record, and 26
    // for the definition.
    static const TV9TemplateDef def{
        v9OptionsTemplateId, true, {{1, 4}}, {{34, 4}, {35, 1}, {36, 2}, {37, 2}}};
    return def;
}

}  // namespace tallowmere::loadgen
