// The protocol table: one row for each protocol family or version the collector reads, with
// everything the rest of the house asks of a protocol: its name as shown, the transports it may
// use and how a TCP stream of it is framed, how its streams are numbered and named, and the
// reader that turns its messages into records. The command line, the window, the metrics, the
// start-up checks and the dispatch all read it; to add a protocol, add a reader and a row.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoding/TReader.h"

namespace tallowmere {

// The protocol family of a source, not a NetFlow version; the numbers are what "NetFlow.ini"
// holds. Kept in 8 bits, so that a hand-edited number outside the list is kept (and shows
// through the checks).
enum TProtocol : std::uint8_t { fpNetFlow = 0, fpSFlow = 1, fpSyslog = 2 };
enum TIPProtocol : std::uint8_t { ippUDP = 0, ippTCP = 1 };

// How a TCP stream of the protocol is cut into messages: by the IPFIX message length, or by
// syslog's octet count or line feed (RFC 6587).
enum class TFraming : std::uint8_t { None, IpfixLength, Syslog };

// A row that reads every message of its family, whatever its version.
inline constexpr int AnyVersion = -1;

struct TProtocolRow {
    TProtocol Family;
    int Version;       // the messages' version this row reads, or AnyVersion
    const char* Name;  // the family as shown everywhere: "NetFlow", "sFlow", "syslog"
    bool Udp;          // transports the row's messages may come over
    bool Tcp;
    TFraming Framing;  // over TCP
    // Over TCP each connection has readers of its own (an IPFIX connection's templates are its
    // own); otherwise the connections share the source's.
    bool ConnectionReaders;
    // The version of a message (what picks its row; 0 for a family without versions), and what
    // the log calls the messages of a version ("NetFlow V5").
    int (*VersionOf)(const TMessage& message);
    std::string (*Shown)(int version);
    // What numbers the exporter's datagrams, as loss reports name the numbering.
    const char* DatagramNumbering;
    // The router's numbers of the row's streams, FirstStream and the Streams after it, and the
    // version part of their file and table names.
    int FirstStream;
    int Streams;
    std::string (*StreamName)(int stream);
    TReaderMaker MakeReader;
};

using TProtocolTable = std::span<const TProtocolRow>;

// The protocols of this collector.
TProtocolTable StandardProtocols();

// The row that reads the messages of version of a family: the one of that version, else the
// family's row for any version; null when the family does not read that version.
const TProtocolRow* FindProtocol(TProtocolTable table, TProtocol family, int version);
// The family's first row; null for a family the table does not know.
const TProtocolRow* FamilyRow(TProtocolTable table, TProtocol family);
// "NetFlow", "sFlow", "syslog"; "unknown" for a family the table does not know.
std::string FamilyName(TProtocolTable table, TProtocol family);
// True when some row of the family may come over the transport.
bool MayUse(TProtocolTable table, TProtocol family, TIPProtocol transport);
// The framing of the family's messages over TCP (None when it never uses TCP).
TFraming FramingOf(TProtocolTable table, TProtocol family);
// True for a family the table knows that is never sent over TCP (sFlow): a source of it over TCP
// is refused, since its senders send datagrams only.
bool DatagramsOnly(TProtocolTable table, TProtocol family);
// True when the family's rows are by version (its counts are kept by version).
bool HasVersions(TProtocolTable table, TProtocol family);

// The version part of a stream's file and table names, as the row whose streams hold it names
// it: the NetFlow version for NetFlow streams, "syslog", "sflowflow" or "sflowcounter" and the
// counter record's format; the number itself when no row holds it. The one-argument form reads
// the collector's protocols.
std::string StreamVersionName(TProtocolTable table, int stream);
std::string StreamVersionName(int stream);
// The row whose streams hold the router's stream number; null when none does.
const TProtocolRow* StreamRow(TProtocolTable table, int stream);

}  // namespace tallowmere
