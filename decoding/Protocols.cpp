#include "decoding/Protocols.h"

#include "decoding/fixed/TFixedReader.h"
#include "decoding/sflow/TSFlowReader.h"
#include "decoding/syslog/TSyslogReader.h"
#include "decoding/templates/TTemplateReader.h"

namespace tallowmere {

namespace {

// Read from the buffer, which reads as zero past what arrived, so that a datagram too short
// for its version still names one.
int NetFlowVersion(const TMessage& m) {
    return (m.Buffer[0] << 8) | m.Buffer[1];
}

int SFlowVersion(const TMessage& m) {
    const TBigEndianReader r(m.Buffer, m.Size);
    return static_cast<int>(r.U32(0));
}

int NoVersion(const TMessage&) {
    return 0;
}

std::string NetFlowShown(int version) {
    return version == TTemplateReader::IpfixVersion ? "IPFIX (NetFlow V10)"
                                                    : "NetFlow V" + std::to_string(version);
}

// The version is a 32-bit number on the wire, kept in an int.
std::string SFlowShown(int version) {
    return "sFlow V" + std::to_string(static_cast<std::uint32_t>(version));
}

std::string SyslogShown(int) {
    return "syslog messages";
}

std::string VersionNumber(int stream) {
    return std::to_string(stream);
}

std::string SyslogStreamName(int) {
    return "syslog";
}

constexpr TProtocolRow NetFlowRow(int version, bool tcp, TReaderMaker reader) {
    return {fpNetFlow,     version,
            "NetFlow",     true,
            tcp,           tcp ? TFraming::IpfixLength : TFraming::None,
            true,          NetFlowVersion,
            NetFlowShown,  "V9",
            version,       1,
            VersionNumber, reader};
}

// NetFlow over TCP is IPFIX only: the other versions have no length in their header that would
// frame them.
constexpr TProtocolRow Standard[] = {
    NetFlowRow(1, false, TFixedReader::Make),
    NetFlowRow(5, false, TFixedReader::Make),
    NetFlowRow(6, false, TFixedReader::Make),
    NetFlowRow(7, false, TFixedReader::Make),
    NetFlowRow(8, false, TFixedReader::Make),
    NetFlowRow(9, false, TTemplateReader::MakeV9),
    NetFlowRow(10, true, TTemplateReader::MakeIpfix),
    // sFlow agents send datagrams only.
    {fpSFlow, AnyVersion, "sFlow", true, false, TFraming::None, false, SFlowVersion, SFlowShown,
     "sFlow", TSFlowReader::FlowStream, TSFlowReader::Streams, TSFlowReader::StreamName,
     TSFlowReader::Make},
    {fpSyslog, AnyVersion, "syslog", true, true, TFraming::Syslog, false, NoVersion, SyslogShown,
     "", TSyslogReader::Stream, 1, SyslogStreamName, TSyslogReader::Make},
};

}  // namespace

TProtocolTable StandardProtocols() {
    return Standard;
}

const TProtocolRow* FindProtocol(TProtocolTable table, TProtocol family, int version) {
    const TProtocolRow* any = nullptr;
    for (const TProtocolRow& row : table) {
        if (row.Family != family) continue;
        if (row.Version == version) return &row;
        if (row.Version == AnyVersion) any = &row;
    }
    return any;
}

const TProtocolRow* FamilyRow(TProtocolTable table, TProtocol family) {
    for (const TProtocolRow& row : table)
        if (row.Family == family) return &row;
    return nullptr;
}

std::string FamilyName(TProtocolTable table, TProtocol family) {
    const TProtocolRow* row = FamilyRow(table, family);
    return row ? row->Name : "unknown";
}

bool MayUse(TProtocolTable table, TProtocol family, TIPProtocol transport) {
    for (const TProtocolRow& row : table)
        if (row.Family == family &&
            (transport == ippTCP ? row.Tcp : transport == ippUDP && row.Udp))
            return true;
    return false;
}

TFraming FramingOf(TProtocolTable table, TProtocol family) {
    for (const TProtocolRow& row : table)
        if (row.Family == family && row.Tcp) return row.Framing;
    return TFraming::None;
}

bool DatagramsOnly(TProtocolTable table, TProtocol family) {
    return FamilyRow(table, family) != nullptr && !MayUse(table, family, ippTCP);
}

bool HasVersions(TProtocolTable table, TProtocol family) {
    const TProtocolRow* row = FamilyRow(table, family);
    return row != nullptr && row->Version != AnyVersion;
}

std::string StreamVersionName(TProtocolTable table, int stream) {
    for (const TProtocolRow& row : table)
        if (stream >= row.FirstStream && stream - row.FirstStream < row.Streams)
            return row.StreamName(stream);
    return std::to_string(stream);
}

const TProtocolRow* StreamRow(TProtocolTable table, int stream) {
    for (const TProtocolRow& row : table)
        if (stream >= row.FirstStream && stream - row.FirstStream < row.Streams) return &row;
    return nullptr;
}

std::string StreamVersionName(int stream) {
    return StreamVersionName(StandardProtocols(), stream);
}

}  // namespace tallowmere
