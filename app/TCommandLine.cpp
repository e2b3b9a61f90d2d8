#include "app/TCommandLine.h"

#include <algorithm>

#include "text/TextRules.h"

namespace tallowmere {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine result;
    // The service switches are looked for first and anywhere, as the service framework does.
    for (const auto& arg : args) {
        const std::string word = UpperCaseAscii(arg);
        if (word == "/INSTALL" || word == "--INSTALL") {
            result.Command = TCommand::cmdInstall;
            return result;
        }
        if (word == "/UNINSTALL" || word == "--UNINSTALL") {
            result.Command = TCommand::cmdUninstall;
            return result;
        }
    }
    if (args.empty()) return result;

    const std::string& first = args.front();
    const std::size_t rest = args.size() - 1;
    auto only = [&](TCommand command) {
        if (rest != 0) {
            result.Command = TCommand::cmdUsageError;
            result.Error = "unexpected argument after " + first + ": " + args[1];
        } else {
            result.Command = command;
        }
        return result;
    };
    if (UpperCaseAscii(first) == "/RUN" || first == "--run") return only(TCommand::cmdRun);
    if (first == "--help" || first == "-h" || first == "/?") return only(TCommand::cmdHelp);
    if (first == "--version" || first == "-V") return only(TCommand::cmdVersion);
    if (first == "status") return only(TCommand::cmdStatus);
    if (first == "templates") return only(TCommand::cmdTemplates);
    if (first == "--config") {
        result.Command = TCommand::cmdConfig;
        result.ConfigArgs.assign(args.begin() + 1, args.end());
        return result;
    }
    if (first == "query" || first == "--query") {
        result.Command = TCommand::cmdQuery;
        result.ConfigArgs.assign(args.begin() + 1, args.end());
        return result;
    }
    result.Command = TCommand::cmdUsageError;
    result.Error = "unknown argument: " + first;
    return result;
}

std::string UsageText() {
    return R"(Usage: tallowmere [COMMAND]

A flow collector: receives NetFlow v1, v5, v6, v7, v8 and v9 and IPFIX over UDP, IPFIX also over
TCP, sFlow v5 over UDP and syslog (RFC 5424, RFC 3164) over UDP or TCP from the configured
sources, and writes every record as a row into CSV or fixed-width files, plain or zstd-compressed,
into tables of an ODBC database (SQLite, PostgreSQL, MariaDB) or into ClickHouse.
Its configuration is the file NetFlow.ini in the folder of the executable, unless the installation
names other folders (below); beside it are the key NetFlow.key, the templates NetFlow.templates
and the log NetFlow_<time>.log (rotated daily and by size). Flow files are
<source>_<sender>_<template>_<time>.csv (.txt, .csv.zst, .txt.zst, with .part while written if
chosen) in the output folder; tables are NFLOW_<source>_<sender>_<template>...
Metrics for Prometheus are served at http://127.0.0.1:9581/metrics, health at /health.

Commands:
  /RUN, --run        run the collector in the foreground until Ctrl-C or SIGTERM, with log
                     lines echoed to standard error
  --config SUBCOMMAND
                     show or change NetFlow.ini (every change is saved at once, with its checks)
  query [OPTIONS] [FILTER]
                     filter, group and count the flows stored in the output folder's files
                     (tallowmere query --help)
  /INSTALL, /UNINSTALL
                     install or remove the systemd service svcTallowmere (needs root); it
                     runs as the system user tallowmere and writes only this folder (or the
                     state and log folders below) and the output folder (or SQLite file's
                     folder) of NetFlow.ini: after changing that folder, run /INSTALL
                     again; started by systemd without a switch, the program runs as that
                     service
  status             ask the running collector (service or foreground run) through its metrics
                     listener: each source's state, rate, totals, last datagram and losses, and
                     the files or tables its streams write now (GET /status on the listener)
  templates          list the templates kept in NetFlow.templates: exporter, V9 or IPFIX,
                     domain, id, fields and age
  -h, --help         show this text and exit
  -V, --version      show the version and exit

Configuration subcommands:
  --config show
        print the configuration; the database password is shown as ********
  --config add-source ADDRESS PORT [DESCRIPTION] [--sflow|--syslog] [--tcp]
        add a source; ADDRESS is an IPv4 or IPv6 address or a host name, PORT is 1 to 65535
        (2055 is usual for NetFlow, 6343 for sFlow, 514 for syslog), DESCRIPTION at most 100
        characters; a NetFlow or IPFIX source unless --sflow or --syslog, received over UDP
        unless --tcp (IPFIX and syslog over TCP; sFlow is UDP only)
  --config remove-source N|ADDRESS
        remove source number N (as listed by show) or the one source with that address
  --config enable N|ADDRESS
  --config disable N|ADDRESS
        start or stop collecting from a source (a disabled source gets no receiver)
  --config output FOLDER [csv|fixed] [zstd] [--rollover SECONDS] [--in-progress part|none]
                     [--keep-days DAYS] [--keep-mib MIB]
        write flows into files in FOLDER, comma-separated (the default) or fixed-width, and
        with zstd compressed as .csv.zst or .txt.zst (independent frames: zstdcat reads them);
        a file also ends after SECONDS, ends in .part while written, and finished files older
        than DAYS or the oldest above MIB in all are deleted (each option kept when not
        given; 0 turns it off)
  --config database CONNECTION-STRING
        write flows into tables of an ODBC database, for example
        "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=flows;Uid=collector;Pwd=secret",
        or of ClickHouse ("Driver=ClickHouse;Server=127.0.0.1;Port=8123;Database=flows")
        (the connection string is stored encrypted)
  --config receive-sockets N|auto
        receive each port of several sources with N sockets, each read by a thread of its own
        (1 to 64; auto, the default: a third of the cores, at most one per source address)
  --config receive-threads N|auto
        read each UDP socket with N threads, for an exporter one thread cannot keep up with
        (1 to 16; auto, the default: one, and more as the socket fills, up to a third of the cores)
  --config metrics ADDRESS:PORT|off
        serve metrics for Prometheus (/metrics) and a health answer (/health) over HTTP on
        the IPv4 ADDRESS:PORT (0.0.0.0:9581 for every interface; IPv6 is refused), or not at
        all; without it 127.0.0.1:9581

Signals: SIGTERM and SIGINT stop the collector; SIGHUP reads the configuration again.

Exit status: 0 on success, 1 when the configuration cannot be read or written, 2 for a wrong
command line (then nothing is written).

Point an exporter at the address of this machine and the port of a configured source, for
example: softflowd -i eth0 -v 9 -n 192.0.2.10:2055
)";
}

}  // namespace tallowmere
