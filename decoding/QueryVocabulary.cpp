// The columns of the fixed layouts (fixed/RecordLayouts), of V9 and IPFIX (templates/V9FieldTypes:
// IPFIX elements 1 to 127 carry V9's names) and of sFlow (sflow/SFlowFields), by query name.
#include "decoding/QueryVocabulary.h"

#include <array>

namespace tallowmere {

namespace {

using enum TQueryFormat;

constexpr TQueryName Names[] = {
    {"time", "the flow's end (its start where no end is written, the received time of syslog)"},
    {"start", "the flow's start"},
    {"exporter", "the source that sent it (from the file's name)"},
    {"src", "source address"},
    {"dst", "destination address"},
    {"srcport", "source port"},
    {"dstport", "destination port"},
    {"proto", "IP protocol number"},
    {"flags", "TCP flags"},
    {"tos", "type of service"},
    {"inif", "input interface index"},
    {"outif", "output interface index"},
    {"srcas", "source AS"},
    {"dstas", "destination AS"},
    {"srcmask", "source prefix length"},
    {"dstmask", "destination prefix length"},
    {"nexthop", "next hop address"},
    {"packets", "packets"},
    {"bytes", "bytes"},
    {"flows", "flows the row stands for (1 where the row has no count)"},
};

constexpr TQueryColumn Columns[] = {
    // V1-V8
    {"EndTime", "time", qfTime},
    {"StartTime", "start", qfTime},
    {"SrcAddress", "src", qfAddress},
    {"SrcPrefix", "src", qfAddress},
    {"DstAddress", "dst", qfAddress},
    {"DstPrefix", "dst", qfAddress},
    {"SrcPort", "srcport", qfDecimal},
    {"DstPort", "dstport", qfDecimal},
    {"Protocol", "proto", qfDecimal},
    {"TcpFlags", "flags", qfDecimal},
    {"TypeOfService", "tos", qfDecimal},
    {"InputSnmpIf", "inif", qfDecimal},
    {"OutputSnmpIf", "outif", qfDecimal},
    {"SrcAS", "srcas", qfDecimal},
    {"DstAS", "dstas", qfDecimal},
    {"SrcMask", "srcmask", qfDecimal},
    {"DstMask", "dstmask", qfDecimal},
    {"NextHop", "nexthop", qfAddress},
    {"NumOfPkts", "packets", qfDecimal},
    {"NumOfBytes", "bytes", qfDecimal},
    {"NumOfFlows", "flows", qfDecimal},
    // V9, IPFIX and sFlow
    {"LAST_SWITCHED", "time", qfTime},
    {"flowEndSeconds", "time", qfTime},
    {"flowEndMilliseconds", "time", qfTime},
    {"flowEndMicroseconds", "time", qfTime},
    {"flowEndNanoseconds", "time", qfTime},
    {"FIRST_SWITCHED", "start", qfTime},
    {"flowStartSeconds", "start", qfTime},
    {"flowStartMilliseconds", "start", qfTime},
    {"flowStartMicroseconds", "start", qfTime},
    {"flowStartNanoseconds", "start", qfTime},
    {"IPV4_SRC_ADDR", "src", qfAddress},
    {"IPV6_SRC_ADDR", "src", qfAddress},
    {"IPV4_DST_ADDR", "dst", qfAddress},
    {"IPV6_DST_ADDR", "dst", qfAddress},
    {"L4_SRC_PORT", "srcport", qfDecimal},
    {"L4_DST_PORT", "dstport", qfDecimal},
    {"PROTOCOL", "proto", qfDecimal},
    {"TCP_FLAGS", "flags", qfHex},
    {"TOS", "tos", qfHex},
    {"SRC_TOS", "tos", qfHex},
    {"INPUT_SNMP", "inif", qfDecimal},
    {"OUTPUT_SNMP", "outif", qfDecimal},
    {"SRC_AS", "srcas", qfDecimal},
    {"DST_AS", "dstas", qfDecimal},
    {"SRC_MASK", "srcmask", qfHex},
    {"DST_MASK", "dstmask", qfHex},
    {"IPV6_SRC_MASK", "srcmask", qfHex},
    {"IPV6_DST_MASK", "dstmask", qfHex},
    {"IPV4_NEXT_HOP", "nexthop", qfAddress},
    {"IPV6_NEXT_HOP", "nexthop", qfAddress},
    {"IN_PKTS", "packets", qfDecimal},
    {"IN_BYTES", "bytes", qfDecimal},
    {"FLOWS", "flows", qfDecimal},
    // syslog
    {"ReceivedTime", "time", qfTime},
};

}  // namespace

std::span<const TQueryName> QueryNames() {
    return Names;
}

std::span<const TQueryColumn> QueryColumns() {
    return Columns;
}

const TQueryColumn* FindQueryColumn(std::string_view column) {
    for (const TQueryColumn& entry : Columns)
        if (entry.Column == column) return &entry;
    return nullptr;
}

}  // namespace tallowmere
