// The V9 vocabulary tables and the names of enumerated values and scopes.
#include "decoding/templates/V9FieldTypes.h"

#include <algorithm>

namespace tallowmere {

using enum TV9Presentation;

// The position of a row is its field type: FindV9FieldType indexes the table without comparing any
// number, so a row inserted or removed in the middle would change the meaning of those after it.
// That is why reserved numbers have rows too. The first number of a row is the field's length in
// bytes and the second the width of its text in characters: 4 and 15 for an IPv4 address, 6 and 17
// for a MAC address. Both are 0 where the length comes from the template. Too few rows would still
// compile, leaving value-initialized ones at the end.
const std::array<TV9FieldType, 128> V9FieldTypes = {{
    {0, 0, vpText, ""},                                  // 0
    {0, 0, vpDecimal, "IN_BYTES"},                       // 1
    {0, 0, vpDecimal, "IN_PKTS"},                        // 2
    {0, 0, vpDecimal, "FLOWS"},                          // 3
    {1, 3, vpDecimal, "PROTOCOL"},                       // 4
    {1, 2, vpHex, "TOS"},                                // 5
    {1, 2, vpHex, "TCP_FLAGS"},                          // 6
    {2, 5, vpDecimal, "L4_SRC_PORT"},                    // 7
    {4, 15, vpIPv4, "IPV4_SRC_ADDR"},                    // 8
    {1, 2, vpHex, "SRC_MASK"},                           // 9
    {0, 0, vpDecimal, "INPUT_SNMP"},                     // 10
    {2, 5, vpDecimal, "L4_DST_PORT"},                    // 11
    {4, 15, vpIPv4, "IPV4_DST_ADDR"},                    // 12
    {1, 2, vpHex, "DST_MASK"},                           // 13
    {0, 0, vpDecimal, "OUTPUT_SNMP"},                    // 14
    {4, 15, vpIPv4, "IPV4_NEXT_HOP"},                    // 15
    {0, 0, vpDecimal, "SRC_AS"},                         // 16
    {0, 0, vpDecimal, "DST_AS"},                         // 17
    {4, 15, vpIPv4, "BGP_IPV4_NEXT_HOP"},                // 18
    {0, 0, vpDecimal, "MUL_DST_PKTS"},                   // 19
    {0, 0, vpDecimal, "MUL_DST_BYTES"},                  // 20
    {4, 14, vpTimestamp, "LAST_SWITCHED"},               // 21
    {4, 14, vpTimestamp, "FIRST_SWITCHED"},              // 22
    {0, 0, vpDecimal, "OUT_BYTES"},                      // 23
    {0, 0, vpDecimal, "OUT_PKTS"},                       // 24
    {2, 5, vpDecimal, "MIN_PKT_LENGTH"},                 // 25
    {2, 5, vpDecimal, "MAX_PKT_LENGTH"},                 // 26
    {16, 39, vpIPv6, "IPV6_SRC_ADDR"},                   // 27
    {16, 39, vpIPv6, "IPV6_DST_ADDR"},                   // 28
    {1, 2, vpHex, "IPV6_SRC_MASK"},                      // 29
    {1, 2, vpHex, "IPV6_DST_MASK"},                      // 30
    {3, 6, vpHex, "IPV6_FLOW_LABEL"},                    // 31
    {2, 4, vpHex, "ICMP_TYPE"},                          // 32
    {1, 2, vpHex, "MUL_IGMP_TYPE"},                      // 33
    {4, 10, vpDecimal, "SAMPLING_INTERVAL"},             // 34
    {1, 13, vpEnum, "SAMPLING_ALGORITHM"},               // 35
    {2, 5, vpDecimal, "FLOW_ACTIVE_TIMEOUT"},            // 36
    {2, 5, vpDecimal, "FLOW_INACTIVE_TIMEOUT"},          // 37
    {1, 3, vpDecimal, "ENGINE_TYPE"},                    // 38
    {1, 3, vpDecimal, "ENGINE_ID"},                      // 39
    {0, 0, vpDecimal, "TOTAL_BYTES_EXP"},                // 40
    {0, 0, vpDecimal, "TOTAL_PKTS_EXP"},                 // 41
    {0, 0, vpDecimal, "TOTAL_FLOWS_EXP"},                // 42
    {0, 0, vpDecimal, "RESERVED_43"},                    // 43
    {4, 15, vpIPv4, "IPV4_SRC_PREFIX"},                  // 44
    {4, 15, vpIPv4, "IPV4_DST_PREFIX"},                  // 45
    {1, 8, vpEnum, "MPLS_TOP_LABEL_TYPE"},               // 46
    {4, 8, vpHex, "MPLS_TOP_LABEL_IP_ADDR"},             // 47
    {1, 2, vpHex, "FLOW_SAMPLER_ID"},                    // 48
    {1, 2, vpEnum, "FLOW_SAMPLER_MODE"},                 // 49
    {4, 10, vpDecimal, "FLOW_SAMPLER_RANDOM_INTERVAL"},  // 50
    {0, 0, vpDecimal, "RESERVED_51"},                    // 51
    {1, 3, vpDecimal, "MIN_TTL"},                        // 52
    {1, 3, vpDecimal, "MAX_TTL"},                        // 53
    {2, 4, vpHex, "IPV4_IDENT"},                         // 54
    {1, 2, vpHex, "DST_TOS"},                            // 55
    {6, 17, vpMac, "SRC_MAC"},                           // 56
    {6, 17, vpMac, "DST_MAC"},                           // 57
    {2, 5, vpDecimal, "SRC_VLAN"},                       // 58
    {2, 5, vpDecimal, "DST_VLAN"},                       // 59
    {1, 4, vpEnum, "IP_PROTOCOL_VERSION"},               // 60
    {1, 7, vpEnum, "DIRECTION"},                         // 61
    {16, 39, vpIPv6, "IPV6_NEXT_HOP"},                   // 62
    {16, 39, vpIPv6, "BGP_IPV6_NEXT_HOP"},               // 63
    {4, 8, vpHex, "IPV6_OPTION_HEADERS"},                // 64
    {0, 0, vpDecimal, "RESERVED_65"},                    // 65
    {0, 0, vpDecimal, "RESERVED_66"},                    // 66
    {0, 0, vpDecimal, "RESERVED_67"},                    // 67
    {0, 0, vpDecimal, "RESERVED_68"},                    // 68
    {0, 0, vpDecimal, "RESERVED_69"},                    // 69
    {3, 6, vpHex, "MPLS_LABEL_1"},                       // 70
    {3, 6, vpHex, "MPLS_LABEL_2"},                       // 71
    {3, 6, vpHex, "MPLS_LABEL_3"},                       // 72
    {3, 6, vpHex, "MPLS_LABEL_4"},                       // 73
    {3, 6, vpHex, "MPLS_LABEL_5"},                       // 74
    {3, 6, vpHex, "MPLS_LABEL_6"},                       // 75
    {3, 6, vpHex, "MPLS_LABEL_7"},                       // 76
    {3, 6, vpHex, "MPLS_LABEL_8"},                       // 77
    {3, 6, vpHex, "MPLS_LABEL_9"},                       // 78
    {3, 6, vpHex, "MPLS_LABEL_10"},                      // 79
    {6, 17, vpMac, "IN_DST_MAC"},                        // 80
    {6, 17, vpMac, "OUT_SRC_MAC"},                       // 81
    {0, 0, vpText, "IF_NAME"},                           // 82
    {0, 0, vpText, "IF_DESC"},                           // 83
    {0, 0, vpText, "SAMPLER_NAME"},                      // 84
    {0, 0, vpDecimal, "IN_PERMANENT_BYTES"},             // 85
    {0, 0, vpDecimal, "IN_PERMANENT_PKTS"},              // 86
    {0, 0, vpDecimal, "RESERVED_87"},                    // 87
    {2, 4, vpHex, "FRAGMENT_OFFSET"},                    // 88
    {1, 38, vpEnum, "FORWARDING_STATUS"},                // 89
    {1, 23, vpEnum, "MPLS_PAL_RD"},                      // 90
    {1, 3, vpDecimal, "MPLS_PREFIL_LEN"},                // 91
    {4, 10, vpDecimal, "SRC_TRAFFIC_INDEX"},             // 92
    {4, 10, vpDecimal, "DST_TRAFFIC_INDEX"},             // 93
    {0, 0, vpText, "APPLICATION_DESCRIPTION"},           // 94
    {0, 0, vpHex, "APPLICATION_TAG"},                    // 95
    {0, 0, vpText, "APPLICATION_NAME"},                  // 96
    {0, 0, vpDecimal, "RESERVED_97"},                    // 97
    {1, 2, vpHex, "POSTIP_DIFF_SERV_CODE_POINT"},        // 98
    {4, 10, vpDecimal, "REPLICATION_FACTOR"},            // 99
    {0, 0, vpDecimal, "DEPRECATED_100"},                 // 100
    {0, 0, vpDecimal, "RESERVED_101"},                   // 101
    {0, 0, vpDecimal, "LAYER_2_PACKET_SECTION_OFFSET"},  // 102
    {0, 0, vpDecimal, "LAYER_2_PACKET_SECTION_SIZE"},    // 103
    {0, 0, vpHex, "LAYER_2_PACKET_SECTION_DATA"},        // 104
    {0, 0, vpDecimal, "RESERVED_105"},                   // 105
    {0, 0, vpDecimal, "RESERVED_106"},                   // 106
    {0, 0, vpDecimal, "RESERVED_107"},                   // 107
    {0, 0, vpDecimal, "RESERVED_108"},                   // 108
    {0, 0, vpDecimal, "RESERVED_109"},                   // 109
    {0, 0, vpDecimal, "RESERVED_110"},                   // 110
    {0, 0, vpDecimal, "RESERVED_111"},                   // 111
    {0, 0, vpDecimal, "RESERVED_112"},                   // 112
    {0, 0, vpDecimal, "RESERVED_113"},                   // 113
    {0, 0, vpDecimal, "RESERVED_114"},                   // 114
    {0, 0, vpDecimal, "RESERVED_115"},                   // 115
    {0, 0, vpDecimal, "RESERVED_116"},                   // 116
    {0, 0, vpDecimal, "RESERVED_117"},                   // 117
    {0, 0, vpDecimal, "RESERVED_118"},                   // 118
    {0, 0, vpDecimal, "RESERVED_119"},                   // 119
    {0, 0, vpDecimal, "RESERVED_120"},                   // 120
    {0, 0, vpDecimal, "RESERVED_121"},                   // 121
    {0, 0, vpDecimal, "RESERVED_122"},                   // 122
    {0, 0, vpDecimal, "RESERVED_123"},                   // 123
    {0, 0, vpDecimal, "RESERVED_124"},                   // 124
    {0, 0, vpDecimal, "RESERVED_125"},                   // 125
    {0, 0, vpDecimal, "RESERVED_126"},                   // 126
    {0, 0, vpDecimal, "RESERVED_127"},                   // 127
}};

namespace {

// A table row that carries its own number, for tables with gaps. ExtendedFieldTypes goes from 246
// to 256 and then to 281, and IpfixFieldTypes from 22 to 150, so the position of a row says
// nothing about its type and FindIn has to search by Type.
struct TExtendedFieldType {
    // The search key. It is unique within one table, but the same number may stand in both: 152 is
    // a plain number in ExtendedFieldTypes and a time in IpfixFieldTypes.
    std::uint16_t Type;
    // Held by value inside tables of static storage, so the address that FindIn returns stays
    // valid for the whole run of the program, and the caller has nothing to free.
    TV9FieldType Row;
};

// Information elements above 127 that V9 exporters send, sorted by type. Counters and times
// vary in size, so their width follows the template's length.
constexpr TExtendedFieldType ExtendedFieldTypes[] = {
    {128, {0, 0, vpDecimal, "bgpNextAdjacentAsNumber"}},
    {129, {0, 0, vpDecimal, "bgpPrevAdjacentAsNumber"}},
    {130, {4, 15, vpIPv4, "exporterIPv4Address"}},
    {131, {16, 39, vpIPv6, "exporterIPv6Address"}},
    {132, {0, 0, vpDecimal, "droppedOctetDeltaCount"}},
    {133, {0, 0, vpDecimal, "droppedPacketDeltaCount"}},
    {134, {0, 0, vpDecimal, "droppedOctetTotalCount"}},
    {135, {0, 0, vpDecimal, "droppedPacketTotalCount"}},
    {136, {0, 0, vpDecimal, "flowEndReason"}},
    {137, {0, 0, vpDecimal, "commonPropertiesId"}},
    {138, {0, 0, vpDecimal, "observationPointId"}},
    {139, {0, 0, vpHex, "icmpTypeCodeIPv6"}},
    {140, {16, 39, vpIPv6, "mplsTopLabelIPv6Address"}},
    {141, {0, 0, vpDecimal, "lineCardId"}},
    {142, {0, 0, vpDecimal, "portId"}},
    {143, {0, 0, vpDecimal, "meteringProcessId"}},
    {144, {0, 0, vpDecimal, "exportingProcessId"}},
    {145, {0, 0, vpDecimal, "templateId"}},
    {146, {0, 0, vpDecimal, "wlanChannelId"}},
    {147, {0, 0, vpText, "wlanSSID"}},
    {148, {0, 0, vpDecimal, "flowId"}},
    {149, {0, 0, vpDecimal, "observationDomainId"}},
    {150, {0, 0, vpDecimal, "flowStartSeconds"}},
    {151, {0, 0, vpDecimal, "flowEndSeconds"}},
    {152, {0, 0, vpDecimal, "flowStartMilliseconds"}},
    {153, {0, 0, vpDecimal, "flowEndMilliseconds"}},
    {154, {0, 0, vpDecimal, "flowStartMicroseconds"}},
    {155, {0, 0, vpDecimal, "flowEndMicroseconds"}},
    {156, {0, 0, vpDecimal, "flowStartNanoseconds"}},
    {157, {0, 0, vpDecimal, "flowEndNanoseconds"}},
    {158, {0, 0, vpDecimal, "flowStartDeltaMicroseconds"}},
    {159, {0, 0, vpDecimal, "flowEndDeltaMicroseconds"}},
    {160, {0, 0, vpDecimal, "systemInitTimeMilliseconds"}},
    {161, {0, 0, vpDecimal, "flowDurationMilliseconds"}},
    {162, {0, 0, vpDecimal, "flowDurationMicroseconds"}},
    {163, {0, 0, vpDecimal, "observedFlowTotalCount"}},
    {164, {0, 0, vpDecimal, "ignoredPacketTotalCount"}},
    {165, {0, 0, vpDecimal, "ignoredOctetTotalCount"}},
    {166, {0, 0, vpDecimal, "notSentFlowTotalCount"}},
    {167, {0, 0, vpDecimal, "notSentPacketTotalCount"}},
    {168, {0, 0, vpDecimal, "notSentOctetTotalCount"}},
    {169, {16, 39, vpIPv6, "destinationIPv6Prefix"}},
    {170, {16, 39, vpIPv6, "sourceIPv6Prefix"}},
    {171, {0, 0, vpDecimal, "postOctetTotalCount"}},
    {172, {0, 0, vpDecimal, "postPacketTotalCount"}},
    {173, {0, 0, vpHex, "flowKeyIndicator"}},
    {174, {0, 0, vpDecimal, "postMCastPacketTotalCount"}},
    {175, {0, 0, vpDecimal, "postMCastOctetTotalCount"}},
    {176, {0, 0, vpDecimal, "icmpTypeIPv4"}},
    {177, {0, 0, vpDecimal, "icmpCodeIPv4"}},
    {178, {0, 0, vpDecimal, "icmpTypeIPv6"}},
    {179, {0, 0, vpDecimal, "icmpCodeIPv6"}},
    {180, {0, 0, vpDecimal, "udpSourcePort"}},
    {181, {0, 0, vpDecimal, "udpDestinationPort"}},
    {182, {0, 0, vpDecimal, "tcpSourcePort"}},
    {183, {0, 0, vpDecimal, "tcpDestinationPort"}},
    {184, {0, 0, vpDecimal, "tcpSequenceNumber"}},
    {185, {0, 0, vpDecimal, "tcpAcknowledgementNumber"}},
    {186, {0, 0, vpDecimal, "tcpWindowSize"}},
    {187, {0, 0, vpDecimal, "tcpUrgentPointer"}},
    {188, {0, 0, vpDecimal, "tcpHeaderLength"}},
    {189, {0, 0, vpDecimal, "ipHeaderLength"}},
    {190, {0, 0, vpDecimal, "totalLengthIPv4"}},
    {191, {0, 0, vpDecimal, "payloadLengthIPv6"}},
    {192, {0, 0, vpDecimal, "ipTTL"}},
    {193, {0, 0, vpDecimal, "nextHeaderIPv6"}},
    {194, {0, 0, vpDecimal, "mplsPayloadLength"}},
    {195, {0, 0, vpDecimal, "ipDiffServCodePoint"}},
    {196, {0, 0, vpDecimal, "ipPrecedence"}},
    {197, {0, 0, vpHex, "fragmentFlags"}},
    {198, {0, 0, vpDecimal, "octetDeltaSumOfSquares"}},
    {199, {0, 0, vpDecimal, "octetTotalSumOfSquares"}},
    {200, {0, 0, vpDecimal, "mplsTopLabelTTL"}},
    {201, {0, 0, vpDecimal, "mplsLabelStackLength"}},
    {202, {0, 0, vpDecimal, "mplsLabelStackDepth"}},
    {203, {0, 0, vpDecimal, "mplsTopLabelExp"}},
    {204, {0, 0, vpDecimal, "ipPayloadLength"}},
    {205, {0, 0, vpDecimal, "udpMessageLength"}},
    {206, {0, 0, vpDecimal, "isMulticast"}},
    {207, {0, 0, vpDecimal, "ipv4IHL"}},
    {208, {0, 0, vpHex, "ipv4Options"}},
    {209, {0, 0, vpHex, "tcpOptions"}},
    {210, {0, 0, vpHex, "paddingOctets"}},
    {211, {4, 15, vpIPv4, "collectorIPv4Address"}},
    {212, {16, 39, vpIPv6, "collectorIPv6Address"}},
    {213, {0, 0, vpDecimal, "exportInterface"}},
    {214, {0, 0, vpDecimal, "exportProtocolVersion"}},
    {215, {0, 0, vpDecimal, "exportTransportProtocol"}},
    {216, {0, 0, vpDecimal, "collectorTransportPort"}},
    {217, {0, 0, vpDecimal, "exporterTransportPort"}},
    {218, {0, 0, vpDecimal, "tcpSynTotalCount"}},
    {219, {0, 0, vpDecimal, "tcpFinTotalCount"}},
    {220, {0, 0, vpDecimal, "tcpRstTotalCount"}},
    {221, {0, 0, vpDecimal, "tcpPshTotalCount"}},
    {222, {0, 0, vpDecimal, "tcpAckTotalCount"}},
    {223, {0, 0, vpDecimal, "tcpUrgTotalCount"}},
    {224, {0, 0, vpDecimal, "ipTotalLength"}},
    {225, {4, 15, vpIPv4, "postNATSourceIPv4Address"}},
    {226, {4, 15, vpIPv4, "postNATDestinationIPv4Address"}},
    {227, {0, 0, vpDecimal, "postNAPTSourceTransportPort"}},
    {228, {0, 0, vpDecimal, "postNAPTDestinationTransportPort"}},
    {229, {0, 0, vpDecimal, "natOriginatingAddressRealm"}},
    {230, {0, 0, vpDecimal, "natEvent"}},
    {231, {0, 0, vpDecimal, "initiatorOctets"}},
    {232, {0, 0, vpDecimal, "responderOctets"}},
    {233, {0, 0, vpDecimal, "firewallEvent"}},
    {234, {0, 0, vpDecimal, "ingressVRFID"}},
    {235, {0, 0, vpDecimal, "egressVRFID"}},
    {236, {0, 0, vpText, "VRFname"}},
    {237, {0, 0, vpDecimal, "postMplsTopLabelExp"}},
    {238, {0, 0, vpDecimal, "tcpWindowScale"}},
    {239, {0, 0, vpDecimal, "biflowDirection"}},
    {240, {0, 0, vpDecimal, "ethernetHeaderLength"}},
    {241, {0, 0, vpDecimal, "ethernetPayloadLength"}},
    {242, {0, 0, vpDecimal, "ethernetTotalLength"}},
    {243, {0, 0, vpDecimal, "dot1qVlanId"}},
    {244, {0, 0, vpDecimal, "dot1qPriority"}},
    {245, {0, 0, vpDecimal, "dot1qCustomerVlanId"}},
    {246, {0, 0, vpDecimal, "dot1qCustomerPriority"}},
    {256, {0, 0, vpDecimal, "ethernetType"}},
    {281, {16, 39, vpIPv6, "postNATSourceIPv6Address"}},
    {282, {16, 39, vpIPv6, "postNATDestinationIPv6Address"}},
    {323, {0, 0, vpDecimal, "observationTimeMilliseconds"}},
    {324, {0, 0, vpDecimal, "observationTimeMicroseconds"}},
    {325, {0, 0, vpDecimal, "observationTimeNanoseconds"}},
    {361, {0, 0, vpDecimal, "portRangeStart"}},
    {362, {0, 0, vpDecimal, "portRangeEnd"}},
    {363, {0, 0, vpDecimal, "portRangeStepSize"}},
    {364, {0, 0, vpDecimal, "portRangeNumPorts"}},
};

// Where IPFIX differs from V9 for the same element: IPFIX's times are times (V9 streams write
// them as numbers, as they always have), its uptimes count from the exporter's system init time
// rather than from a header field, and it names a few more elements that exporters send.
constexpr TExtendedFieldType IpfixFieldTypes[] = {
    {21, {4, 14, vpSysUpTime, "LAST_SWITCHED"}},
    {22, {4, 14, vpSysUpTime, "FIRST_SWITCHED"}},
    {150, {4, 14, vpSeconds, "flowStartSeconds"}},
    {151, {4, 14, vpSeconds, "flowEndSeconds"}},
    {152, {8, 14, vpMilliseconds, "flowStartMilliseconds"}},
    {153, {8, 14, vpMilliseconds, "flowEndMilliseconds"}},
    {154, {8, 14, vpNtpTime, "flowStartMicroseconds"}},
    {155, {8, 14, vpNtpTime, "flowEndMicroseconds"}},
    {156, {8, 14, vpNtpTime, "flowStartNanoseconds"}},
    {157, {8, 14, vpNtpTime, "flowEndNanoseconds"}},
    {160, {8, 14, vpMilliseconds, "systemInitTimeMilliseconds"}},
    {258, {8, 14, vpMilliseconds, "collectionTimeMilliseconds"}},
    {300, {0, 0, vpText, "observationDomainName"}},
    {302, {0, 0, vpDecimal, "selectorId"}},
    {304, {0, 0, vpDecimal, "selectorAlgorithm"}},
    {305, {0, 0, vpDecimal, "samplingPacketInterval"}},
    {306, {0, 0, vpDecimal, "samplingPacketSpace"}},
    {322, {4, 14, vpSeconds, "observationTimeSeconds"}},
    {323, {8, 14, vpMilliseconds, "observationTimeMilliseconds"}},
    {324, {8, 14, vpNtpTime, "observationTimeMicroseconds"}},
    {325, {8, 14, vpNtpTime, "observationTimeNanoseconds"}},
    {335, {0, 0, vpText, "selectorName"}},
    {340, {0, 0, vpText, "informationElementDescription"}},
    {341, {0, 0, vpText, "informationElementName"}},
    {371, {0, 0, vpText, "userName"}},
    {372, {0, 0, vpText, "applicationCategoryName"}},
    {373, {0, 0, vpText, "applicationSubCategoryName"}},
    {374, {0, 0, vpText, "applicationGroupName"}},
};

// True when the types strictly increase, which is what the binary search in FindIn relies on. It
// is constexpr so that the assertions below can run it at compile time, and it takes the array by
// reference so that N is deduced and a new row is covered without changing a count.
template <std::size_t N>
constexpr bool SortedByType(const TExtendedFieldType (&rows)[N]) {
    // Starts at 1 because each row is compared with the one before it. Using >= rejects equal
    // neighbours as well as falling ones: 246 then 256 passes, while 256 then 256 fails. A
    // duplicate would otherwise leave its second row unreachable, since the search stops at the
    // first.
    for (std::size_t i = 1; i < N; ++i)
        if (rows[i - 1].Type >= rows[i].Type) return false;
    return true;
}
// A row added out of order stops the build here. Without this, the search could miss types that
// are in the table and report them as unknown.
static_assert(SortedByType(ExtendedFieldTypes));
// Checked apart from the other table because the two overlap in their numbers; the order has to
// hold only within each of them.
static_assert(SortedByType(IpfixFieldTypes));

// Binary search for the row of type, giving a pointer into the table, or null when the table has
// no such number. It serves both tables, whose lengths differ, through the deduced N.
template <std::size_t N>
const TV9FieldType* FindIn(const TExtendedFieldType (&rows)[N], std::uint16_t type) {
    const auto* end = std::end(rows);
    // Finds the first row whose type is not below the one wanted, which need not be an exact
    // match. In ExtendedFieldTypes, 250 lands on the row of 256, and 365 lands on end because the
    // last row is 364. The lambda takes the row first and the number second, the order in which
    // lower_bound passes them.
    const auto* found = std::lower_bound(
        std::begin(rows), end, type,
        [](const TExtendedFieldType& row, std::uint16_t t) { return row.Type < t; });
    // The test against end must come first, since end points past the last row and may not be
    // read. The second test turns a near hit into null: for 250 the row found is 256, so the type
    // is unknown.
    return found != end && found->Type == type ? &found->Row : nullptr;
}

// One name for one value of one field type. The value means nothing without the type: 1 is
// DETERMINISTIC for type 35, TE-MIDPT for 46 and EGRESS for 61.
struct TEnumText {
    std::uint16_t Type;
    std::uint32_t Value;
    const char* Text;
};

// Scanned from the front by V9EnumText, so the rows need no order, and 46 may follow 49. Should a
// type and value pair appear twice, the first row would win. A name longer than the width given
// for its type in V9FieldTypes would not fit that width; type 35 has 13, the length of
// DETERMINISTIC.
constexpr TEnumText EnumTexts[] = {
    {35, 1, "DETERMINISTIC"}, {35, 2, "RANDOM"},   {49, 1, "DETERMINISTIC"}, {49, 2, "RANDOM"},
    {46, 0, "UNKNOWN"},       {46, 1, "TE-MIDPT"}, {46, 2, "ATOM"},          {46, 3, "VPN"},
    {46, 4, "BGP"},           {46, 5, "LDP"},      {60, 4, "IPv4"},          {60, 6, "IPv6"},
    {61, 0, "INGRESS"},       {61, 1, "EGRESS"},
};

// Ordered by scope type starting at 1, so the entry at index 0 is type 1 and the one at index 4 is
// type 5. V9ScopeName depends on this order and takes its upper limit from the array's size, so a
// name appended here becomes type 6 with no other change.
constexpr const char* ScopeNames[] = {"Scope: SYSTEM", "Scope: INTERFACE", "Scope: LINECARD",
                                      "Scope: NETFLOW_CACHE", "Scope: TEMPLATE"};

}  // namespace

// Looks a type up as V9 understands it, in two steps: direct indexing for the dense low numbers,
// then a search of the sparse higher ones. Null means that neither table knows the type, as for
// 250, so callers must test the result before using it.
const TV9FieldType* FindV9FieldType(std::uint16_t type) {
    // The bound is the table's own size: 127 is still indexed, and 128 is the first to be searched
    // for. Each number below it yields a row, so type 0 gives a non-null pointer to a row with an
    // empty name.
    if (type < V9FieldTypes.size()) return &V9FieldTypes[type];
    return FindIn(ExtendedFieldTypes, type);
}

// Looks a type up as IPFIX understands it. The V9 tables serve as the fallback, so IpfixFieldTypes
// needs to list only the elements that differ or that V9 lacks. Type 8 is not in it and gets the
// V9 row for an IPv4 address; 258 is in it alone, so FindV9FieldType returns null for that number.
const TV9FieldType* FindIpfixFieldType(std::uint16_t type) {
    // The IPFIX table has to be asked first, as the V9 lookup would also succeed for the numbers
    // they share. Type 152 yields the row of 8 bytes shown as vpMilliseconds here; asked the other
    // way round, it would come back as a vpDecimal of no fixed length.
    if (const TV9FieldType* row = FindIn(IpfixFieldTypes, type)) return row;
    return FindV9FieldType(type);
}

// The most decimal digits that an unsigned integer of byteSize bytes can take. It suits the fields
// whose table row has 0 for its width because their length is set by the template.
int WidthByByteSize(unsigned byteSize) {
    // Indexed by the number of bytes. One byte reaches 255, hence 3; two reach 65535, hence 5;
    // three reach 16777215, hence 8; four reach 4294967295, hence 10; and eight reach a number of
    // 20 digits.
    constexpr int Widths[] = {0, 3, 5, 8, 10, 13, 15, 17, 20};
    // Sizes above 8 have no entry and give 0, the same answer as for size 0, so a caller must read
    // 0 as no known width and not as an empty field.
    return byteSize < std::size(Widths) ? Widths[byteSize] : 0;
}

// The name of an enumerated value, found by comparing both type and value with each row in turn.
// The result points to a string literal: it is never null and must not be freed.
const char* V9EnumText(std::uint16_t type, std::uint32_t value) {
    for (const TEnumText& e : EnumTexts)
        if (e.Type == type && e.Value == value) return e.Text;
    // An empty text tells the caller that there is no name, as for type 60 with value 5, where
    // only 4 and 6 are listed. Any fallback, such as showing the number, is left to the caller.
    return "";
}

// The label for a scope type. It returns a string by value, unlike the lookups above, because
// labels for types without a name are put together on the spot.
std::string V9ScopeName(std::uint16_t scopeType) {
    // Types count from 1 and the array from 0, hence the subtraction. The lower test keeps type 0
    // from reading the element before the array: 1 gives "Scope: SYSTEM", 5 gives "Scope:
    // TEMPLATE", and 0 and 6 go on to the line below.
    if (scopeType >= 1 && scopeType <= std::size(ScopeNames)) return ScopeNames[scopeType - 1];
    // Keeps the number in the label, so that different unnamed scopes stay distinct: type 6
    // becomes "Scope: 6".
    return "Scope: " + std::to_string(scopeType);
}

}  // namespace tallowmere
