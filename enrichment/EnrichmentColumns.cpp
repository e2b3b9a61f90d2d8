#include "enrichment/EnrichmentColumns.h"

#include <algorithm>
#include <string>

namespace tallowmere {

using enum TFieldKind;

const std::array<TEnrichmentColumnInfo, ecColumnCount> EnrichmentColumns = {{
    {"ExporterName", 32, fkName, 0},    {"InIfName", 32, fkName, 0},
    {"InIfDescr", 64, fkName, 0},       {"InIfSpeed", 10, fkDecimal, 4},
    {"OutIfName", 32, fkName, 0},       {"OutIfDescr", 64, fkName, 0},
    {"OutIfSpeed", 10, fkDecimal, 4},   {"SrcNetName", 32, fkName, 0},
    {"SrcNetRole", 16, fkName, 0},      {"SrcNetSite", 16, fkName, 0},
    {"SrcNetRegion", 16, fkName, 0},    {"SrcNetTenant", 16, fkName, 0},
    {"SrcNetAS", 10, fkDecimal, 4},     {"DstNetName", 32, fkName, 0},
    {"DstNetRole", 16, fkName, 0},      {"DstNetSite", 16, fkName, 0},
    {"DstNetRegion", 16, fkName, 0},    {"DstNetTenant", 16, fkName, 0},
    {"DstNetAS", 10, fkDecimal, 4},     {"SrcCountry", 2, fkName, 0},
    {"DstCountry", 2, fkName, 0},       {"SrcAS", 10, fkDecimal, 4},
    {"DstAS", 10, fkDecimal, 4},        {"SrcASOrg", 32, fkName, 0},
    {"DstASOrg", 32, fkName, 0},        {"SrcASPath", 64, fkNumberList, 4},
    {"DstASPath", 64, fkNumberList, 4}, {"NextHop", 39, fkText, 0},
    {"SrcPrefixLen", 3, fkDecimal, 1},  {"DstPrefixLen", 3, fkDecimal, 1},
}};

namespace {

struct TInputName {
    TEnrichmentInput Input;
    std::string_view Name;
};

// V1-V8 layouts, V9 and IPFIX (their type names), sFlow flow samples.
constexpr std::array<TInputName, 11> InputNames = {{
    {eiSrcAddress, "SrcAddress"},
    {eiSrcAddress, "IPV4_SRC_ADDR"},
    {eiSrcAddress, "IPV6_SRC_ADDR"},
    {eiDstAddress, "DstAddress"},
    {eiDstAddress, "IPV4_DST_ADDR"},
    {eiDstAddress, "IPV6_DST_ADDR"},
    {eiInInterface, "InputSnmpIf"},
    {eiInInterface, "INPUT_SNMP"},
    {eiOutInterface, "OutputSnmpIf"},
    {eiOutInterface, "OUTPUT_SNMP"},
    {eiExporter, "AGENT_ADDRESS"},
}};

// Names come from the operator's files, the SNMP agents and the databases, and paths from the
// routers, so they may be longer than their width: a table column keeps this much of them
// (SNMP's DisplayString holds at most 255). Country codes are two letters.
constexpr int TableNameWidth = 255;
constexpr int TablePathWidth = 2047;

int TableWidthOf(const TEnrichmentColumnInfo& column) {
    if (column.Kind == fkNumberList) return TablePathWidth;
    if (column.Kind == fkName && column.Width > 2) return TableNameWidth;
    return 0;
}

}  // namespace

bool TEnrichmentInputs::Any() const {
    for (int input = 0; input < eiExporter; ++input)
        if (Fields[static_cast<std::size_t>(input)][0] != None) return true;
    return false;
}

TEnrichmentInputs EnrichmentInputsOf(const THeaderList& headers) {
    TEnrichmentInputs inputs;
    for (auto& fields : inputs.Fields) fields = {TEnrichmentInputs::None, TEnrichmentInputs::None};
    for (const TInputName& name : InputNames) {
        const auto found = std::find_if(headers.begin(), headers.end(),
                                        [&](const THeaderField& f) { return f.Name == name.Name; });
        if (found == headers.end()) continue;
        auto& fields = inputs.Fields[name.Input];
        const int at = static_cast<int>(found - headers.begin());
        if (fields[0] == TEnrichmentInputs::None) {
            fields[0] = at;
        } else if (fields[1] == TEnrichmentInputs::None) {
            fields[1] = at;
        }
    }
    return inputs;
}

THeaderList EnrichmentFieldsFor(const THeaderList& headers) {
    THeaderList fields;
    fields.reserve(EnrichmentColumns.size());
    for (const TEnrichmentColumnInfo& column : EnrichmentColumns) {
        THeaderField field;
        field.Name = std::string(column.Name);
        if (std::any_of(headers.begin(), headers.end(),
                        [&](const THeaderField& f) { return f.Name == field.Name; }))
            field.Name = "Enriched" + field.Name;
        field.Width = column.Width;
        field.Kind = column.Kind;
        field.Bytes = column.Bytes;
        field.TableWidth = TableWidthOf(column);
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace tallowmere
