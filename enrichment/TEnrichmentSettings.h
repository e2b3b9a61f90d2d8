// What the enrichment file configures: the networks file, the MaxMind-format databases, and the
// exporters (a static table, and how to poll them over SNMP). docs/enrichment.md shows the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "enrichment/TExporterTable.h"

namespace tallowmere {

struct TSnmpTarget {
    int Version = 0;  // 0: not polled; 2 (v2c) or 3
    std::uint16_t Port = 161;
    std::string Community;
    std::string User;
    std::string AuthProtocol;  // MD5, SHA, SHA-256 ...; empty: noAuth
    std::string AuthPassword;
    std::string PrivProtocol;  // DES, AES; empty: noPriv
    std::string PrivPassword;
};

struct TExporterSettings {
    TAddress Address;
    std::string Name;
    std::vector<TInterfaceInfo> Interfaces;  // the static table
    TSnmpTarget Snmp;
};

struct TBmpSettings {
    bool Listen = false;
    std::string Address = "0.0.0.0";
    std::uint16_t Port = 11019;        // 0: any free port
    std::vector<std::string> Routers;  // who may connect; empty: anyone
};

// Passive BGP sessions that routers open to the collector as to a neighbour.
struct TBgpSettings {
    bool Listen = false;
    std::string Address = "0.0.0.0";
    std::uint16_t Port = 179;            // 0: any free port
    std::uint32_t As = 0;                // the collector's AS
    std::string RouterId;                // its BGP identifier, an IPv4 address
    std::vector<std::string> Neighbors;  // who may connect; none: nobody
};

struct TEnrichmentSettings {
    std::string NetworksFile;
    std::vector<std::string> GeoDatabases;
    std::vector<TExporterSettings> Exporters;
    TBmpSettings Bmp;
    TBgpSettings Bgp;
    int SnmpInterval = 300;     // seconds between two polls of an exporter
    int SnmpTimeout = 2;        // seconds a request waits for its answer
    int SnmpUnknownAgain = 60;  // seconds at least between two polls for an unknown ifIndex
    int FileCheck = 5;          // seconds between two looks at the files' times

    bool Any() const {
        return !NetworksFile.empty() || !GeoDatabases.empty() || !Exporters.empty() || Bmp.Listen ||
               Bgp.Listen;
    }
};

struct TEnrichmentSettingsRead {
    TEnrichmentSettings Settings;
    std::vector<std::string> Refused;  // "line N: why", for each line left out
};

// Sections [networks] (file), [maxmind] (database, more than once), [snmp] (interval, timeout),
// [bmp] (listen = ADDRESS:PORT, [IPv6]:PORT or PORT; router = ADDRESS, more than once),
// [bgp] (listen as for [bmp]; as = NUMBER; router-id = IPv4 ADDRESS; neighbor = ADDRESS, more
// than once)
// and [exporter ADDRESS] (name, if.INDEX = NAME|DESCRIPTION|SPEED, snmp = v2c|v3, port,
// community, user, auth = PROTOCOL:PASSWORD, priv = PROTOCOL:PASSWORD). Relative paths are
// taken from folder.
TEnrichmentSettingsRead ReadEnrichmentSettings(std::string_view text, const std::string& folder);

}  // namespace tallowmere
