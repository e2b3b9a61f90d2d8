#include "enrichment/TNetworkTable.h"

#include <charconv>

#include "decoding/LineBytes.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(TrimBlanks(line.substr(start, comma - start)));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

// Empty when the line is taken, else why not.
std::string ReadLine(std::string_view line, TPrefixTable::TBuilder& prefixes,
                     std::vector<TNetwork>& networks) {
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() > 7) return "more than 7 fields";
    TAddress prefix;
    int length = 0;
    if (!ParsePrefixText(fields[0], prefix, length))
        return Quoted(fields[0]) + " is not a prefix (ADDRESS/LENGTH, no host bits)";
    TNetwork network;
    std::string* texts[] = {&network.Name, &network.Role, &network.Site, &network.Region,
                            &network.Tenant};
    for (std::size_t i = 1; i < fields.size() && i <= 5; ++i) *texts[i - 1] = fields[i];
    if (fields.size() == 7 && !fields[6].empty()) {
        std::string_view as = fields[6];
        if (as.size() > 2 && (as[0] == 'A' || as[0] == 'a') && (as[1] == 'S' || as[1] == 's'))
            as.remove_prefix(2);
        const auto [end, ec] = std::from_chars(as.data(), as.data() + as.size(), network.AS);
        if (ec != std::errc() || end != as.data() + as.size())
            return Quoted(fields[6]) + " is not an AS number (0 to 4294967295)";
    }
    if (networks.size() > TPrefixTable::MaxValue) return "too many networks";
    prefixes.Add(prefix, length, static_cast<std::uint32_t>(networks.size()));
    networks.push_back(std::move(network));
    return {};
}

void MakeCsv(TNetworkTable& table) {
    using namespace linebytes;
    table.CsvStarts.reserve(table.Networks.size() + 1);
    for (const TNetwork& n : table.Networks) {
        table.CsvStarts.push_back(table.CsvText.size());
        for (const std::string* value : {&n.Name, &n.Role, &n.Site, &n.Region, &n.Tenant}) {
            const std::size_t at = table.CsvText.size();
            table.CsvText.resize(at + 2 * value->size() + 3);
            char* const start = table.CsvText.data() + at;
            char* end = PutCsvText(start, *value);
            *end++ = ',';
            table.CsvText.resize(at + static_cast<std::size_t>(end - start));
        }
        char number[16];
        char* end = std::to_chars(number, number + 15, n.AS).ptr;
        *end++ = ',';
        table.CsvText.append(number, end);
    }
    table.CsvStarts.push_back(table.CsvText.size());
    // Readable bytes past the last text, for copies 16 bytes at a time.
    table.CsvText.append(linebytes::VectorSlack, ' ');
    table.CsvText.shrink_to_fit();
}

}  // namespace

TNetworksRead ReadNetworks(std::string_view text) {
    TNetworksRead read;
    TPrefixTable::TBuilder prefixes;
    auto table = std::make_shared<TNetworkTable>();
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::string why = ReadLine(line, prefixes, table->Networks);
        if (!why.empty()) read.Refused.push_back("line " + std::to_string(number) + ": " + why);
    }
    table->Prefixes = prefixes.Build();
    MakeCsv(*table);
    read.Table = std::move(table);
    return read;
}

}  // namespace tallowmere
