#include "enrichment/TEnrichmentSettings.h"

#include <charconv>

#include "text/TextRules.h"

namespace tallowmere {

namespace {

template <class T>
bool Number(std::string_view text, T& value, T low, T high) {
    T parsed{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

std::string Absolute(std::string_view path, const std::string& folder) {
    if (path.empty() || path.front() == '/' || folder.empty()) return std::string(path);
    return folder + (folder.back() == '/' ? "" : "/") + std::string(path);
}

bool SecretPair(std::string_view value, std::string& protocol, std::string& password) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= value.size()) return false;
    protocol = std::string(value.substr(0, colon));
    password = std::string(value.substr(colon + 1));
    return true;
}

// NAME|DESCRIPTION|SPEED, the last two optional.
bool InterfaceOf(std::string_view value, TInterfaceInfo& info) {
    const std::size_t bar1 = value.find('|');
    info.Name = std::string(TrimBlanks(value.substr(0, bar1)));
    if (bar1 == std::string_view::npos) return true;
    const std::string_view rest = value.substr(bar1 + 1);
    const std::size_t bar2 = rest.find('|');
    info.Descr = std::string(TrimBlanks(rest.substr(0, bar2)));
    if (bar2 == std::string_view::npos) return true;
    return Number(TrimBlanks(rest.substr(bar2 + 1)), info.Speed, 0u, 0xFFFFFFFFu);
}

class TReader {
  public:
    TReader(TEnrichmentSettingsRead& read, const std::string& folder)
        : FRead(read), FFolder(folder) {}

    std::string Line(std::string_view line) {
        if (line.front() == '[') return Section(line);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return "not \"key = value\" nor \"[section]\"";
        const std::string key = LowerCaseAscii(TrimBlanks(line.substr(0, eq)));
        const std::string_view value = TrimBlanks(line.substr(eq + 1));
        switch (FSection) {
            case sNone:
                return Quoted(key) + " before any section";
            case sNetworks:
                if (key != "file") return "[networks] has no key \"" + key + "\"";
                FRead.Settings.NetworksFile = Absolute(value, FFolder);
                return {};
            case sMaxMind:
                if (key != "database") return "[maxmind] has no key \"" + key + "\"";
                FRead.Settings.GeoDatabases.push_back(Absolute(value, FFolder));
                return {};
            case sSnmp:
                return SnmpKey(key, value);
            case sBmp:
                return BmpKey(key, value);
            case sBgp:
                return BgpKey(key, value);
            case sExporter:
                return ExporterKey(key, value);
        }
        return {};
    }

  private:
    std::string Section(std::string_view line) {
        if (line.back() != ']') return "a section's name ends with \"]\"";
        const std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
        const std::string lower = LowerCaseAscii(name);
        FSection = sNone;
        if (lower == "networks") {
            FSection = sNetworks;
        } else if (lower == "maxmind") {
            FSection = sMaxMind;
        } else if (lower == "snmp") {
            FSection = sSnmp;
        } else if (lower == "bmp") {
            FSection = sBmp;
        } else if (lower == "bgp") {
            FSection = sBgp;
        } else if (lower.starts_with("exporter ")) {
            TExporterSettings exporter;
            const std::string_view address = TrimBlanks(name.substr(9));
            if (!ParseAddressText(address, exporter.Address))
                return Quoted(address) + " is not an exporter's address";
            FRead.Settings.Exporters.push_back(std::move(exporter));
            FSection = sExporter;
        } else {
            return "no section [" + std::string(name) + "]";
        }
        return {};
    }

    std::string SnmpKey(const std::string& key, std::string_view value) {
        int* target = key == "interval"        ? &FRead.Settings.SnmpInterval
                      : key == "timeout"       ? &FRead.Settings.SnmpTimeout
                      : key == "unknown-again" ? &FRead.Settings.SnmpUnknownAgain
                                               : nullptr;
        if (target == nullptr) return "[snmp] has no key \"" + key + "\"";
        if (!Number(value, *target, 1, 86400)) return key + " is seconds, 1 to 86400";
        return {};
    }

    std::string ExporterKey(const std::string& key, std::string_view value) {
        TExporterSettings& e = FRead.Settings.Exporters.back();
        if (key == "name") {
            e.Name = std::string(value);
        } else if (key.starts_with("if.")) {
            TInterfaceInfo info;
            if (!Number(std::string_view(key).substr(3), info.Index, 0u, 0xFFFFFFFFu))
                return Quoted(key) + ": if.INDEX takes an interface index";
            if (!InterfaceOf(value, info)) return "an interface is NAME|DESCRIPTION|SPEED (Mbit/s)";
            e.Interfaces.push_back(std::move(info));
        } else if (key == "snmp") {
            const std::string v = LowerCaseAscii(value);
            if (v != "v2c" && v != "v3") return "snmp is v2c or v3";
            e.Snmp.Version = v == "v2c" ? 2 : 3;
        } else if (key == "port") {
            if (!Number<std::uint16_t>(value, e.Snmp.Port, 1, 65535)) return "port is 1 to 65535";
        } else if (key == "community") {
            e.Snmp.Community = std::string(value);
        } else if (key == "user") {
            e.Snmp.User = std::string(value);
        } else if (key == "auth") {
            if (!SecretPair(value, e.Snmp.AuthProtocol, e.Snmp.AuthPassword))
                return "auth is PROTOCOL:PASSWORD";
        } else if (key == "priv") {
            if (!SecretPair(value, e.Snmp.PrivProtocol, e.Snmp.PrivPassword))
                return "priv is PROTOCOL:PASSWORD";
        } else {
            return "[exporter] has no key \"" + key + "\"";
        }
        return {};
    }

    std::string BmpKey(const std::string& key, std::string_view value) {
        TBmpSettings& bmp = FRead.Settings.Bmp;
        if (key == "router") {
            TAddress router;
            if (!ParseAddressText(value, router))
                return Quoted(value) + " is not a router's address";
            bmp.Routers.emplace_back(value);
            return {};
        }
        if (key != "listen") return "[bmp] has no key " + Quoted(key);
        if (std::string error = ListenValue(value, bmp.Address, bmp.Port); !error.empty())
            return error;
        bmp.Listen = true;
        return {};
    }

    std::string BgpKey(const std::string& key, std::string_view value) {
        TBgpSettings& bgp = FRead.Settings.Bgp;
        TAddress address;
        if (key == "neighbor") {
            if (!ParseAddressText(value, address))
                return Quoted(value) + " is not a neighbour's address";
            bgp.Neighbors.emplace_back(value);
        } else if (key == "router-id") {
            if (!ParseAddressText(value, address) || address.IsV6)
                return "router-id is an IPv4 address";
            bgp.RouterId = std::string(value);
        } else if (key == "as") {
            std::string_view number = value;
            if (number.size() > 2 && LowerCaseAscii(number.substr(0, 2)) == "as")
                number = number.substr(2);
            if (!Number(number, bgp.As, 1u, 0xFFFFFFFFu))
                return "as is an AS number, 1 to 4294967295";
        } else if (key == "listen") {
            if (std::string error = ListenValue(value, bgp.Address, bgp.Port); !error.empty())
                return error;
            bgp.Listen = true;
        } else {
            return "[bgp] has no key " + Quoted(key);
        }
        return {};
    }

    // PORT, ADDRESS:PORT or [IPv6]:PORT.
    std::string ListenValue(std::string_view value, std::string& listenAddress,
                            std::uint16_t& listenPort) {
        std::string_view address, port = value;
        const std::size_t colon = value.rfind(':');
        if (colon != std::string_view::npos) {
            address = value.substr(0, colon);
            port = value.substr(colon + 1);
            if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            TAddress parsed;
            if (!ParseAddressText(address, parsed))
                return Quoted(address) + " is not an address to listen on";
        }
        if (!Number<std::uint16_t>(port, listenPort, 0, 65535))
            return "listen is PORT, ADDRESS:PORT or [IPv6]:PORT";
        if (!address.empty()) listenAddress = std::string(address);
        return {};
    }

    enum { sNone, sNetworks, sMaxMind, sSnmp, sBmp, sBgp, sExporter } FSection = sNone;
    TEnrichmentSettingsRead& FRead;
    const std::string& FFolder;
};

}  // namespace

TEnrichmentSettingsRead ReadEnrichmentSettings(std::string_view text, const std::string& folder) {
    TEnrichmentSettingsRead read;
    TReader reader(read, folder);
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::string why = reader.Line(line);
        if (!why.empty()) read.Refused.push_back("line " + std::to_string(number) + ": " + why);
    }
    for (TExporterSettings& e : read.Settings.Exporters) SortInterfaces(e.Interfaces);
    return read;
}

}  // namespace tallowmere
