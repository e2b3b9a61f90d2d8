// The configuration commands on real files in a temporary AppFolder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/AppState.h"
#include "app/TConfigCommands.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "tests/reception/ReceptionTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;

struct TResult {
    int Status;
    std::string Out, Err;
};

class ConfigCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { AppFolder = folder.Str(); }

    TResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = RunConfigCommand(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    void RunOk(const std::vector<std::string>& args) {
        const TResult r = Run(args);
        ASSERT_EQ(r.Status, ccOk) << r.Err;
    }
    std::filesystem::path IniPath() const { return folder.Path() / "NetFlow.ini"; }
    // The file as the service would load it.
    std::unique_ptr<TNFAppConfiguration> Load() const {
        auto config = std::make_unique<TNFAppConfiguration>();
        std::string error;
        EXPECT_TRUE(LoadConfigFile(folder.Str(), *config, error)) << error;
        return config;
    }

    TTempFolder folder;
};

TEST_F(ConfigCommandsTest, RefusesWrongArgumentsWithOneLineAndWritesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"add-source"},
        {"add-source", "127.0.0.1"},
        {"add-source", "127.0.0.1", "0"},
        {"add-source", "127.0.0.1", "65536"},
        {"add-source", "127.0.0.1", "99999999999999999999"},
        {"add-source", "127.0.0.1", "20x"},
        {"add-source", "127.0.0.1", "-5"},
        {"add-source", "  ", "2055"},
        {"add-source", "999.1.1.1", "2055"},
        {"add-source", "core router", "2055"},
        {"add-source", "-router", "2055"},
        {"add-source", "127.0.0.1", "2055", std::string(150, 'd')},
        {"add-source", "127.0.0.1", "2055", "desc", "extra"},
        {"add-source", "127.0.0.1", "6343", "--sflow", "--syslog"},
        {"add-source", "127.0.0.1", "6343", "--sflow", "--tcp"},
        {"add-source", "127.0.0.1", "514", "--udp"},
        {"add-source", "--syslog", "127.0.0.1"},
        {"remove-source"},
        {"remove-source", "1"},
        {"remove-source", "10.9.9.9"},
        {"enable", "0"},
        {"disable"},
        {"output"},
        {"output", " "},
        {"output", "/tmp", "xml"},
        {"database"},
        {"database", "  "},
        {"show", "extra"},
        {"metrics"},
        {"metrics", "127.0.0.1"},
        {"metrics", "127.0.0.1:0"},
        {"metrics", "::1:9581"},
        {"metrics", " "},
        {"metrics", "off", "extra"},
    };
    for (const auto& args : cases) {
        const TResult r = Run(args);
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "]";
        EXPECT_EQ(r.Status, ccUsageError) << shown;
        EXPECT_EQ(CountOccurrences(r.Err, "\n"), 1) << shown << r.Err;
        EXPECT_EQ(r.Err.back(), '\n') << shown;
        EXPECT_FALSE(std::filesystem::exists(IniPath())) << shown;
    }
}

TEST_F(ConfigCommandsTest, AddedSourcesAreSavedWithCorrectChecks) {
    RunOk({"add-source", "127.0.0.1", "2055", "example exporter"});
    RunOk({"add-source", "2001:db8::7", "9995"});

    const auto config = Load();
    EXPECT_TRUE(config->ChecksumOk());
    EXPECT_EQ(config->ErrorMsg().find("Incorrect"), std::string::npos) << config->ErrorMsg();
    ASSERT_EQ(config->Count(), 2);
    const TSource& first = *config->GetSource(0);
    EXPECT_EQ(first.Src(), "127.0.0.1");
    EXPECT_EQ(first.Port(), 2055);
    EXPECT_EQ(first.Description(), "example exporter");
    EXPECT_EQ(first.Protocol(), fpNetFlow);
    EXPECT_EQ(first.IPProtocol(), ippUDP);
    EXPECT_TRUE(first.Enabled());
    EXPECT_TRUE(first.ChecksumOk());
    EXPECT_TRUE(config->GetSource(1)->ChecksumOk());
    EXPECT_EQ(config->GetSource(1)->Port(), 9995);
}

TEST_F(ConfigCommandsTest, SwitchesChooseTheFamilyAndTheTransportAndShowPrintsThem) {
    const struct {
        std::vector<std::string> args;
        TProtocol protocol;
        TIPProtocol transport;
        const char* shown;
    } cases[] = {
        {{"add-source", "10.0.0.1", "2055"}, fpNetFlow, ippUDP, "1. 10.0.0.1  UDP:2055  NetFlow"},
        {{"add-source", "10.0.0.2", "4739", "--tcp"},
         fpNetFlow,
         ippTCP,
         "2. 10.0.0.2  TCP:4739  NetFlow"},
        {{"add-source", "10.0.0.3", "6343", "--sflow", "switch"},
         fpSFlow,
         ippUDP,
         "3. 10.0.0.3  UDP:6343  sFlow  enabled  \"switch\""},
        {{"add-source", "--syslog", "10.0.0.4", "514"},
         fpSyslog,
         ippUDP,
         "4. 10.0.0.4  UDP:514  syslog"},
        {{"add-source", "10.0.0.5", "514", "logs", "--tcp", "--syslog"},
         fpSyslog,
         ippTCP,
         "5. 10.0.0.5  TCP:514  syslog  enabled  \"logs\""},
    };
    for (const auto& c : cases) RunOk(c.args);
    const auto config = Load();
    ASSERT_EQ(config->Count(), 5);
    const TResult shown = Run({"show"});
    for (int i = 0; i < 5; ++i) {
        const TSource& source = *config->GetSource(i);
        EXPECT_TRUE(source.ChecksumOk()) << i;
        EXPECT_EQ(source.Protocol(), cases[i].protocol) << i;
        EXPECT_EQ(source.IPProtocol(), cases[i].transport) << i;
        EXPECT_NE(shown.Out.find(cases[i].shown), std::string::npos) << shown.Out;
    }
}

// One address, port and transport are one source, whatever the description or family says.
TEST_F(ConfigCommandsTest, TheSameSourceTwiceIsRefused) {
    RunOk({"add-source", "router.example", "2055", "core"});
    const std::string before = ReadFile(IniPath());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"add-source", "ROUTER.example", "2055", "CORE"},
             {"add-source", "router.example", "2055", "edge"},
             {"add-source", "router.example", "2055", "logs", "--syslog"}}) {
        const TResult again = Run(args);
        EXPECT_EQ(again.Status, ccUsageError) << args[3];
        EXPECT_EQ(
            again.Err,
            "tallowmere --config: source number 1 already has the address router.example "
            "and UDP port 2055 (\"core\"): one address, port and transport make one source\n");
        EXPECT_EQ(ReadFile(IniPath()), before);
    }
    RunOk({"add-source", "router.example", "2055", "over TCP", "--tcp"});
    RunOk({"add-source", "router.example", "2056", "core"});
    EXPECT_EQ(Load()->Count(), 3);
}

// A well-formed name is taken as written, since it may resolve only later or elsewhere; one that
// resolves nowhere now is told.
TEST_F(ConfigCommandsTest, ANameThatDoesNotResolveIsTakenWithAWarning) {
    const TResult unresolved = Run({"add-source", "nonsense.invalid", "2055"});
    EXPECT_EQ(unresolved.Status, ccOk) << unresolved.Err;
    EXPECT_NE(unresolved.Err.find("warning: the name nonsense.invalid does not resolve to an "
                                  "address now"),
              std::string::npos)
        << unresolved.Err;
    const TResult resolved = Run({"add-source", "localhost", "2055"});
    EXPECT_EQ(resolved.Status, ccOk);
    EXPECT_EQ(resolved.Err.find("warning"), std::string::npos) << resolved.Err;
    ASSERT_EQ(Load()->Count(), 2);
    EXPECT_EQ(Load()->GetSource(0)->Src(), "nonsense.invalid");
}

// A command never rewrites what the collector would refuse: a refused source's section stays as
// it is, and a refused value of "Config" stops the command until it is corrected by hand.
TEST_F(ConfigCommandsTest, RefusedValuesAreKeptAsWrittenOrStopTheCommand) {
    RunOk({"add-source", "10.0.0.1", "2055", "sound"});
    std::string text = ReadFile(IniPath());
    text += "\r\n[Source]\r\nSOURCE=10.0.0.2\r\nPORT=99999\r\nENABLED=1\r\n";
    WriteFile(IniPath(), text);
    const TResult added = Run({"add-source", "10.0.0.3", "2055"});
    ASSERT_EQ(added.Status, ccOk) << added.Err;
    EXPECT_NE(added.Err.find("note: Configuration file \"" + IniPath().string() +
                             "\" line 19: PORT=99999 is not a port number from 1 to 65535; the "
                             "collector leaves this source out, its section is kept as it is"),
              std::string::npos)
        << added.Err;
    const std::string saved = ReadFile(IniPath());
    EXPECT_NE(saved.find("SOURCE=10.0.0.2\r\nPORT=99999\r\nENABLED=1\r\n"), std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("34463"), std::string::npos);
    EXPECT_EQ(Load()->Count(), 2);

    WriteFile(IniPath(), "[Config]\r\nDestinationType=7\r\n" + saved);
    const std::string before = ReadFile(IniPath());
    const TResult refused = Run({"add-source", "10.0.0.4", "2055"});
    EXPECT_EQ(refused.Status, ccFileError);
    EXPECT_NE(refused.Err.find("line 2: DestinationType=7 is not a destination type (0 files, 1 "
                               "database)"),
              std::string::npos)
        << refused.Err;
    EXPECT_EQ(ReadFile(IniPath()), before);
    const TResult shown = Run({"show"});
    EXPECT_EQ(shown.Status, ccOk);
    EXPECT_NE(shown.Out.find("Refused: Configuration file"), std::string::npos) << shown.Out;
}

TEST_F(ConfigCommandsTest, SourcesAreChosenByNumberOrByTheirOneAddress) {
    RunOk({"add-source", "10.0.0.1", "2055"});
    RunOk({"add-source", "10.0.0.2", "2055"});
    RunOk({"add-source", "10.0.0.2", "2056"});
    RunOk({"add-source", "10.0.0.3", "2055"});

    RunOk({"disable", "10.0.0.1"});
    RunOk({"remove-source", "4"});
    const TResult ambiguous = Run({"remove-source", "10.0.0.2"});
    EXPECT_EQ(ambiguous.Status, ccUsageError);
    EXPECT_NE(ambiguous.Err.find("2 sources"), std::string::npos);
    RunOk({"remove-source", "2"});

    auto config = Load();
    ASSERT_EQ(config->Count(), 2);
    EXPECT_EQ(config->GetSource(0)->Src(), "10.0.0.1");
    EXPECT_FALSE(config->GetSource(0)->Enabled());
    EXPECT_EQ(config->GetSource(1)->Port(), 2056);
    RunOk({"enable", "1"});
    EXPECT_TRUE(Load()->GetSource(0)->Enabled());
}

TEST_F(ConfigCommandsTest, OutputStoresAnAbsoluteFolderAndTheFileType) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const TResult r = Run({"output", "flows", "FIXED"});
    std::filesystem::current_path(previous);
    ASSERT_EQ(r.Status, ccOk) << r.Err;
    EXPECT_NE(r.Err.find("does not exist yet"), std::string::npos);

    const auto config = Load();
    EXPECT_TRUE(config->ChecksumOk());
    EXPECT_EQ(config->DestinationType(), dtFlatFile);
    EXPECT_EQ(config->OutputFolder(), (folder.Path() / "flows").string());
    EXPECT_EQ(config->FlatFileType(), fftFixed);
    RunOk({"output", "/var/tmp"});  // the type stays as it was
    EXPECT_EQ(Load()->FlatFileType(), fftFixed);
}

TEST_F(ConfigCommandsTest, EnrichmentNamesItsFileAndEnrichedGivesFilesAndTablesTheColumns) {
    RunOk({"enrichment", "/etc/tallowmere/enrichment.conf"});
    EXPECT_EQ(Load()->EnrichmentFile(), "/etc/tallowmere/enrichment.conf");
    EXPECT_FALSE(Load()->EnrichedColumns());
    EXPECT_TRUE(Load()->ChecksumOk());  // outside the section's check
    RunOk({"output", "/var/tmp", "csv", "zstd", "enriched"});
    EXPECT_TRUE(Load()->EnrichedColumns());
    EXPECT_TRUE(Load()->Compressed());
    EXPECT_NE(Run({"show"}).Out.find("Enrichment:         /etc/tallowmere/enrichment.conf "
                                     "(columns in files and ODBC tables too)"),
              std::string::npos);
    RunOk({"output", "/var/tmp", "fixed"});  // a type without it: plain columns again
    EXPECT_FALSE(Load()->EnrichedColumns());
    RunOk({"database", "Driver=SQLite3;Database=/tmp/f.db", "ENRICHED"});
    EXPECT_TRUE(Load()->EnrichedColumns());
    EXPECT_EQ(Load()->ConnectionString(), "Driver=SQLite3;Database=/tmp/f.db");
    RunOk({"enrichment", "off"});
    EXPECT_EQ(Load()->EnrichmentFile(), "");
    EXPECT_EQ(Run({"enrichment"}).Status, ccUsageError);
    EXPECT_EQ(Run({"output", "/tmp", "csv", "zstd", "enriched", "more"}).Status, ccUsageError);
}

TEST_F(ConfigCommandsTest, OutputWithZstdCompressesTheFilesUntilATypeIsGivenWithoutIt) {
    RunOk({"output", "/var/tmp", "csv", "ZSTD"});
    EXPECT_TRUE(Load()->Compressed());
    EXPECT_TRUE(Load()->ChecksumOk());
    EXPECT_NE(Run({"show"}).Out.find("CSV files, zstd-compressed"), std::string::npos);
    RunOk({"output", "/tmp"});  // the folder alone keeps the choice
    EXPECT_TRUE(Load()->Compressed());
    const TResult wrong = Run({"output", "/tmp", "fixed", "gzip"});
    EXPECT_EQ(wrong.Status, ccUsageError);
    EXPECT_NE(wrong.Err.find("the compression must be zstd: gzip"), std::string::npos);
    EXPECT_EQ(Run({"output", "/tmp", "csv", "zstd", "more"}).Status, ccUsageError);
    EXPECT_TRUE(Load()->Compressed());
    RunOk({"output", "/tmp", "fixed"});
    EXPECT_FALSE(Load()->Compressed());
    EXPECT_EQ(Load()->FlatFileType(), fftFixed);
}

TEST_F(ConfigCommandsTest, OutputOptionsSetTheFileRulesAndKeepThoseNotGiven) {
    RunOk({"output", "/var/tmp", "--rollover", "300", "csv", "--in-progress", "part"});
    EXPECT_EQ(Load()->FileRules().RolloverSeconds, 300);
    EXPECT_TRUE(Load()->FileRules().MarkInProgress);
    EXPECT_TRUE(Load()->ChecksumOk());
    RunOk({"output", "/var/tmp", "--keep-days", "30", "--keep-mib", "2048"});
    TFileRules expected;
    expected.RolloverSeconds = 300;
    expected.MarkInProgress = true;
    expected.RetentionDays = 30;
    expected.RetentionMiB = 2048;
    EXPECT_EQ(Load()->FileRules(), expected);
    const std::string shown = Run({"show"}).Out;
    EXPECT_NE(shown.find("or 300 seconds, whichever comes first"), std::string::npos) << shown;
    EXPECT_NE(shown.find("File retention:     30 days, 2048 MiB"), std::string::npos) << shown;
    struct TWrong {
        std::vector<std::string> Args;
        const char* Message;
    };
    for (const TWrong& c : std::vector<TWrong>{
             {{"output", "/tmp", "--rollover", "-1"}, "--rollover must be a whole number"},
             {{"output", "/tmp", "--rollover", "604801"}, "from 0 (off) to 604800"},
             {{"output", "/tmp", "--keep-days", "ten"}, "--keep-days must be a whole number"},
             {{"output", "/tmp", "--in-progress", "tmp"}, "--in-progress must be part or none"},
             {{"output", "/tmp", "--keep-mib"}, "--keep-mib needs a value"},
             {{"output", "/tmp", "--keep-hours", "1"}, "unknown option of output: --keep-hours"}}) {
        const TResult r = Run(c.Args);
        EXPECT_EQ(r.Status, ccUsageError) << c.Message;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
    EXPECT_EQ(Load()->FileRules(), expected);
    RunOk({"output", "/var/tmp", "--rollover", "0", "--in-progress", "none", "--keep-days", "0"});
    expected = TFileRules();
    expected.RetentionMiB = 2048;
    EXPECT_EQ(Load()->FileRules(), expected);
}

TEST_F(ConfigCommandsTest, ReceiveSocketsTakesANumberFrom1To64OrAuto) {
    RunOk({"receive-sockets", "4"});
    EXPECT_EQ(Load()->ReceiveSockets(), 4);
    EXPECT_TRUE(Load()->ChecksumOk());
    EXPECT_NE(Run({"show"}).Out.find("Receive sockets:    4 per shared port"), std::string::npos);
    for (const char* wrong : {"0", "65", "-1", "four", "", "100"}) {
        const TResult r = Run({"receive-sockets", wrong});
        EXPECT_EQ(r.Status, ccUsageError) << wrong;
        EXPECT_NE(r.Err.find("1 to 64 or auto"), std::string::npos) << wrong;
    }
    EXPECT_EQ(Load()->ReceiveSockets(), 4);
    RunOk({"receive-sockets", "AUTO"});
    EXPECT_EQ(Load()->ReceiveSockets(), 0);
}

TEST_F(ConfigCommandsTest, ReceiveThreadsTakesANumberFrom1To16OrAuto) {
    EXPECT_NE(Run({"show"}).Out.find("Receive threads:    auto per UDP socket"), std::string::npos);
    RunOk({"receive-threads", "4"});
    EXPECT_EQ(Load()->ReceiveThreads(), 4);
    EXPECT_TRUE(Load()->ChecksumOk());
    EXPECT_NE(Run({"show"}).Out.find("Receive threads:    4 per UDP socket"), std::string::npos);
    for (const char* wrong : {"0", "17", "-1", "four", "", "100"}) {
        const TResult r = Run({"receive-threads", wrong});
        EXPECT_EQ(r.Status, ccUsageError) << wrong;
        EXPECT_NE(r.Err.find("1 to 16 or auto"), std::string::npos) << wrong;
    }
    EXPECT_EQ(Load()->ReceiveThreads(), 4);
    RunOk({"receive-threads", "Auto"});
    EXPECT_EQ(Load()->ReceiveThreads(), TNFAppConfiguration::ReceiveThreadsAuto);
    EXPECT_NE(Run({"show"}).Out.find("Receive threads:    auto per UDP socket"), std::string::npos);
}

TEST_F(ConfigCommandsTest, TheDatabasePasswordIsNeitherShownNorStoredInTheClear) {
    const std::string connection =
        "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=flows;Uid=collector;Pwd=s3cr3t";
    RunOk({"database", connection});
    EXPECT_EQ(ReadFile(IniPath()).find("s3cr3t"), std::string::npos);
    const auto config = Load();
    EXPECT_TRUE(config->ChecksumOk());
    EXPECT_EQ(config->DestinationType(), dtDatabase);
    EXPECT_EQ(config->ConnectionString(), connection);

    const TResult shown = Run({"show"});
    ASSERT_EQ(shown.Status, ccOk);
    EXPECT_EQ(shown.Out.find("s3cr3t"), std::string::npos);
    EXPECT_NE(shown.Out.find("PWD=********"), std::string::npos);
    EXPECT_NE(shown.Out.find("database tables"), std::string::npos);
}

TEST_F(ConfigCommandsTest, AConnectionStringGivenAsDashIsReadFromStandardInput) {
    const TResult r = Run({"database", "-"}, "Driver=SQLite3;Database=/tmp/f.db;Pwd=hidden\n");
    ASSERT_EQ(r.Status, ccOk) << r.Err;
    EXPECT_EQ(Load()->ConnectionString(), "Driver=SQLite3;Database=/tmp/f.db;Pwd=hidden");
}

TEST_F(ConfigCommandsTest, ShowListsSourcesAndTellsOfHandEditedChecks) {
    RunOk({"add-source", "127.0.0.1", "2055", "lab"});
    RunOk({"disable", "1"});
    std::string text = ReadFile(IniPath());
    text.replace(text.find("PORT=2055"), 9, "PORT=2056");
    std::ofstream(IniPath(), std::ios::binary) << text;

    const TResult shown = Run({"show"});
    ASSERT_EQ(shown.Status, ccOk);
    EXPECT_NE(shown.Out.find("1. 127.0.0.1  UDP:2056  NetFlow  disabled  \"lab\""),
              std::string::npos)
        << shown.Out;
    EXPECT_NE(shown.Out.find("Warning: Incorrect data checksum for \"Src:127.0.0.1; Descr:lab\""),
              std::string::npos)
        << shown.Out;
}

TEST_F(ConfigCommandsTest, MetricsTakesAnAddressOrOffAndShowTellsIt) {
    RunOk({"add-source", "127.0.0.1", "2055"});
    EXPECT_NE(Run({"show"}).Out.find("Metrics:            127.0.0.1:9581 (the default)"),
              std::string::npos);
    const std::pair<const char*, const char*> cases[] = {
        {"OFF", "off"}, {" 0.0.0.0:9581 ", "0.0.0.0:9581"}, {"127.0.0.1:9100", "127.0.0.1:9100"}};
    for (const auto& [given, stored] : cases) {
        RunOk({"metrics", given});
        const auto config = Load();
        EXPECT_TRUE(config->ChecksumOk()) << given;
        EXPECT_EQ(config->MetricsAddress(), stored) << given;
        EXPECT_NE(Run({"show"}).Out.find(std::string("Metrics:            ") + stored),
                  std::string::npos)
            << given;
    }
    EXPECT_EQ(Load()->Count(), 1);
    // The listener serves IPv4 only: an IPv6 address is refused, with the reason and what to
    // give instead, and the address stays as it was.
    const auto v6 = Run({"metrics", "[::1]:9100"});
    EXPECT_EQ(v6.Status, ccUsageError);
    EXPECT_NE(v6.Err.find("serves IPv4 only"), std::string::npos) << v6.Err;
    EXPECT_NE(v6.Err.find("127.0.0.1:9100"), std::string::npos) << v6.Err;
    EXPECT_EQ(Load()->MetricsAddress(), "127.0.0.1:9100");
}

TEST_F(ConfigCommandsTest, AChangeKeepsSectionsTheProgramDoesNotKnow) {
    std::ofstream(IniPath(), std::ios::binary) << "[Site]\r\nName=lab\r\n";
    RunOk({"add-source", "127.0.0.1", "2055"});
    const std::string text = ReadFile(IniPath());
    EXPECT_NE(text.find("[Site]"), std::string::npos);
    EXPECT_NE(text.find("Name=lab"), std::string::npos);
    EXPECT_EQ(Load()->Count(), 1);
}

TEST_F(ConfigCommandsTest, AConfigurationThatCannotBeReadIsReportedAndLeftAlone) {
    std::filesystem::create_directory(IniPath());  // a folder where the file should be
    const TResult r = Run({"add-source", "127.0.0.1", "2055"});
    EXPECT_EQ(r.Status, ccFileError);
    EXPECT_NE(r.Err.find(IniPath().string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(IniPath()));
}

}  // namespace
}  // namespace tallowmere
