// End to end: the real collector executable in its foreground run, configured with its own
// --config commands to write into SQLite, PostgreSQL, MariaDB or ClickHouse, fed V5, V7 and V9
// datagrams over loopback by the load generator; the tables must hold exactly the rows the
// generator expects, under the generator's header names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "ClickHouseTestSupport.h"
#include "DatabaseTestSupport.h"
#include "TcpForwarder.h"
#include "enrichment/EnrichmentColumns.h"
#include "tests/bmp/BmpBuilder.h"
#include "tests/bmp/BmpSession.h"
#include "tests/support/CollectorProcess.h"
#include "tests/support/TestFiles.h"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

// RFC 4180 records of a CSV text.
std::vector<TRow> ParseCsv(const std::string& text) {
    std::vector<TRow> records;
    TRow record;
    std::string value;
    // `any` records that the current record has begun, even if its last value is empty. It lets
    // `a,""` give two values and `a,` give a value plus an empty one, while a blank line gives no
    // record at all.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted value stands for one quote: `"a""b"` is read as a"b.
            // The second quote is skipped here, or it would end the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                value.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                value.push_back(c);
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(std::move(value));
            value.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            // CR LF, a lone CR and a lone LF each end a record. Line breaks inside quotes never
            // get here, as the quoted branch keeps them in the value.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !value.empty()) record.push_back(std::move(value));
            if (!record.empty()) records.push_back(std::move(record));
            record.clear();
            value.clear();
            any = false;
        } else {
            value.push_back(c);
            any = true;
        }
    }
    // The last record may end with the text instead of a line break, so it is completed here by
    // the same two steps.
    if (any || !value.empty()) record.push_back(std::move(value));
    if (!record.empty()) records.push_back(std::move(record));
    return records;
}

// One expected stream of the load generator: "<sender>_<template>_<n>.csv".
struct TExpectedStream {
    // The file name up to its last underscore: "7_5_1.csv" gives "7_5". The tests build table
    // names from it.
    std::string SenderTemplate;  // "7_5"
    std::vector<std::string> Header;
    std::vector<TRow> Rows;  // sorted
};

std::vector<TExpectedStream> ReadExpected(const std::string& folder) {
    std::vector<TExpectedStream> streams;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::vector<TRow> records = ParseCsv(ReadFile(entry.path().string()));
        if (records.empty()) continue;
        TExpectedStream stream;
        stream.SenderTemplate = name.substr(0, name.rfind('_'));
        stream.Header.assign(records.front().begin(), records.front().end());
        stream.Rows.assign(records.begin() + 1, records.end());
        std::sort(stream.Rows.begin(), stream.Rows.end());
        streams.push_back(std::move(stream));
    }
    return streams;
}

// Starts words with standard input from stdinFile and both output streams appended to
// outputFile; with running, returns 0 and leaves it running, else waits for its exit status.
int Spawn(const std::vector<std::string>& words, const std::string& stdinFile,
          const std::string& outputFile, pid_t* running = nullptr) {
    pid_t pid = -1;
    if (test::SpawnProgram(words, {stdinFile, outputFile, "", true, 0600}, pid) != 0) return -1;
    if (running != nullptr) {
        *running = pid;
        return 0;
    }
    return test::ExitStatus(pid);
}

// The enrichment test's own files: a networks file of nested prefixes over both families (one
// name wider than its column's width, one with a blank and a character outside ASCII) and an
// exporter with a static interface table, and a BMP listener for routes.
void WriteEnrichmentFiles(const std::string& folder, const std::string& exporter,
                          std::uint16_t bmpPort) {
    std::ofstream networks(folder + "/networks.csv", std::ios::trunc);
    networks << "# prefix,name,role,site,region,tenant,AS\n"
                "0.0.0.0/1,low half,edge,par1,emea,acme,64500\n"
                "128.0.0.0/1,high-half-of-the-ipv4-space-named-at-length,core,fra1,emea,,64501\n"
                "10.0.0.0/8,z\xc3\xbcrich dc,datacenter,zrh1,emea,beta,AS64502\n"
                "::/0,all-of-v6,v6,,,,64503\n"
                "2001:db8::/32,doc-v6,lab,,,,\n";
    std::ofstream settings(folder + "/enrichment.conf", std::ios::trunc);
    settings << "[networks]\nfile = networks.csv\n\n[bmp]\nlisten = 127.0.0.1:" << bmpPort
             << "\n\n[exporter " << exporter
             << "]\nname = loadgen exporter\nif.1 = ge-0/0/1|uplink one to the transit provider "
                "in the basement of the second building, rack 4|10000\nif.2 = ge-0/0/2||40000\n";
}

// A Loc-RIB route over each half of the IPv4 space and one over the IPv6 space, with AS paths
// longer than their column's width. The session stays open while the caller holds it.
std::unique_ptr<bmp::build::TBmpSession> AnnounceRoutes(std::uint16_t bmpPort) {
    using namespace bmp::build;
    std::vector<std::uint32_t> path;
    for (std::uint32_t as = 4200000001u; path.size() < 16; ++as) path.push_back(as);
    auto session = std::make_unique<TBmpSession>(bmpPort);
    const TBytes peer = PeerHeader("0.0.0.0", 0, 0, 3);
    session->Send(Initiation("edge router"));
    session->Send(AnnounceV4(peer, {"0.0.0.0/1"}, path, "192.0.2.1"));
    session->Send(AnnounceV4(peer, {"128.0.0.0/1"}, {64510, 64511}, "192.0.2.2"));
    session->Send(AnnounceV6(peer, {"::/1", "8000::/1"}, path, "2001:db8::1"));
    return session;
}

// The values of row from first to its end, or to last.
TRow Slice(const TRow& row, std::size_t first, std::size_t last = SIZE_MAX) {
    TRow part;
    for (std::size_t i = first; i < row.size() && i < last; ++i) part.push_back(row[i]);
    return part;
}

// The values of the columns that name a row's addresses and interfaces: the key under which the
// same flow of the same seed is found in another run.
std::string EnrichmentKey(const std::vector<std::string>& header, const TRow& row) {
    static const std::vector<std::string> inputs{
        "SrcAddress",    "DstAddress",  "IPV4_SRC_ADDR", "IPV4_DST_ADDR", "IPV6_SRC_ADDR",
        "IPV6_DST_ADDR", "InputSnmpIf", "OutputSnmpIf",  "INPUT_SNMP",    "OUTPUT_SNMP"};
    std::string key;
    for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
        if (std::find(inputs.begin(), inputs.end(), header[i]) != inputs.end())
            key += header[i] + "=" + std::string(row[i]) + ";";
    return key;
}

// What the enriched files of a run hold: each stream's header and, by EnrichmentKey, each
// line's enrichment values.
struct TFileEnrichment {
    std::map<std::string, std::vector<std::string>> Headers;  // by "<sender>_<template>"
    std::map<std::string, TRow> Values;
    std::size_t Lines = 0;
    std::size_t Routed = 0;  // lines with an AS path wider than its column's width
};

TFileEnrichment ReadFileEnrichment(const std::string& folder, const std::string& source) {
    TFileEnrichment files;
    for (const TExpectedStream& stream : ReadExpected(folder)) {
        // "<source>_<sender>_<template>" of "<source>_<sender>_<template>_<time>.csv", where the
        // source is the address (with "-udpPORT" when it has several sources)
        EXPECT_EQ(stream.SenderTemplate.rfind(source, 0), 0u) << stream.SenderTemplate;
        files.Headers[stream.SenderTemplate.substr(stream.SenderTemplate.find('_') + 1)] =
            stream.Header;
        const auto split = std::find(stream.Header.begin(), stream.Header.end(), "ExporterName");
        if (split == stream.Header.end()) continue;  // options records: nothing to enrich
        const std::size_t at = static_cast<std::size_t>(split - stream.Header.begin());
        const std::size_t path = static_cast<std::size_t>(
            std::find(stream.Header.begin(), stream.Header.end(), "SrcASPath") -
            stream.Header.begin());
        for (const TRow& row : stream.Rows) {
            files.Values[EnrichmentKey(stream.Header, row)] = Slice(row, at);
            files.Routed += path < row.size() && row[path].size() > 64;
            ++files.Lines;
        }
    }
    return files;
}

// A copy of the collector in a folder of its own, with a source address of its own.
class CollectorRunTest : public ::testing::Test {
  protected:
    void Prepare(const std::string& connection, const std::string& engine) {
        FConnection = connection;
        if (FConnection.empty()) {
            if (ServersExpected()) FAIL() << "no connection string for " << engine;
            GTEST_SKIP() << engine << " server not started (run through ctest)";
        }
        FExe = test::CopyOfCollector(FFolder, TM_TALLOWMERE_EXE).string();
        // A loopback address of its own keeps this run's tables apart from other runs'.
        std::random_device seed;
        FSource = "127." + std::to_string(1 + seed() % 250) + "." +
                  std::to_string(1 + seed() % 250) + "." + std::to_string(1 + seed() % 250);
    }

    void TearDown() override {
        // Reached with a live collector when a test ended before StopCollector. The check matters
        // because kill with -1 would signal every process this user may signal.
        if (FCollector > 0) {
            ::kill(FCollector, SIGKILL);
            ::waitpid(FCollector, nullptr, 0);
        }
    }

    std::string SourceTablePart() const {
        std::string part = FSource;
        std::replace(part.begin(), part.end(), '.', '_');
        return part;
    }

    std::string Path(const std::string& name) const { return FFolder.Str() + "/" + name; }
    std::string Log() const { return ReadFile(Path("collector.txt")); }

    // The connection string goes in on standard input, never on a command line.
    int Configure(const std::vector<std::string>& args, const std::string& input = "") {
        {
            // The inner block closes the stream, so the text is on disk before the child opens the
            // file. Truncating removes the input of the previous call.
            std::ofstream in(Path("stdin.txt"), std::ios::trunc);
            in << input << "\n";
        }
        ::chmod(Path("stdin.txt").c_str(), 0600);
        std::vector<std::string> words{FExe, "--config"};
        words.insert(words.end(), args.begin(), args.end());
        return Spawn(words, Path("stdin.txt"), Path("config.txt"));
    }

    // Configures the destination and one source, starts the collector and waits until it
    // listens; then the load generator sends its flows. Returns the streams it expects.
    std::vector<TExpectedStream> RunLoad(const std::vector<std::string>& loadArgs) {
        const std::uint16_t port = UnusedLoopbackPort(SOCK_DGRAM);
        EXPECT_EQ(Configure({"database", "-"}, FConnection), 0) << ReadFile(Path("config.txt"));
        EXPECT_EQ(Configure({"add-source", FSource, std::to_string(port), "db"}), 0)
            << ReadFile(Path("config.txt"));
        EXPECT_EQ(Spawn({FExe, "/RUN"}, "/dev/null", Path("collector.txt"), &FCollector), 0);
        EXPECT_TRUE(WaitUntil([&] {
            return Log().find("Listening on UDP port") != std::string::npos;
        })) << Log();
        std::vector<std::string> words{
            TM_LOADGEN_EXE, "--host", FSource, "--bind", FSource, "--port", std::to_string(port)};
        words.insert(words.end(), loadArgs.begin(), loadArgs.end());
        words.insert(words.end(), {"--expect", Path("expected")});
        EXPECT_EQ(Spawn(words, "/dev/null", Path("loadgen.txt")), 0)
            << ReadFile(Path("loadgen.txt"));
        return ReadExpected(Path("expected"));
    }

    void StopCollector() {
        ::kill(FCollector, SIGTERM);
        int status = 0;
        // If this fails, FCollector keeps its value and TearDown still kills the process.
        ASSERT_EQ(::waitpid(FCollector, &status, 0), FCollector);
        // Cleared as soon as the child is reaped and before the exit check, so TearDown can't
        // signal a process id that the system may have given to another process.
        FCollector = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    }

    // Starts the collector, opens a BMP session with AnnounceRoutes and waits for its table, runs
    // the load generator once per load (with --expect into expect when given), waits for done,
    // and stops the collector.
    void RunWithRoutes(std::uint16_t bmpPort, const std::vector<std::vector<std::string>>& loads,
                       const std::string& expect, const std::function<bool()>& done) {
        std::ofstream(Path("collector.txt"), std::ios::trunc).close();
        ASSERT_EQ(Spawn({FExe, "/RUN"}, "/dev/null", Path("collector.txt"), &FCollector), 0);
        ASSERT_TRUE(WaitUntil([&] {
            return Log().find("Listening on UDP port") != std::string::npos &&
                   Log().find("for the routers' sessions") != std::string::npos;
        })) << Log();
        const auto session = AnnounceRoutes(bmpPort);
        ASSERT_TRUE(WaitUntil([&] {
            return Log().find("is router edge router") != std::string::npos;
        })) << Log();
        // The listener publishes a new table at most once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        for (const std::vector<std::string>& load : loads) {
            std::vector<std::string> words{TM_LOADGEN_EXE};
            words.insert(words.end(), load.begin(), load.end());
            if (!expect.empty()) words.insert(words.end(), {"--expect", Path(expect)});
            ASSERT_EQ(Spawn(words, "/dev/null", Path("loadgen.txt")), 0)
                << ReadFile(Path("loadgen.txt"));
        }
        ASSERT_TRUE(WaitUntil(done, std::chrono::seconds(30))) << Log();
        EXPECT_EQ(Log().find("[E]"), std::string::npos) << Log();
        StopCollector();
    }

    // True once the lines of the files in folder stopped growing since the call before.
    bool FilesSettled(const std::string& folder, std::size_t& lines) {
        std::size_t now = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            now += ParseCsv(ReadFile(entry.path().string())).size();
        const bool still = now > 0 && now == lines;
        lines = now;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return still;
    }

    TTempFolder FFolder;
    std::string FConnection, FExe, FSource;
    // Process id of a collector still to be reaped, or -1 if there is none.
    pid_t FCollector = -1;
};

class CollectorDatabaseTest : public CollectorRunTest,
                              public ::testing::WithParamInterface<TEngine> {
  protected:
    void SetUp() override {
        Prepare(ConnectionStringFor(GetParam(), FFolder.Path()), EngineName(GetParam()));
    }
};

TEST_P(CollectorDatabaseTest, V5V7AndV9OptionsStreamsEndUpInTheirTables) {
    TDbInspector inspector(FConnection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.ErrorMsg();
    const std::string prefix = "NFLOW_" + SourceTablePart();
    // The address is random, one of 250 * 250 * 250 = 15,625,000, and may have been drawn before.
    // Tables left under it would add rows to the counts below.
    for (const std::string& table : inspector.Tables(prefix))
        inspector.Exec("drop table " + inspector.Quote(table));

    const std::vector<TExpectedStream> expected =
        RunLoad({"--versions", "5,7,9", "--v9-templates", "options", "--flows", "3000", "--rate",
                 "20000", "--seed", "21"});
    ASSERT_EQ(expected.size(), 3u);

    for (const TExpectedStream& stream : expected) {
        SCOPED_TRACE(stream.SenderTemplate);
        // The closing underscore keeps stream 7_5 from also matching a table of 7_50.
        const std::string streamPrefix = prefix + "_" + stream.SenderTemplate + "_";
        std::string table;
        // The table may not exist yet, so its name is looked up again on each try. Using >= lets
        // surplus rows end the wait too, and the row comparison then shows them.
        ASSERT_TRUE(WaitUntil([&] {
            const auto tables = inspector.Tables(streamPrefix);
            if (tables.size() != 1) return false;
            table = tables[0];
            return inspector.RowCount(table) >= stream.Rows.size();
        })) << Log();
        std::vector<std::string> names;
        // `id` is not among the generator's headers. The other names must match in order as well
        // as in spelling.
        for (const TColumnInfo& column : inspector.Columns(table))
            if (column.Name != "id") names.push_back(column.Name);
        EXPECT_EQ(names, stream.Header);
        EXPECT_EQ(inspector.Rows(table, stream.Header), stream.Rows);
    }
    EXPECT_EQ(Log().find("[E]"), std::string::npos) << Log();
    StopCollector();
}

// GoogleTest puts the returned text into the test's name, so engine names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, CollectorDatabaseTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& info) { return EngineName(info.param); });

class CollectorEnrichedDatabaseTest : public CollectorDatabaseTest {};

// The same load into enriched CSV files and then into enriched tables: a table has the record's
// own columns, then the enrichment columns with the files' header names, and each row the values
// its line has in the files; the tables of a run without the columns stay as they were.
TEST_P(CollectorEnrichedDatabaseTest, TablesGetTheEnrichmentColumnsWithTheFilesValues) {
    TDbInspector inspector(FConnection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.ErrorMsg();
    const std::string prefix = "NFLOW_" + SourceTablePart() + "_";
    for (const std::string& table : inspector.Tables(prefix))
        inspector.Exec("drop table " + inspector.Quote(table));
    const std::uint16_t bmpPort = UnusedLoopbackPort(SOCK_STREAM);
    WriteEnrichmentFiles(FFolder.Str(), FSource, bmpPort);
    ASSERT_EQ(Configure({"enrichment", Path("enrichment.conf")}), 0)
        << ReadFile(Path("config.txt"));
    const std::uint16_t port = UnusedLoopbackPort(SOCK_DGRAM);
    ASSERT_EQ(Configure({"add-source", FSource, std::to_string(port), "enriched"}), 0)
        << ReadFile(Path("config.txt"));
    const std::vector<std::string> load{
        "--host",     FSource,  "--bind",  FSource, "--port", std::to_string(port),
        "--versions", "5,9,10", "--flows", "3000",  "--rate", "20000",
        "--seed",     "41"};
    const auto run = [&](const std::string& expect, const std::function<bool()>& done) {
        RunWithRoutes(bmpPort, {load}, expect, done);
    };
    const auto stored = [&](const std::string& expect, const std::string& like) {
        std::size_t rows = 0, found = 0;
        for (const TExpectedStream& stream : ReadExpected(Path(expect))) rows += stream.Rows.size();
        for (const std::string& table : inspector.Tables(prefix))
            if (table.find(like) != std::string::npos || like.empty())
                found += inspector.RowCount(table);
        return found >= rows;
    };

    // First the tables of a destination without the columns: the earlier layout.
    ASSERT_EQ(Configure({"database", "-"}, FConnection), 0) << ReadFile(Path("config.txt"));
    run("expected-plain", [&] { return stored("expected-plain", ""); });
    const std::vector<std::string> earlier = inspector.Tables(prefix);
    ASSERT_FALSE(earlier.empty());
    std::map<std::string, std::size_t> earlierRows;
    for (const std::string& table : earlier) earlierRows[table] = inspector.RowCount(table);

    // The files' lines of the same flows.
    fs::create_directory(Path("flows"));
    ASSERT_EQ(Configure({"output", Path("flows"), "csv", "enriched"}), 0)
        << ReadFile(Path("config.txt"));
    std::size_t lines = 0;
    run("expected-files", [&] { return FilesSettled(Path("flows"), lines); });
    const TFileEnrichment files = ReadFileEnrichment(Path("flows"), FSource);
    ASSERT_FALSE(files.Values.empty());
    EXPECT_GT(files.Routed, 0u);  // the routes reached the rows, with paths wider than the column

    // The same flows into tables with the columns.
    ASSERT_EQ(Configure({"database", "-", "enriched"}, FConnection), 0)
        << ReadFile(Path("config.txt"));
    run("expected", [&] {
        std::size_t rows = 0, found = 0;
        for (const TExpectedStream& stream : ReadExpected(Path("expected")))
            rows += stream.Rows.size();
        for (const std::string& table : inspector.Tables(prefix))
            if (std::find(earlier.begin(), earlier.end(), table) == earlier.end())
                found += inspector.RowCount(table);
        return found >= rows;
    });

    for (const auto& [table, rows] : earlierRows) {
        SCOPED_TRACE(table);
        EXPECT_EQ(inspector.RowCount(table), rows);
        for (const TColumnInfo& column : inspector.Columns(table))
            EXPECT_NE(column.Name, "ExporterName");
    }
    std::size_t enrichedRows = 0;
    for (const TExpectedStream& stream : ReadExpected(Path("expected"))) {
        SCOPED_TRACE(stream.SenderTemplate);
        const std::string streamPrefix = prefix + stream.SenderTemplate + "_";
        std::vector<std::string> tables;
        for (const std::string& table : inspector.Tables(streamPrefix))
            if (std::find(earlier.begin(), earlier.end(), table) == earlier.end())
                tables.push_back(table);
        ASSERT_EQ(tables.size(), 1u);
        std::vector<std::string> names;
        std::vector<std::size_t> sizes;
        for (const TColumnInfo& column : inspector.Columns(tables[0])) {
            if (column.Name == "id") continue;
            names.push_back(column.Name);
            sizes.push_back(static_cast<std::size_t>(std::max(column.Size, 0ll)));
        }
        ASSERT_EQ(names, files.Headers.at(stream.SenderTemplate));
        const std::vector<TRow> rows = inspector.Rows(tables[0], names);
        ASSERT_EQ(rows.size(), stream.Rows.size());
        std::vector<TRow> own;
        for (const TRow& row : rows) {
            own.push_back(Slice(row, 0, stream.Header.size()));
            if (names.size() == stream.Header.size()) continue;
            const auto file = files.Values.find(EnrichmentKey(names, row));
            ASSERT_NE(file, files.Values.end()) << EnrichmentKey(names, row);
            EXPECT_EQ(Slice(row, stream.Header.size()), file->second);
            ++enrichedRows;
        }
        // The record's own values as the table keeps them: cut to their columns' sizes.
        std::vector<TRow> sent;
        for (const TRow& row : stream.Rows) {
            TRow cut;
            for (std::size_t i = 0; i < row.size(); ++i) cut.push_back(row[i].substr(0, sizes[i]));
            sent.push_back(std::move(cut));
        }
        std::sort(own.begin(), own.end());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(own, sent);
    }
    EXPECT_GT(enrichedRows, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, CollectorEnrichedDatabaseTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& info) { return EngineName(info.param); });

class CollectorClickHouseTest : public CollectorRunTest {
  protected:
    void SetUp() override { Prepare(ServerSetting("TM_CH_CONNECTION"), "ClickHouse"); }
};

// The kind of a column's values, from its type and (for numbers that may stand for addresses) the
// text the files hold.
TFieldKind KindOfColumn(const std::string& type, std::string_view sample) {
    if (type == "FixedString(16)" || type == "IPv6") return TFieldKind::fkIPv6;
    if (type == "IPv4") return TFieldKind::fkIPv4;
    if (type == "DateTime('UTC')") return TFieldKind::fkTime;
    if (type == "Nullable(DateTime('UTC'))") return TFieldKind::fkTimeOrEmpty;
    // Only types that begin with UInt go on to the sample. "String" and also "Nullable(UInt32)"
    // are read as text.
    if (type.rfind("UInt", 0) != 0) return TFieldKind::fkText;
    if (sample.find('.') != std::string_view::npos) return TFieldKind::fkIPv4;
    if (sample.find(':') != std::string_view::npos) return TFieldKind::fkMac;
    return TFieldKind::fkDecimal;
}

TEST_F(CollectorClickHouseTest, V5V9AndIpfixStreamsReadBackRowByRowAsTheFilesHoldThem) {
    TClickHouseInspector inspector(FConnection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.LastError();
    const std::string prefix = "NFLOW_" + SourceTablePart();
    inspector.DropTables(prefix);

    // The expected rows hold, after each time, its milliseconds as the datagram gives them.
    const std::vector<TExpectedStream> expected =
        RunLoad({"--versions", "5,9,10", "--flows", "4000", "--rate", "20000", "--seed", "16",
                 "--expect-milliseconds"});
    ASSERT_GE(expected.size(), 3u);
    for (const TExpectedStream& stream : expected) {
        SCOPED_TRACE(stream.SenderTemplate);
        const std::string table = prefix + "_" + stream.SenderTemplate;
        ASSERT_TRUE(WaitUntil([&] { return inspector.RowCount(table) >= stream.Rows.size(); }))
            << Log();
        THeaderList headers;
        std::vector<std::string> names;
        // At least one column must have a type other than String, so a table that stores
        // everything as text fails even if its rows read back correctly.
        bool typed = false;
        for (const TClickHouseColumn& column : inspector.Columns(table)) {
            if (names.size() == stream.Header.size()) break;  // the time received, computed ones
            // The number of names gathered so far is also the index of this column's value in the
            // row, so headers and names must grow together.
            const std::string_view sample = stream.Rows.front()[names.size()];
            headers.push_back({column.Name, 0, KindOfColumn(column.Type, sample)});
            names.push_back(column.Name);
            typed = typed || column.Type != "String";
        }
        EXPECT_TRUE(typed);
        EXPECT_EQ(names, stream.Header);
        EXPECT_EQ(inspector.RowsAsText(table, headers, names), stream.Rows);
    }
    EXPECT_EQ(Log().find("[E]"), std::string::npos) << Log();
    StopCollector();
}

TEST_F(CollectorClickHouseTest, SFlowStreamsReadBackRowByRowAsTheirFilesHoldThem) {
    // The same sFlow load (one seed) into CSV files, then into ClickHouse.
    TClickHouseInspector inspector(FConnection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.LastError();
    const std::string prefix = "NFLOW_" + SourceTablePart() + "_";
    inspector.DropTables(prefix);
    const std::uint16_t port = UnusedLoopbackPort(SOCK_DGRAM);
    fs::create_directory(Path("flows"));
    ASSERT_EQ(Configure({"output", Path("flows"), "csv"}), 0) << ReadFile(Path("config.txt"));
    ASSERT_EQ(Configure({"add-source", FSource, std::to_string(port), "sflow", "--sflow"}), 0)
        << ReadFile(Path("config.txt"));
    const auto run = [&](const std::function<bool()>& done) {
        std::ofstream(Path("collector.txt"), std::ios::trunc).close();  // this run's lines only
        ASSERT_EQ(Spawn({FExe, "/RUN"}, "/dev/null", Path("collector.txt"), &FCollector), 0);
        ASSERT_TRUE(WaitUntil([&] {
            return Log().find("Listening on UDP port") != std::string::npos;
        })) << Log();
        ASSERT_EQ(Spawn({TM_LOADGEN_EXE, "--host", FSource, "--bind", FSource, "--port",
                         std::to_string(port), "--sflow", "--counter-every", "5", "--datagrams",
                         "200", "--rate", "2000", "--rate-unit", "datagrams", "--seed", "23"},
                        "/dev/null", Path("loadgen.txt")),
                  0)
            << ReadFile(Path("loadgen.txt"));
        ASSERT_TRUE(WaitUntil(done)) << Log();
        StopCollector();
    };
    // The files are whole once their lines stop growing after the load generator has ended.
    std::size_t lines = 0;
    run([&] {
        std::size_t now = 0;
        if (fs::exists(Path("flows")))
            for (const auto& entry : fs::directory_iterator(Path("flows")))
                now += ParseCsv(ReadFile(entry.path().string())).size();
        const bool still = now > 0 && now == lines;
        lines = now;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return still;
    });
    const std::vector<TExpectedStream> expected = ReadExpected(Path("flows"));
    ASSERT_GE(expected.size(), 2u);  // flow samples and counter samples

    ASSERT_EQ(Configure({"database", "-"}, FConnection), 0) << ReadFile(Path("config.txt"));
    std::size_t rows = 0;
    for (const TExpectedStream& stream : expected) rows += stream.Rows.size();
    run([&] {
        std::size_t stored = 0;
        for (const std::string& table : inspector.Tables(prefix))
            stored += inspector.RowCount(table);
        return stored >= rows;
    });
    for (const TExpectedStream& stream : expected) {
        SCOPED_TRACE(stream.SenderTemplate);
        std::string table = "NFLOW_" + stream.SenderTemplate;  // the file's name, dots as "_"
        std::replace(table.begin(), table.end(), '.', '_');
        THeaderList headers;
        std::vector<std::string> names;
        for (const TClickHouseColumn& column : inspector.Columns(table)) {
            if (names.size() == stream.Header.size()) break;
            const std::string_view sample = stream.Rows.front()[names.size()];
            headers.push_back({column.Name, 0, KindOfColumn(column.Type, sample)});
            names.push_back(column.Name);
        }
        EXPECT_EQ(names, stream.Header);
        EXPECT_EQ(inspector.RowsAsText(table, headers, names), stream.Rows);
    }
    EXPECT_EQ(Log().find("[E]"), std::string::npos) << Log();
}

// The kind in which a column of an enrichment input (an address or an interface) reads back as
// the files' text.
TFieldKind KindOfInput(const std::string& name, const std::string& type) {
    if (type == "FixedString(16)" || type == "IPv6") return TFieldKind::fkIPv6;
    const bool address =
        name.find("ADDR") != std::string::npos || name.find("Address") != std::string::npos;
    if (type == "IPv4" || (address && type == "UInt32")) return TFieldKind::fkIPv4;
    return type.rfind("UInt", 0) == 0 ? TFieldKind::fkDecimal : TFieldKind::fkText;
}

// The same NetFlow (V5, V9, IPFIX) and sFlow load into enriched CSV files, then into ClickHouse,
// whose streams take the enrichment columns typed: each row's enrichment values, read back as
// text, are its line's, whether the files' line was written from the datagram (V5) or from a row
// (sFlow, templates with text fields).
TEST_F(CollectorClickHouseTest, EnrichedStreamsHoldTheValuesOfTheFilesLines) {
    TClickHouseInspector inspector(FConnection);
    ASSERT_TRUE(inspector.IsOpen()) << inspector.LastError();
    const std::string prefix = "NFLOW_" + SourceTablePart() + "_";
    inspector.DropTables(prefix);
    const std::uint16_t bmpPort = UnusedLoopbackPort(SOCK_STREAM);
    WriteEnrichmentFiles(FFolder.Str(), FSource, bmpPort);
    ASSERT_EQ(Configure({"enrichment", Path("enrichment.conf")}), 0)
        << ReadFile(Path("config.txt"));
    const std::uint16_t port = UnusedLoopbackPort(SOCK_DGRAM);
    const std::uint16_t sflowPort = UnusedLoopbackPort(SOCK_DGRAM);
    ASSERT_EQ(Configure({"add-source", FSource, std::to_string(port), "netflow"}), 0)
        << ReadFile(Path("config.txt"));
    ASSERT_EQ(Configure({"add-source", FSource, std::to_string(sflowPort), "sflow", "--sflow"}), 0)
        << ReadFile(Path("config.txt"));
    const std::vector<std::vector<std::string>> loads{
        {"--host", FSource, "--bind", FSource, "--port", std::to_string(port), "--versions",
         "5,9,10", "--flows", "3000", "--rate", "20000", "--seed", "43"},
        {"--host", FSource, "--bind", FSource, "--port", std::to_string(sflowPort), "--sflow",
         "--datagrams", "200", "--rate", "2000", "--rate-unit", "datagrams", "--seed", "44"}};

    fs::create_directory(Path("flows"));
    ASSERT_EQ(Configure({"output", Path("flows"), "csv", "enriched"}), 0)
        << ReadFile(Path("config.txt"));
    std::size_t lines = 0;
    RunWithRoutes(bmpPort, loads, "", [&] { return FilesSettled(Path("flows"), lines); });
    const TFileEnrichment files = ReadFileEnrichment(Path("flows"), FSource);
    ASSERT_FALSE(files.Values.empty());
    EXPECT_GT(files.Routed, 0u);
    std::size_t rows = 0;
    for (const TExpectedStream& stream : ReadExpected(Path("flows"))) rows += stream.Rows.size();

    ASSERT_EQ(Configure({"database", "-"}, FConnection), 0) << ReadFile(Path("config.txt"));
    RunWithRoutes(bmpPort, loads, "", [&] {
        std::size_t stored = 0;
        for (const std::string& table : inspector.Tables(prefix))
            stored += inspector.RowCount(table);
        return stored >= rows;
    });

    static const std::vector<std::string> inputs{
        "SrcAddress",    "DstAddress",  "IPV4_SRC_ADDR", "IPV4_DST_ADDR", "IPV6_SRC_ADDR",
        "IPV6_DST_ADDR", "InputSnmpIf", "OutputSnmpIf",  "INPUT_SNMP",    "OUTPUT_SNMP"};
    std::size_t compared = 0, sflowRows = 0, sflowNamed = 0;
    for (const std::string& table : inspector.Tables(prefix)) {
        SCOPED_TRACE(table);
        THeaderList headers;
        std::vector<std::string> names;
        std::size_t keys = 0;
        bool enriched = false, sflow = false;
        std::size_t enrichment = 0;
        for (const TClickHouseColumn& column : inspector.Columns(table)) {
            sflow = sflow || column.Name == "AGENT_ADDRESS";
            if (column.Name == "ExporterName") enriched = true;
            if (enriched && enrichment < EnrichmentColumns.size()) {
                headers.push_back({column.Name, 0, EnrichmentColumns[enrichment++].Kind});
                names.push_back(column.Name);
            } else if (!enriched &&
                       std::find(inputs.begin(), inputs.end(), column.Name) != inputs.end()) {
                headers.push_back({column.Name, 0, KindOfInput(column.Name, column.Type)});
                names.push_back(column.Name);
                ++keys;
            }
        }
        if (!enriched) continue;  // options records
        ASSERT_EQ(enrichment, EnrichmentColumns.size());
        const std::vector<std::string> keyNames(names.begin(),
                                                names.begin() + static_cast<long>(keys));
        for (const TRow& row : inspector.RowsAsText(table, headers, names)) {
            const std::string key = EnrichmentKey(keyNames, Slice(row, 0, keys));
            const auto file = files.Values.find(key);
            ASSERT_NE(file, files.Values.end()) << key;
            EXPECT_EQ(Slice(row, keys), file->second) << key;
            ++compared;
            sflowRows += sflow;
            sflowNamed += sflow && !row[keys + ecSrcNetName].empty();
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_GT(sflowRows, 0u);
    EXPECT_GT(sflowNamed, 0u);  // the sFlow rows found their networks
}

}  // namespace
}  // namespace tallowmere::testing
