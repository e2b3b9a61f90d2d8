// The sFlow field tables: the flow sample's columns and the counter record layouts.
#include "decoding/sflow/SFlowFields.h"

#include <array>
#include <string>
#include <vector>

namespace tallowmere {

using enum TV9Presentation;

// A row's place is its index in TSFlowFlowField, so a column is added or moved in both lists
// together. The array takes its size from the enum: a row too many fails to compile, but a row too
// few compiles and leaves a last entry with a null Name, which FindSFlowField would then compare.
// Several widths are those of the longest text: 10 digits for 4294967295, 15 characters for a
// dotted IPv4 address, 39 for eight groups of four hex digits and seven colons.
const std::array<TSFlowField, sfFlowFieldCount> SFlowFlowFields = {{
    {"AGENT_ADDRESS", 39, vpText},
    {"SUB_AGENT_ID", 10, vpDecimal},
    {"DATAGRAM_SEQUENCE", 10, vpDecimal},
    {"AGENT_UPTIME", 10, vpDecimal},
    {"SAMPLE_SEQUENCE", 10, vpDecimal},
    {"SOURCE_ID_TYPE", 10, vpDecimal},
    {"SOURCE_ID_INDEX", 10, vpDecimal},
    {"SAMPLING_INTERVAL", 10, vpDecimal},
    {"SAMPLE_POOL", 10, vpDecimal},
    {"DROPS", 10, vpDecimal},
    {"INPUT_FORMAT", 10, vpDecimal},
    {"INPUT_SNMP", 10, vpDecimal},
    {"OUTPUT_FORMAT", 10, vpDecimal},
    {"OUTPUT_SNMP", 10, vpDecimal},
    {"HEADER_PROTOCOL", 10, vpDecimal},
    {"IN_BYTES", 10, vpDecimal},
    {"STRIPPED_BYTES", 10, vpDecimal},
    {"HEADER_LENGTH", 10, vpDecimal},
    {"IN_PKTS", 1, vpDecimal},
    {"IN_SRC_MAC", 17, vpMac},
    {"IN_DST_MAC", 17, vpMac},
    {"dot1qVlanId", 4, vpDecimal},
    {"dot1qCustomerVlanId", 4, vpDecimal},
    {"ethernetType", 5, vpDecimal},
    {"IP_PROTOCOL_VERSION", 1, vpDecimal},
    {"IPV4_SRC_ADDR", 15, vpIPv4},
    {"IPV4_DST_ADDR", 15, vpIPv4},
    {"IPV6_SRC_ADDR", 39, vpIPv6},
    {"IPV6_DST_ADDR", 39, vpIPv6},
    {"IPV6_FLOW_LABEL", 6, vpHex},
    {"IP_LENGTH", 10, vpDecimal},
    {"PROTOCOL", 3, vpDecimal},
    {"SRC_TOS", 2, vpHex},
    {"ipTTL", 3, vpDecimal},
    {"L4_SRC_PORT", 5, vpDecimal},
    {"L4_DST_PORT", 5, vpDecimal},
    {"TCP_FLAGS", 2, vpHex},
    {"ICMP_TYPE", 4, vpHex},
    {"icmpTypeCodeIPv6", 4, vpHex},
    {"SRC_VLAN", 10, vpDecimal},
    {"SRC_PRIORITY", 10, vpDecimal},
    {"DST_VLAN", 10, vpDecimal},
    {"DST_PRIORITY", 10, vpDecimal},
    {"IPV4_NEXT_HOP", 15, vpIPv4},
    {"IPV6_NEXT_HOP", 39, vpIPv6},
    {"SRC_MASK", 2, vpHex},
    {"DST_MASK", 2, vpHex},
    {"BGP_IPV4_NEXT_HOP", 15, vpIPv4},
    {"BGP_IPV6_NEXT_HOP", 39, vpIPv6},
    {"ROUTER_AS", 10, vpDecimal},
    {"SRC_AS", 10, vpDecimal},
    {"SRC_PEER_AS", 10, vpDecimal},
    {"DST_AS", 10, vpDecimal},
    {"DST_AS_PATH", 64, vpText},
    {"COMMUNITIES", 64, vpText},
    {"LOCAL_PREF", 10, vpDecimal},
}};

// These rows repeat the first seven of SFlowFlowFields, with the same widths and presentations, in
// the order of TSFlowCounterField. AllFields relies on that: it takes these columns from the flow
// table, so a column added only here would not be found by name.
const std::array<TSFlowField, scCounterFieldCount> SFlowCounterSampleFields = {{
    {"AGENT_ADDRESS", 39, vpText},
    {"SUB_AGENT_ID", 10, vpDecimal},
    {"DATAGRAM_SEQUENCE", 10, vpDecimal},
    {"AGENT_UPTIME", 10, vpDecimal},
    {"SAMPLE_SEQUENCE", 10, vpDecimal},
    {"SOURCE_ID_TYPE", 10, vpDecimal},
    {"SOURCE_ID_INDEX", 10, vpDecimal},
}};

namespace {

// Generic interface counters (RFC 2233 names).
constexpr TSFlowCounter GenericInterface[] = {
    {0, 4, "ifIndex"},
    {4, 4, "ifType"},
    {8, 8, "ifSpeed"},
    {16, 4, "ifDirection"},
    {20, 4, "ifStatus"},
    {24, 8, "ifInOctets"},
    {32, 4, "ifInUcastPkts"},
    {36, 4, "ifInMulticastPkts"},
    {40, 4, "ifInBroadcastPkts"},
    {44, 4, "ifInDiscards"},
    {48, 4, "ifInErrors"},
    {52, 4, "ifInUnknownProtos"},
    {56, 8, "ifOutOctets"},
    {64, 4, "ifOutUcastPkts"},
    {68, 4, "ifOutMulticastPkts"},
    {72, 4, "ifOutBroadcastPkts"},
    {76, 4, "ifOutDiscards"},
    {80, 4, "ifOutErrors"},
    {84, 4, "ifPromiscuousMode"},
};

// Ethernet interface counters (RFC 2358 names).
constexpr TSFlowCounter Ethernet[] = {
    {0, 4, "dot3StatsAlignmentErrors"},
    {4, 4, "dot3StatsFCSErrors"},
    {8, 4, "dot3StatsSingleCollisionFrames"},
    {12, 4, "dot3StatsMultipleCollisionFrames"},
    {16, 4, "dot3StatsSQETestErrors"},
    {20, 4, "dot3StatsDeferredTransmissions"},
    {24, 4, "dot3StatsLateCollisions"},
    {28, 4, "dot3StatsExcessiveCollisions"},
    {32, 4, "dot3StatsInternalMacTransmitErrors"},
    {36, 4, "dot3StatsCarrierSenseErrors"},
    {40, 4, "dot3StatsFrameTooLongs"},
    {44, 4, "dot3StatsInternalMacReceiveErrors"},
    {48, 4, "dot3StatsSymbolErrors"},
};

// Offsets count from the start of the record's data. octets takes eight bytes from offset 4, which
// puts ucastPkts at 12; discards starts at 24 and ends at 28, the size of the whole record.
constexpr TSFlowCounter Vlan[] = {
    {0, 4, "vlan_id"},        {4, 8, "octets"},         {12, 4, "ucastPkts"},
    {16, 4, "multicastPkts"}, {20, 4, "broadcastPkts"}, {24, 4, "discards"},
};

// IEEE 802.11 counters (the dot11 MIB names).
constexpr TSFlowCounter Ieee80211[] = {
    {0, 4, "dot11TransmittedFragmentCount"},
    {4, 4, "dot11MulticastTransmittedFrameCount"},
    {8, 4, "dot11FailedCount"},
    {12, 4, "dot11RetryCount"},
    {16, 4, "dot11MultipleRetryCount"},
    {20, 4, "dot11FrameDuplicateCount"},
    {24, 4, "dot11RTSSuccessCount"},
    {28, 4, "dot11RTSFailureCount"},
    {32, 4, "dot11ACKFailureCount"},
    {36, 4, "dot11ReceivedFragmentCount"},
    {40, 4, "dot11MulticastReceivedFrameCount"},
    {44, 4, "dot11FCSErrorCount"},
    {48, 4, "dot11TransmittedFrameCount"},
    {52, 4, "dot11WEPUndecryptableCount"},
    {56, 4, "dot11QoSDiscardedFragmentCount"},
    {60, 4, "dot11AssociatedStationCount"},
    {64, 4, "dot11QoSCFPollsReceivedCount"},
    {68, 4, "dot11QoSCFPollsUnusedCount"},
    {72, 4, "dot11QoSCFPollsUnusableCount"},
    {76, 4, "dot11QoSCFPollsLostCount"},
};

// The CPU loads are hundredths of a percent; the memory sizes bytes.
constexpr TSFlowCounter Processor[] = {
    {0, 4, "5s_cpu"},        {4, 4, "1m_cpu"},       {8, 4, "5m_cpu"},
    {12, 8, "total_memory"}, {20, 8, "free_memory"},
};

// Evaluated at compile time, so a counter that runs past its record stops the build. A counter may
// end exactly at the record's end, as ifPromiscuousMode does with 84 + 4 = 88. Gaps, overlaps and
// order are not checked: a wrong offset inside the record still compiles.
constexpr bool CountersFit(std::span<const TSFlowCounter> counters, std::uint16_t size) {
    for (const TSFlowCounter& c : counters)
        if ((c.Bytes != 4 && c.Bytes != 8) || c.Offset + c.Bytes > size) return false;
    return true;
}
// The sizes in these checks are written a second time in CounterLayouts. Change both together, or
// a table is checked against another size than the one its layout gives.
static_assert(CountersFit(GenericInterface, 88));
static_assert(CountersFit(Ethernet, 52));
static_assert(CountersFit(Vlan, 28));
static_assert(CountersFit(Ieee80211, 80));
static_assert(CountersFit(Processor, 28));

// The lookup by format, the list of layouts and the lookup by column name all read this table, so
// one new row makes a format known to all three. Its counters need a CountersFit check of their
// own above. The spans point at the static arrays, which last as long as the program.
constexpr TSFlowCounterLayout CounterLayouts[] = {
    {1, 88, "generic interface", GenericInterface},
    {2, 52, "Ethernet interface", Ethernet},
    {5, 28, "VLAN", Vlan},
    {6, 80, "IEEE 802.11", Ieee80211},
    {1001, 28, "processor", Processor},
};

// Every column of every sFlow stream, for lookups by name.
std::vector<TSFlowField> AllFields() {
    std::vector<TSFlowField> all(SFlowFlowFields.begin(), SFlowFlowFields.end());
    // A counter has no width of its own, so it is derived from its size: 20 digits hold the
    // largest 8-byte number, 18446744073709551615, and 10 digits the largest 4-byte one.
    for (const TSFlowCounterLayout& layout : CounterLayouts)
        for (const TSFlowCounter& c : layout.Counters)
            all.push_back({c.Name, static_cast<std::uint8_t>(c.Bytes == 8 ? 20 : 10), vpDecimal});
    return all;
}

}  // namespace

// The whole 32-bit number is compared, enterprise bits included: enterprise 1 with format 1 is
// 4097 and does not match the generic interface layout. The pointer leads into the static table
// and stays valid.
const TSFlowCounterLayout* FindSFlowCounterLayout(std::uint32_t format) {
    for (const TSFlowCounterLayout& layout : CounterLayouts)
        if (layout.Format == format) return &layout;
    return nullptr;
}

std::span<const TSFlowCounterLayout> SFlowCounterLayouts() {
    return CounterLayouts;
}

const TSFlowField* FindSFlowField(std::string_view name) {
    // Built on the first call and not changed afterwards, so the returned pointers stay valid. The
    // search is exact and case-sensitive, and the first match wins: a counter named like a flow
    // column would get the flow column's width and presentation.
    static const std::vector<TSFlowField> all = AllFields();
    for (const TSFlowField& field : all)
        if (name == field.Name) return &field;
    return nullptr;
}

}  // namespace tallowmere
