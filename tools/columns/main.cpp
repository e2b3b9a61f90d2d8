// Writes docs/columns.md from the collector's own tables: the fixed record layouts of V1 to V8,
// the V9 and IPFIX field vocabularies, the sFlow fields and counter layouts and the syslog
// fields. The test suite runs it and fails when the page and the code differ; after a change of
// a table, run it again: tallowmere-columns > docs/columns.md
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "decoding/fixed/RecordLayouts.h"
#include "decoding/sflow/SFlowFields.h"
#include "decoding/syslog/TSyslogParser.h"
#include "decoding/templates/V9FieldTypes.h"

namespace tallowmere {
namespace {

// The last two cells of a documentation row. Both pointers refer to string literals in the maps
// below, so nothing here owns or frees memory.
struct TMeaning {
    const char* Meaning;
    const char* Unit;
};

// What each column of the fixed layouts holds. A layout column without a meaning here makes the
// tool fail, so that no column goes undocumented.
const std::map<std::string, TMeaning>& FixedMeanings() {
    // Built on the first call and kept until the program ends, so iterators from separate calls
    // belong to the same map and may be compared, as FixedTable does with find and end. The keys
    // must equal the layouts' column names byte for byte, blanks and odd spellings included. The
    // check runs one way: an entry no column uses goes unnoticed.
    static const std::map<std::string, TMeaning> meanings = {
        {"SrcAddress", {"source IPv4 address of the flow", "address"}},
        {"DstAddress", {"destination IPv4 address of the flow", "address"}},
        {"NextHop", {"IPv4 address of the next-hop router", "address"}},
        {"InputSnmpIf", {"SNMP index of the input interface", "index"}},
        {"OutputSnmpIf", {"SNMP index of the output interface", "index"}},
        {"NumOfPkts", {"packets of the flow (or of the aggregate)", "packets"}},
        {"NumOfBytes", {"layer-3 bytes of the flow (or of the aggregate)", "bytes"}},
        {"NumOfFlows", {"flows in the aggregate", "flows"}},
        {"StartTime",
         {"time of the first packet (the exporter's uptime on its clock)", "UTC yyyymmddhhnnss"}},
        {"EndTime", {"time of the last packet", "UTC yyyymmddhhnnss"}},
        {"SrcPort", {"TCP or UDP source port (ICMP: 0)", "port"}},
        {"DstPort", {"TCP or UDP destination port (ICMP: type and code)", "port"}},
        {"TcpFlags", {"TCP flags of the flow, ORed", "bit set, decimal (see below)"}},
        {"Protocol", {"IP protocol number (6 TCP, 17 UDP, 1 ICMP)", "number"}},
        {"TypeOfService", {"IP type of service byte", "bit set, decimal"}},
        {"SrcAS", {"source autonomous system (origin or peer)", "AS number"}},
        {"DstAS", {"destination autonomous system (origin or peer)", "AS number"}},
        {"SrcMask", {"source address prefix length", "bits"}},
        {"DstMask", {"destination address prefix length", "bits"}},
        {"SrcPrefix", {"source prefix of the aggregate", "address"}},
        {"DstPrefix", {"destination prefix of the aggregate", "address"}},
        {"Flags",
         {"V1: the TCP flags of the flow, ORed; V7: flags telling which fields are "
          "invalid",
          "bit set, decimal"}},
        {"Bybapp Router", {"V7: IPv4 address of the router bypassed by the shortcut", "decimal"}},
        {"MarkedTOS",
         {"type of service of the packets that exceeded the contract", "bit set, decimal"}},
        {"ExtraPkts", {"packets that exceeded the contract", "packets"}},
        {"RouterSC", {"IPv4 address of the router doing the shortcut switching", "address"}},
    };
    return meanings;
}

// Serves the flow sample table as well as the counter sample table, so a column name that occurs
// in both gets the same meaning and unit. The counters of the individual counter records are not
// looked up here.
const std::map<std::string, TMeaning>& SFlowMeanings() {
    static const std::map<std::string, TMeaning> meanings = {
        {"AGENT_ADDRESS", {"the agent's address of the datagram", "IPv4 or IPv6 address"}},
        {"SUB_AGENT_ID",
         {"the sub-agent of the datagram (also the sender id of the stream)", "id"}},
        {"DATAGRAM_SEQUENCE", {"the datagram's sequence number", "number"}},
        {"AGENT_UPTIME", {"the agent's uptime when it sent the datagram", "milliseconds"}},
        {"SAMPLE_SEQUENCE", {"the sample's sequence number", "number"}},
        {"SOURCE_ID_TYPE", {"type of the data source (0 ifIndex, 1 VLAN, 2 entity)", "number"}},
        {"SOURCE_ID_INDEX", {"index of the data source", "number"}},
        {"SAMPLING_INTERVAL", {"one packet sampled in this many", "packets"}},
        {"SAMPLE_POOL", {"packets that could have been sampled", "packets"}},
        {"DROPS", {"samples dropped for lack of resources", "samples"}},
        {"INPUT_FORMAT", {"format of INPUT_SNMP (0 ifIndex)", "number"}},
        {"INPUT_SNMP", {"input interface", "index"}},
        {"OUTPUT_FORMAT", {"format of OUTPUT_SNMP (0 ifIndex, 1 discarded, 2 several)", "number"}},
        {"OUTPUT_SNMP", {"output interface", "index"}},
        {"HEADER_PROTOCOL", {"protocol of the sampled header (1 Ethernet)", "number"}},
        {"IN_BYTES", {"length of the sampled frame", "bytes"}},
        {"STRIPPED_BYTES", {"bytes stripped from the frame before sampling", "bytes"}},
        {"HEADER_LENGTH", {"bytes of the frame's header in the sample", "bytes"}},
        {"IN_PKTS",
         {"packets the sample stands for (always 1; scale by SAMPLING_INTERVAL)", "packets"}},
        {"IN_SRC_MAC", {"source MAC address of the frame", "MAC"}},
        {"IN_DST_MAC", {"destination MAC address of the frame", "MAC"}},
        {"dot1qVlanId", {"VLAN of the outer 802.1Q tag", "VLAN id"}},
        {"dot1qCustomerVlanId", {"VLAN of the inner 802.1Q tag", "VLAN id"}},
        {"ethernetType", {"EtherType of the frame's payload", "number"}},
        {"IP_PROTOCOL_VERSION", {"4 or 6", "number"}},
        {"IPV4_SRC_ADDR", {"IPv4 source address", "address"}},
        {"IPV4_DST_ADDR", {"IPv4 destination address", "address"}},
        {"IPV6_SRC_ADDR", {"IPv6 source address", "address"}},
        {"IPV6_DST_ADDR", {"IPv6 destination address", "address"}},
        {"IPV6_FLOW_LABEL", {"IPv6 flow label", "hexadecimal"}},
        {"IP_LENGTH", {"IP total length of the sampled packet", "bytes"}},
        {"PROTOCOL", {"IP protocol number", "number"}},
        {"SRC_TOS", {"IPv4 type of service or IPv6 traffic class", "bit set"}},
        {"ipTTL", {"IPv4 time to live or IPv6 hop limit", "hops"}},
        {"L4_SRC_PORT", {"TCP or UDP source port", "port"}},
        {"L4_DST_PORT", {"TCP or UDP destination port", "port"}},
        {"TCP_FLAGS", {"TCP flags of the sampled packet", "bit set"}},
        {"ICMP_TYPE", {"ICMP type and code (type times 256 plus code)", "hexadecimal"}},
        {"icmpTypeCodeIPv6", {"ICMPv6 type and code (type times 256 plus code)", "hexadecimal"}},
        {"SRC_VLAN", {"extended switch record: incoming VLAN", "VLAN id"}},
        {"SRC_PRIORITY", {"extended switch record: incoming 802.1p priority", "number"}},
        {"DST_VLAN", {"extended switch record: outgoing VLAN", "VLAN id"}},
        {"DST_PRIORITY", {"extended switch record: outgoing 802.1p priority", "number"}},
        {"IPV4_NEXT_HOP", {"extended router record: IPv4 next hop", "address"}},
        {"IPV6_NEXT_HOP", {"extended router record: IPv6 next hop", "address"}},
        {"SRC_MASK", {"extended router record: source prefix length", "bits"}},
        {"DST_MASK", {"extended router record: destination prefix length", "bits"}},
        {"BGP_IPV4_NEXT_HOP", {"extended gateway record: BGP IPv4 next hop", "address"}},
        {"BGP_IPV6_NEXT_HOP", {"extended gateway record: BGP IPv6 next hop", "address"}},
        {"ROUTER_AS", {"extended gateway record: the router's own AS", "AS number"}},
        {"SRC_AS", {"extended gateway record: source AS", "AS number"}},
        {"SRC_PEER_AS", {"extended gateway record: AS of the source's peer", "AS number"}},
        {"DST_AS", {"extended gateway record: the AS path's last AS", "AS number"}},
        {"DST_AS_PATH", {"extended gateway record: the AS path (a set in braces)", "text"}},
        {"COMMUNITIES",
         {"extended gateway record: BGP communities (AS:value, blank between)", "text"}},
        {"LOCAL_PREF", {"extended gateway record: BGP local preference", "number"}},
    };
    return meanings;
}

// Looked up with the names from TSyslogParser::Headers(). A header added or renamed there needs
// its entry here as well, otherwise Syslog fails and no page is written.
const std::map<std::string, TMeaning>& SyslogMeanings() {
    static const std::map<std::string, TMeaning> meanings = {
        {"ReceivedTime", {"when the collector received the message", "UTC yyyymmddhhnnss.mmm"}},
        {"Sender", {"the address the message came from", "address"}},
        {"Facility",
         {"facility of the priority (0 kern ... 23 local7); empty without one", "number"}},
        {"Severity", {"severity of the priority (0 emerg ... 7 debug)", "number"}},
        {"Timestamp", {"the message's own timestamp, as written", "text"}},
        {"TimestampUTC",
         {"the timestamp as UTC, with the fraction the message gives", "UTC yyyymmddhhnnss[.f]"}},
        {"Hostname", {"the host name of the message", "text"}},
        {"AppName", {"application name (RFC 3164: the tag)", "text"}},
        {"ProcId", {"process id", "text"}},
        {"MsgId", {"RFC 5424 message id", "text"}},
        {"StructuredData", {"RFC 5424 structured data elements, as written", "text"}},
        {"Message", {"the message's text", "text"}},
    };
    return meanings;
}

// The switch has no default, so a compiler that warns of unhandled enumerators can point out a
// newly added one. At run time such a value would not stop the tool; it would appear in the page
// as "?". The texts returned here are the terms that the table in Presentations explains, so a
// change to one needs a change to the other.
const char* PresentationText(TV9Presentation p) {
    switch (p) {
        case TV9Presentation::vpText:
            return "text";
        case TV9Presentation::vpDecimal:
            return "decimal";
        case TV9Presentation::vpHex:
            return "hexadecimal";
        case TV9Presentation::vpIPv4:
            return "IPv4";
        case TV9Presentation::vpIPv6:
            return "IPv6";
        case TV9Presentation::vpTimestamp:
            return "time (uptime)";
        case TV9Presentation::vpMac:
            return "MAC";
        case TV9Presentation::vpEnum:
            return "decimal (named value)";
        case TV9Presentation::vpSeconds:
            return "time (seconds)";
        case TV9Presentation::vpMilliseconds:
            return "time (milliseconds)";
        case TV9Presentation::vpNtpTime:
            return "time (NTP)";
        case TV9Presentation::vpSysUpTime:
            return "time (system init)";
    }
    return "?";
}

// The counterpart of PresentationText for the fixed layouts, which have an enumeration of their
// own. Its texts are the same ones, so that the legend written by Presentations covers both kinds
// of table.
const char* FormatText(TColumnFormat f) {
    switch (f) {
        case TColumnFormat::cfDecimal:
            return "decimal";
        case TColumnFormat::cfIPv4:
            return "IPv4";
        case TColumnFormat::cfTimestamp:
            return "time (uptime)";
    }
    return "?";
}

// A size of 0 stands for a field without a usual length. Going through to_string also keeps the
// number a number: a uint8_t sent straight to a stream would be written as a character, 65 as "A".
std::string Size(std::uint8_t bytes) {
    return bytes == 0 ? std::string("varies") : std::to_string(bytes);
}

// Returns false whatever the text, so that a caller can report and give up in one return
// statement. The message goes to the error stream because standard output is reserved for the
// page.
bool Fail(const std::string& text) {
    std::cerr << "tallowmere-columns: " << text << '\n';
    return false;
}

// Writes one layout as a Markdown table and stops at the first column without a meaning. The rows
// written up to then stay in the stream, which does no harm because main discards the whole page
// on failure.
bool FixedTable(std::ostream& out, const TRecordLayout& layout) {
    out << "| Column | Bytes at | Width | Presentation | Meaning | Unit |\n"
        << "|---|---|---|---|---|---|\n";
    for (const TColumn& column : layout.Columns) {
        const auto meaning = FixedMeanings().find(column.Name);
        if (meaning == FixedMeanings().end())
            return Fail(std::string("the column ") + column.Name + " has no meaning");
        // The byte range is inclusive at both ends, hence the minus one: a column at offset 4 with
        // 4 bytes is shown as 4-7. The int{} conversions make sure that small integer types are
        // written as numbers rather than as characters.
        out << "| `" << column.Name << "` | " << int{column.Offset} << "-"
            << column.Offset + column.Bytes - 1 << " | " << int{column.Width} << " | "
            << FormatText(column.Format) << " | " << meaning->second.Meaning << " | "
            << meaning->second.Unit << " |\n";
    }
    // The blank line ends the Markdown table; without it, text that follows could be taken for
    // another row.
    out << '\n';
    return true;
}

// Indexed by aggregation number minus one, so the order matters: aggregation 1 is "AS" and 14 is
// "ToS, prefix and port". The loop in Fixed runs to 14, and its bound and this list have to change
// together, since a longer loop would read past the end.
const char* const V8Names[] = {"AS",
                               "protocol and port",
                               "source prefix",
                               "destination prefix",
                               "prefix matrix",
                               "destination only",
                               "source and destination",
                               "full flow",
                               "ToS and AS",
                               "ToS, protocol and port",
                               "ToS and source prefix",
                               "ToS and destination prefix",
                               "ToS and prefix matrix",
                               "ToS, prefix and port"};

// Returns false as soon as a table fails or an aggregation has no layout. The reason has been
// reported through Fail by then, so callers just pass the result on.
bool Fixed(std::ostream& out) {
    out << "## NetFlow V1, V5, V6 and V7\n\n"
        << "Stream `<source>_<engine id>_<version>_<time>`; V1 and V7 carry no engine id (0). "
           "Every column is a fixed place of the record; times are the exporter's uptime at the "
           "first and last packet, turned into UTC through the datagram header's clock.\n\n";
    // The number is used for the heading alone; the record size and the columns come from the
    // layout. Each pair must therefore match, since nothing would notice V5's layout under the
    // heading of V6.
    const struct {
        int Version;
        const TRecordLayout* Layout;
    } versions[] = {{1, &V1Record}, {5, &V5Record}, {6, &V6Record}, {7, &V7Record}};
    for (const auto& v : versions) {
        out << "### V" << v.Version << " (" << v.Layout->RecordSize << "-byte records)\n\n";
        if (!FixedTable(out, *v.Layout)) return false;
    }
    out << "## NetFlow V8 aggregations\n\n"
        << "Stream `<source>_<engine id>_8_<time>`; each aggregation is a stream of its own.\n\n";
    for (std::uint8_t a = 1; a <= 14; ++a) {
        const TRecordLayout* layout = V8AggregationLayout(a);
        // Checked before the layout is used for the heading and the table below. A gap in the
        // numbers 1 to 14 is treated as an error, not skipped.
        if (layout == nullptr) return Fail("V8 aggregation " + std::to_string(a) + " is missing");
        out << "### V8 aggregation " << int{a} << ": " << V8Names[a - 1] << " ("
            << layout->RecordSize << "-byte records)\n\n";
        if (!FixedTable(out, *layout)) return false;
    }
    return true;
}

// Fixed prose, not derived from the tables, so it needs editing by hand if a presentation changes.
// Its numbers: FIN 1, SYN 2, PSH 8 and ACK 16 add up to 27, which is 0x1B, and 24 is 0x18. The
// units in FixedMeanings that say "see below" lead the reader here, so this section has to come
// after the fixed layouts.
void TcpFlags(std::ostream& out) {
    out << "## TCP flags, type of service and masks: decimal in V1-V8, hexadecimal in V9\n\n"
        << "The fixed layouts write every number in decimal, the V9 vocabulary writes "
           "`TCP_FLAGS`, `TOS` and the masks as hexadecimal bytes. The same flags SYN, ACK, PSH "
           "and FIN (0x1B) are `27` in a V5 row's `TcpFlags` and `1B` in a V9 row's "
           "`TCP_FLAGS`; a /24 mask is `24` in V5's `SrcMask` and `18` in V9's `SRC_MASK`. "
           "Both are kept so, as the rows have always been written; a query that reads both "
           "converts one of them.\n\n";
}

// Shared by V9 and Ipfix, whose table headings must therefore keep the same five columns in the
// same order. The type number is passed in because the row itself is not asked for it.
void V9Row(std::ostream& out, unsigned type, const TV9FieldType& row) {
    // A row with an empty name is still listed, as "(none)". For a DefaultSize of 0 the two size
    // cells read "varies" and "by size", and CharSize is left out, as a fixed width would mean
    // nothing without a usual size.
    out << "| " << type << " | `" << (row.Name[0] != '\0' ? row.Name : "(none)") << "` | "
        << Size(row.DefaultSize) << " | "
        << (row.DefaultSize != 0 ? std::to_string(row.CharSize) : std::string("by size")) << " | "
        << PresentationText(row.Presentation) << " |\n";
}

void V9(std::ostream& out) {
    out << "## NetFlow V9\n\n"
        << "Stream `<source>_<template id>_9_<time>`: the columns are the template's fields, in "
           "its order, named by their type below; a type without a row is `FIELD_<type>` "
           "(decimal up to 8 bytes, hexadecimal beyond). Options data have their scopes' "
           "columns first: ";
    // The names are taken from V9ScopeName instead of being repeated in the text. The comma is
    // left out after scope 5, the last one, so the upper bound stands in two places of this loop.
    for (std::uint16_t scope = 1; scope <= 5; ++scope)
        out << '`' << V9ScopeName(scope) << '`' << (scope < 5 ? ", " : "");
    out << " (another scope type: `Scope: <type>`). The meaning of each type is the one its name "
           "has in Cisco's NetFlow "
           "V9 field list and IANA's IPFIX registry; the unit follows from it (`*_BYTES` bytes, "
           "`*_PKTS` packets, `*_SWITCHED` times). Width: the display width of fixed-width files "
           "for the usual size; a field of another size is as wide as its largest value.\n\n"
        << "| Type | Column | Usual bytes | Width | Presentation |\n|---|---|---|---|---|\n";
    // The array is indexed by type number and listed in full, unnamed rows included. The two
    // passes join up without a gap or an overlap as long as the array holds exactly types 0 to
    // 127.
    for (unsigned type = 0; type < V9FieldTypes.size(); ++type)
        V9Row(out, type, V9FieldTypes[type]);
    // From here on the types are sparse, so each possible number is looked up and those without a
    // row are passed over. The counter is wider than 16 bits on purpose: a uint16_t would wrap
    // from 0xFFFF to 0 and the loop would never end.
    for (unsigned type = 128; type <= 0xFFFF; ++type)
        if (const TV9FieldType* row = FindV9FieldType(static_cast<std::uint16_t>(type)))
            V9Row(out, type, *row);
    out << '\n';
}

void Ipfix(std::ostream& out) {
    out << "## IPFIX\n\n"
        << "Stream `<source>_<template id>_10_<time>`. IPFIX information elements are read with "
           "V9's rows above, except these, where IPFIX's own definition differs (its times and "
           "text elements); an enterprise element is `E<enterprise>_<id>`, written in "
           "hexadecimal, and a field of variable length is 64 characters wide.\n\n"
        << "| Type | Column | Usual bytes | Width | Presentation |\n|---|---|---|---|---|\n";
    // Goes through all 65536 type numbers, again with a counter wider than 16 bits so that the
    // loop can end. The rows come out in ascending order of type without any sorting.
    for (unsigned type = 0; type <= 0xFFFF; ++type) {
        const auto t = static_cast<std::uint16_t>(type);
        const TV9FieldType* ipfix = FindIpfixFieldType(t);
        const TV9FieldType* v9 = FindV9FieldType(t);
        // Tested before the comparison below, which reads through this pointer. A type that V9
        // alone knows is passed over here, as the V9 table has already listed it.
        if (ipfix == nullptr) continue;
        // Skips a type whose row would tell the reader nothing new. A difference in presentation,
        // name or usual size is enough to list it, and so is the lack of a V9 row. CharSize is not
        // compared, so a type that differs in display width alone is left out. The names are
        // compared as text through std::string; comparing the two pointers would test addresses
        // instead.
        if (v9 != nullptr && v9->Presentation == ipfix->Presentation &&
            std::string(v9->Name) == ipfix->Name && v9->DefaultSize == ipfix->DefaultSize)
            continue;
        V9Row(out, type, *ipfix);
    }
    out << '\n';
}

// Takes a pointer and a count, which lets the flow and the counter sample fields share it whatever
// the length of their arrays. Like FixedTable, it stops at the first column without a meaning and
// leaves a partial table in the stream.
bool SFlowTable(std::ostream& out, const TSFlowField* fields, std::size_t count) {
    out << "| Column | Width | Presentation | Meaning | Unit |\n|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < count; ++i) {
        const auto meaning = SFlowMeanings().find(fields[i].Name);
        if (meaning == SFlowMeanings().end())
            return Fail(std::string("the sFlow column ") + fields[i].Name + " has no meaning");
        out << "| `" << fields[i].Name << "` | " << int{fields[i].Width} << " | "
            << PresentationText(fields[i].Presentation) << " | " << meaning->second.Meaning << " | "
            << meaning->second.Unit << " |\n";
    }
    out << '\n';
    return true;
}

// Writes the two looked-up tables first, each of which can fail, and then the counter layouts,
// which cannot: they show just names and sizes from the layouts themselves.
bool SFlow(std::ostream& out) {
    out << "## sFlow version 5\n\n"
        << "### Flow samples\n\n"
        << "Stream `<source>_<sub-agent>_sflowflow_<time>`, one row per flow sample; columns of "
           "records the sample lacks are empty.\n\n";
    if (!SFlowTable(out, SFlowFlowFields.data(), SFlowFlowFields.size())) return false;
    out << "### Counter samples\n\n"
        << "Stream `<source>_<sub-agent>_sflowcounter<format>_<time>`, one row per counter "
           "record, first these columns, then the record's counters (decimal; a counter the "
           "agent does not keep is written as the agent sends it, all ones).\n\n";
    if (!SFlowTable(out, SFlowCounterSampleFields.data(), SFlowCounterSampleFields.size()))
        return false;
    // A layout added to this list appears in the page without any change here. Its counters need
    // no entry in SFlowMeanings, so a missing explanation is not reported for them.
    for (const TSFlowCounterLayout& layout : SFlowCounterLayouts()) {
        out << "#### Format " << layout.Format << ": " << layout.Name << "\n\n"
            << "| Column | Bytes on the wire |\n|---|---|\n";
        for (const TSFlowCounter& counter : layout.Counters)
            out << "| `" << counter.Name << "` | " << int{counter.Bytes} << " |\n";
        out << '\n';
    }
    return true;
}

// The rows follow the order of the parser's own header list, so the page shows the columns as the
// parser declares them. There is no presentation column, and the heading row has four cells to
// match.
bool Syslog(std::ostream& out) {
    out << "## Syslog\n\n"
        << "Stream `<source>_0_syslog_<time>`, one row per message (RFC 5424 or RFC 3164; a "
           "message of neither form is kept whole as `Message`).\n\n"
        << "| Column | Width | Meaning | Unit |\n|---|---|---|---|\n";
    for (const THeaderField& field : TSyslogParser::Headers()) {
        const auto meaning = SyslogMeanings().find(field.Name);
        if (meaning == SyslogMeanings().end())
            return Fail("the syslog column " + field.Name + " has no meaning");
        out << "| `" << field.Name << "` | " << field.Width << " | " << meaning->second.Meaning
            << " | " << meaning->second.Unit << " |\n";
    }
    out << '\n';
    return true;
}

// Writes the page title, so it has to run before the other sections. The legend is fixed text:
// nothing checks it against PresentationText and FormatText, and a new presentation has to be
// added by hand. The three IPFIX times and the system init time share one row because their output
// has the same form.
void Presentations(std::ostream& out) {
    out << "# The columns of every stream\n\n"
        << "This page is made by `tallowmere-columns` (`tools/columns`) from the collector's "
           "own tables: the record layouts of V1 to V8, the V9 and IPFIX vocabularies, the "
           "sFlow fields and the syslog fields. The test suite fails when it and the code "
           "differ; after changing a table run `build/release/tools/columns/tallowmere-columns "
           "> docs/columns.md`. How streams are named and rolled over is in "
           "[outputs.md](outputs.md).\n\n"
        << "## How values are written\n\n"
        << "| Presentation | Text |\n|---|---|\n"
        << "| decimal | unsigned decimal number (of a field above 8 bytes, the last 8 count) |\n"
        << "| hexadecimal | two upper-case digits per byte, no prefix |\n"
        << "| IPv4 | dotted quad, `192.0.2.7` |\n"
        << "| IPv6 | eight groups of four hexadecimal digits, `2001:0db8:0000:...` |\n"
        << "| MAC | six hexadecimal pairs |\n"
        << "| text | the bytes up to the first zero byte |\n"
        << "| time (uptime) | the exporter's uptime in milliseconds, as UTC `yyyymmddhhnnss` "
           "through the header's clock |\n"
        << "| time (seconds), (milliseconds), (NTP), (system init) | IPFIX's times, as UTC "
           "`yyyymmddhhnnss` |\n"
        << "| decimal (named value) | the number, named where the type has names |\n\n"
        << "Width is the column's width in fixed-width files (a value is padded or cut to it) "
           "and the size of its database column.\n\n";
}

}  // namespace
}  // namespace tallowmere

int main() {
    using namespace tallowmere;
    // The page is collected in memory and sent to standard output at the very end. A column
    // without a meaning thus yields a message and exit code 1, never half a page.
    std::ostringstream page;
    Presentations(page);
    // The order of the calls is the order of the sections, and the prose relies on it: Ipfix
    // speaks of V9's rows "above", and the V1 to V8 tables refer to the TCP flags "below".
    if (!Fixed(page)) return 1;
    TcpFlags(page);
    V9(page);
    Ipfix(page);
    // Once SFlow has failed, Syslog is not run, so a single message is reported per run.
    if (!SFlow(page) || !Syslog(page)) return 1;
    // Each section ends with a blank line to part it from the next, which leaves one too many at
    // the end. The loop drops newlines until a single one remains: "|\n\n" becomes "|\n".
    std::string text = page.str();
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
    std::cout << text;
    // A write that the stream reports as failed also gives exit code 1, so that a calling script
    // does not take the output for a complete page.
    return std::cout.good() ? 0 : 1;
}
