// The configuration model against real "NetFlow.ini" files: round trips, check values, hand
// edits, foreign sections, the connection string and its key file.
#include <gtest/gtest.h>

#include <functional>

#include "ConfigTestSupport.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "config/MetricsAddress.h"
#include "config/Security.h"

namespace tallowmere {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

std::unique_ptr<TSource> MakeSource(const std::string& Src, std::uint16_t Port,
                                    const std::string& Description, bool Enabled = true) {
    auto Source = std::make_unique<TSource>();
    Source->SetSrc(Src);
    Source->SetPort(Port);
    Source->SetDescription(Description);
    Source->SetEnabled(Enabled);
    return Source;
}

void ReplaceOnce(std::string& Text, const std::string& From, const std::string& To) {
    const std::size_t Pos = Text.find(From);
    ASSERT_NE(Pos, std::string::npos) << From;
    Text.replace(Pos, From.size(), To);
}

// A folder with a saved configuration of a database destination and three sources.
class SavedConfig : public testing::Test {
  protected:
    void SetUp() override {
        Config.SetDestinationType(dtDatabase);
        Config.SetOutputFolder("/var/lib/tallowmere");
        Config.SetConnectionString("Driver=SQLite3;Database=/tmp/flows.db;PWD=geheim");
        Config.SetFlatFileType(fftFixed);
        Config.Append(MakeSource("10.0.0.1", 2055, "core router"));
        Config.Append(MakeSource("2001:db8::7", 9995, "edge", false));
        Config.Append(MakeSource("localhost", 2056, "local"));
        Config.GetSource(1)->SetProtocol(fpSyslog);
        Config.GetSource(1)->SetIPProtocol(ippTCP);
        std::string Error;
        ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    }
    std::string IniName() const { return Folder.File("NetFlow.ini"); }
    TNFAppConfiguration LoadBack() const {
        TNFAppConfiguration Loaded;
        TIniFileEx Ini(IniName());
        EXPECT_TRUE(Loaded.Load(Ini, true));
        return Loaded;
    }
    void EditFile(const std::function<void(std::string&)>& Edit) const {
        std::string Text = ReadFile(IniName());
        Edit(Text);
        WriteFile(IniName(), Text);
    }

    TTempFolder Folder;
    TNFAppConfiguration Config;
};

TEST_F(SavedConfig, RoundTripKeepsEveryValueAndPassesEveryCheck) {
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.ErrorMsg(), "");
    EXPECT_EQ(Loaded.DestinationType(), dtDatabase);
    EXPECT_EQ(Loaded.OutputFolder(), "/var/lib/tallowmere");
    EXPECT_EQ(Loaded.ConnectionString(), "Driver=SQLite3;Database=/tmp/flows.db;PWD=geheim");
    EXPECT_EQ(Loaded.FlatFileType(), fftFixed);
    EXPECT_EQ(Loaded.CheckSum(), Config.CheckSum());
    ASSERT_EQ(Loaded.Count(), 3);
    for (int I = 0; I < 3; ++I) {
        const TSource& A = *Config.GetSource(I);
        const TSource& B = *Loaded.GetSource(I);
        EXPECT_EQ(B.Src(), A.Src());
        EXPECT_EQ(B.Port(), A.Port());
        EXPECT_EQ(B.Description(), A.Description());
        EXPECT_EQ(B.Enabled(), A.Enabled());
        EXPECT_EQ(B.Protocol(), A.Protocol());
        EXPECT_EQ(B.IPProtocol(), A.IPProtocol());
        EXPECT_TRUE(B.ChecksumOk());
        EXPECT_FALSE(B.Modified());
    }
    EXPECT_FALSE(Loaded.Modified());
}

TEST_F(SavedConfig, FileLayoutHasConfigFirstAndUpperCaseKeys) {
    const std::string Text = ReadFile(IniName());
    EXPECT_TRUE(
        Text.starts_with("[Config]\r\nDESTINATIONTYPE=1\r\nOUTPUTFOLDER=/var/lib/tallowmere\r\n"
                         "CONNECTIONSTRING="))
        << Text;
    EXPECT_NE(Text.find("\r\nFLATFILETYPE=1\r\nCHECK="), std::string::npos);
    EXPECT_NE(Text.find("\r\n\r\n[Source]\r\nSOURCE=2001:db8::7\r\nPORT=9995\r\nIPPROTOCOL=1\r\n"
                        "DESCRIPTION=edge\r\nPROTOCOLVERSION=2\r\nENABLED=0\r\nCHECK="),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("geheim"), std::string::npos);
    EXPECT_TRUE(test::FileExists(Folder.File("NetFlow.key")));
}

TEST_F(SavedConfig, FileRulesAreKeysOutsideTheCheck) {
    EXPECT_EQ(ReadFile(IniName()).find("ROLLOVERSECONDS"), std::string::npos);
    EXPECT_EQ(LoadBack().FileRules(), TFileRules());

    TFileRules Rules;
    Rules.RolloverSeconds = 300;
    Rules.MarkInProgress = true;
    Rules.RetentionDays = 30;
    Rules.RetentionMiB = 51200;
    Config.SetFileRules(Rules);
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const std::string Text = ReadFile(IniName());
    for (const char* Line : {"\r\nROLLOVERSECONDS=300\r\n", "\r\nINPROGRESSSUFFIX=.part\r\n",
                             "\r\nRETENTIONDAYS=30\r\n", "\r\nRETENTIONMIB=51200\r\n"})
        EXPECT_NE(Text.find(Line), std::string::npos) << Line << Text;
    TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.FileRules(), Rules);
}

TEST_F(SavedConfig, CompressionAndReceiveSocketsAreKeysOutsideTheCheck) {
    // A file written without them holds neither key and loads as plain files, sockets as suited.
    EXPECT_EQ(ReadFile(IniName()).find("COMPRESSION"), std::string::npos);
    EXPECT_EQ(ReadFile(IniName()).find("RECEIVESOCKETS"), std::string::npos);
    EXPECT_FALSE(LoadBack().Compressed());
    EXPECT_EQ(LoadBack().ReceiveSockets(), 0);
    EXPECT_EQ(ReadFile(IniName()).find("RECEIVETHREADS"), std::string::npos);
    EXPECT_EQ(LoadBack().ReceiveThreads(), TNFAppConfiguration::ReceiveThreadsAuto);

    Config.SetCompressed(true);
    Config.SetReceiveSockets(4);
    Config.SetReceiveThreads(2);
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const std::string Text = ReadFile(IniName());
    EXPECT_NE(Text.find("\r\nCOMPRESSION=zstd\r\n"), std::string::npos);
    EXPECT_NE(Text.find("\r\nRECEIVESOCKETS=4\r\n"), std::string::npos);
    EXPECT_NE(Text.find("\r\nRECEIVETHREADS=2\r\n"), std::string::npos);
    TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_TRUE(Loaded.Compressed());
    EXPECT_EQ(Loaded.ReceiveSockets(), 4);
    EXPECT_EQ(Loaded.ReceiveThreads(), 2);

    // Changed by hand, they leave every check intact; what is not understood reads as default.
    EditFile([](std::string& T) {
        ReplaceOnce(T, "COMPRESSION=zstd", "COMPRESSION=lz4");
        ReplaceOnce(T, "RECEIVESOCKETS=4", "RECEIVESOCKETS=999");
        ReplaceOnce(T, "RECEIVETHREADS=2", "RECEIVETHREADS=many");
    });
    Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.ErrorMsg(), "");
    EXPECT_FALSE(Loaded.Compressed());
    EXPECT_EQ(Loaded.ReceiveSockets(), 0);
    EXPECT_EQ(Loaded.ReceiveThreads(), TNFAppConfiguration::ReceiveThreadsAuto);
    EXPECT_EQ(Loaded.Count(), 3);
}

TEST_F(SavedConfig, AFileOfAnEarlierVersionServesMetricsOnTheLoopbackDefault) {
    // The saved file has no metrics key, as no file of an earlier version has.
    EXPECT_EQ(ReadFile(IniName()).find("METRICS"), std::string::npos);
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.ErrorMsg(), "");
    EXPECT_EQ(Loaded.MetricsAddress(), "");
    const std::optional<TMetricsAddress> Address = ParseMetricsAddress(Loaded.MetricsAddress());
    ASSERT_TRUE(Address);
    EXPECT_EQ(Address->ListenText(), "127.0.0.1:9581");
}

TEST_F(SavedConfig, AMetricsKeyAddedByHandIsReadAndBreaksNoCheck) {
    EditFile([](std::string& Text) {
        ReplaceOnce(Text, "[Config]\r\n", "[Config]\r\nMetricsAddress=0.0.0.0:9100\r\n");
    });
    TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.ErrorMsg(), "");
    EXPECT_EQ(Loaded.Count(), 3);
    EXPECT_EQ(Loaded.MetricsAddress(), "0.0.0.0:9100");
    // Saved again, the key keeps its place and takes the new value once.
    Loaded.SetMetricsAddress("off");
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Loaded, Error)) << Error;
    const std::string Text = ReadFile(IniName());
    EXPECT_NE(Text.find("[Config]\r\nMetricsAddress=off\r\n"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("0.0.0.0:9100"), std::string::npos) << Text;
    EXPECT_EQ(LoadBack().MetricsAddress(), "off");
}

TEST(MetricsAddress, AddressesWithPortsOrOffAreTakenAndNothingElse) {
    const std::pair<const char*, const char*> Taken[] = {
        {"", "127.0.0.1:9581"},           {"  ", "127.0.0.1:9581"},
        {"0.0.0.0:9100", "0.0.0.0:9100"}, {" 192.0.2.1:65535 ", "192.0.2.1:65535"},
        {"[::1]:9581", "[::1]:9581"},     {"[2001:db8::7]:1", "[2001:db8::7]:1"},
    };
    for (const auto& [Text, Listen] : Taken) {
        const std::optional<TMetricsAddress> Address = ParseMetricsAddress(Text);
        ASSERT_TRUE(Address) << Text;
        EXPECT_FALSE(Address->Off) << Text;
        EXPECT_EQ(Address->ListenText(), Listen) << Text;
    }
    for (const char* Off : {"off", "OFF", " Off "}) {
        const std::optional<TMetricsAddress> Address = ParseMetricsAddress(Off);
        ASSERT_TRUE(Address) << Off;
        EXPECT_TRUE(Address->Off) << Off;
    }
    for (const char* Refused : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                                "127.0.0.1:90x", "localhost:9581", "::1:9581", "[127.0.0.1]:9581",
                                "[::1]", "[::1:9581", ":9581", "on", "300.0.0.1:9581"}) {
        EXPECT_FALSE(ParseMetricsAddress(Refused)) << Refused;
    }
}

TEST_F(SavedConfig, HandEditsBreakOnlyTheEditedSectionsCheck) {
    struct TEdit {
        const char* Name;
        const char* From;
        const char* To;
        bool ConfigOk;
        int BadSource;  // -1: none
    };
    const TEdit Edits[] = {
        {"Port", "PORT=2055", "PORT=2056", true, 0},
        {"Description", "DESCRIPTION=edge", "DESCRIPTION=edgy", true, 1},
        {"Enabled", "ENABLED=0", "ENABLED=1", true, 1},
        {"EnabledTrueIsStillTrue",
         "SOURCE=localhost\r\nPORT=2056\r\nIPPROTOCOL=0\r\n"
         "DESCRIPTION=local\r\nPROTOCOLVERSION=0\r\nENABLED=1",
         "SOURCE=localhost\r\nPORT=2056\r\nIPPROTOCOL=0\r\nDESCRIPTION=local\r\n"
         "PROTOCOLVERSION=0\r\nENABLED=true",
         true, -1},
        {"Protocol", "PROTOCOLVERSION=2", "PROTOCOLVERSION=0", true, 1},
        {"IPProtocol", "IPPROTOCOL=1", "IPPROTOCOL=0", true, 1},
        {"Address", "SOURCE=10.0.0.1", "SOURCE=10.0.0.2", true, 0},
        {"OutputFolder", "OUTPUTFOLDER=/var/lib/tallowmere", "OUTPUTFOLDER=/var/lib/tallowmerf",
         false, -1},
        {"DestinationType", "DESTINATIONTYPE=1", "DESTINATIONTYPE=0", false, -1},
        {"FlatFileType", "FLATFILETYPE=1", "FLATFILETYPE=0", false, -1},
        {"CaseAndBlanksDoNotMatter", "PORT=2055", "port  =  2055", true, -1},
        {"KeyOrderDoesNotMatter", "SOURCE=10.0.0.1\r\nPORT=2055", "PORT=2055\r\nSOURCE=10.0.0.1",
         true, -1},
    };
    const std::string Original = ReadFile(IniName());
    for (const TEdit& Edit : Edits) {
        SCOPED_TRACE(Edit.Name);
        std::string Text = Original;
        ReplaceOnce(Text, Edit.From, Edit.To);
        WriteFile(IniName(), Text);
        const TNFAppConfiguration Loaded = LoadBack();
        EXPECT_EQ(Loaded.ChecksumOk(), Edit.ConfigOk);
        ASSERT_EQ(Loaded.Count(), 3);
        for (int I = 0; I < 3; ++I) {
            EXPECT_EQ(Loaded.GetSource(I)->ChecksumOk(), I != Edit.BadSource) << I;
        }
    }
}

TEST_F(SavedConfig, ChangedConnectionStringBreaksTheConfigCheck) {
    EditFile([](std::string& Text) {
        const std::size_t Pos = Text.find("CONNECTIONSTRING=") + 17;
        Text[Pos] = Text[Pos] == 'A' ? 'B' : 'A';
    });
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_FALSE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.Count(), 3);
}

TEST_F(SavedConfig, BadSourceMessageNamesAddressAndDescription) {
    EditFile([](std::string& Text) { ReplaceOnce(Text, "PORT=9995", "PORT=9996"); });
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_EQ(Loaded.GetSource(1)->ErrorMsg(),
              "Incorrect data checksum for \"Src:2001:db8::7; Descr:edge\"");
    EXPECT_EQ(Loaded.ErrorMsg(), "Incorrect data checksum for \"Src:2001:db8::7; Descr:edge\"\r\n");
}

TEST_F(SavedConfig, WithoutIgnoringSourceErrorsABadConfigCheckLoadsNoSources) {
    EditFile([](std::string& Text) { ReplaceOnce(Text, "FLATFILETYPE=1", "FLATFILETYPE=0"); });
    TNFAppConfiguration Loaded;
    TIniFileEx Ini(IniName());
    EXPECT_TRUE(Loaded.Load(Ini, false));
    EXPECT_FALSE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.Count(), 0);
    EXPECT_EQ(Loaded.ErrorMsg(), "Incorrect data checksum for key \"Config\"");
}

TEST_F(SavedConfig, WithoutIgnoringSourceErrorsABadSourceIsDropped) {
    EditFile([](std::string& Text) { ReplaceOnce(Text, "PORT=9995", "PORT=9996"); });
    TNFAppConfiguration Loaded;
    TIniFileEx Ini(IniName());
    EXPECT_TRUE(Loaded.Load(Ini, false));
    ASSERT_EQ(Loaded.Count(), 2);
    EXPECT_EQ(Loaded.GetSource(1)->Src(), "localhost");
}

TEST_F(SavedConfig, NoKeyFileReadsTheConnectionStringAsEmpty) {
    std::filesystem::remove(Folder.File("NetFlow.key"));
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_EQ(Loaded.ConnectionString(), "");
    EXPECT_FALSE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.OutputFolder(), "/var/lib/tallowmere");
}

TEST_F(SavedConfig, ConnectionStringOfAnotherInstallationReadsAsEmpty) {
    TTempFolder Other;
    LoadOrCreateKeyFile(Other.File("NetFlow.key"));
    std::filesystem::copy_file(IniName(), Other.File("NetFlow.ini"));
    TNFAppConfiguration Loaded;
    std::string Error;
    ASSERT_TRUE(LoadConfigFile(Other.Path(), Loaded, Error)) << Error;
    EXPECT_EQ(Loaded.ConnectionString(), "");
    EXPECT_FALSE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.Count(), 3);
}

TEST_F(SavedConfig, InvalidStoredConnectionStringReadsAsEmpty) {
    EditFile([](std::string& Text) {
        const std::size_t Pos = Text.find("CONNECTIONSTRING=") + 20;
        Text.insert(Pos, "*");
    });
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_EQ(Loaded.ConnectionString(), "");
    EXPECT_FALSE(Loaded.ChecksumOk());
}

TEST_F(SavedConfig, OversizedStoredConnectionStringIsReportedByTheFileLoader) {
    EditFile([](std::string& Text) {
        const std::size_t Pos = Text.find("CONNECTIONSTRING=") + 17;
        Text.insert(Pos, std::string(5600, 'A'));
    });
    TNFAppConfiguration Loaded;
    TIniFileEx Ini(IniName());
    EXPECT_THROW(Loaded.Load(Ini, true), ECipherError);
    std::string Error;
    TNFAppConfiguration Again;
    EXPECT_FALSE(LoadConfigFile(Folder.Path(), Again, Error));
    EXPECT_NE(Error.find("Output buffer too small"), std::string::npos) << Error;
}

TEST_F(SavedConfig, TooLongConnectionStringWritesNothing) {
    const std::string Before = ReadFile(IniName());
    Config.SetConnectionString(std::string(4097, 'c'));
    std::string Error;
    EXPECT_FALSE(SaveConfigFile(Folder.Path(), Config, Error));
    EXPECT_NE(Error.find("Output buffer too small"), std::string::npos) << Error;
    EXPECT_EQ(ReadFile(IniName()), Before);

    TIniFileEx Ini(IniName());
    const std::string Dumped = test::Dump(Ini);
    EXPECT_THROW(Config.Save(Ini), ECipherError);
    EXPECT_EQ(test::Dump(Ini), Dumped);
}

TEST_F(SavedConfig, ForeignSectionsAndKeysSurviveASave) {
    EditFile([](std::string& Text) {
        ReplaceOnce(Text, "DESTINATIONTYPE=1", "DestinationType=1\r\nOperator=Jo");
        Text = "[Site]\r\nName=North\r\n\r\n" + Text + "\r\n[Zeta]\r\nk=v\r\n";
    });
    Config.SetOutputFolder("/srv/flows");
    Config.Remove(0);
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const std::string Text = ReadFile(IniName());
    EXPECT_TRUE(
        Text.starts_with("[Site]\r\nName=North\r\n\r\n[Config]\r\nDestinationType=1\r\n"
                         "Operator=Jo\r\nOUTPUTFOLDER=/srv/flows\r\n"))
        << Text;
    EXPECT_NE(Text.find("[Zeta]\r\nk=v\r\n\r\n[Source]\r\nSOURCE=2001:db8::7"), std::string::npos)
        << Text;
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.Count(), 2);
}

TEST_F(SavedConfig, SavingWithoutSourcesRemovesEverySourceSection) {
    while (Config.Count() > 0) Config.Remove(0);
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    EXPECT_EQ(ReadFile(IniName()).find("[Source]"), std::string::npos);
    EXPECT_EQ(LoadBack().Count(), 0);
}

TEST_F(SavedConfig, ConnectionStringWithOuterBlanksComesBackTrimmedAndFailsTheCheck) {
    Config.SetConnectionString("  Driver=SQLite3;Database=x  ");
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const TNFAppConfiguration Loaded = LoadBack();
    EXPECT_EQ(Loaded.ConnectionString(), "Driver=SQLite3;Database=x");
    EXPECT_FALSE(Loaded.ChecksumOk());
}

TEST_F(SavedConfig, UnreadableExistingFileIsNotReplaced) {
    std::filesystem::remove(IniName());
    std::filesystem::create_directory(IniName());  // a name that cannot be read as a file
    std::string Error;
    EXPECT_FALSE(SaveConfigFile(Folder.Path(), Config, Error));
    EXPECT_TRUE(std::filesystem::is_directory(IniName()));
    EXPECT_FALSE(Error.empty());
}

TEST(ConfigFile, MissingFileLoadsNothingAndChangesNothing) {
    TTempFolder Folder;
    TNFAppConfiguration Config;
    Config.SetOutputFolder("kept");
    std::string Error;
    EXPECT_FALSE(LoadConfigFile(Folder.Path(), Config, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_EQ(Config.OutputFolder(), "kept");
    TIniFileEx Ini(Folder.File("NetFlow.ini"));
    EXPECT_FALSE(Config.Load(Ini, true));
    EXPECT_EQ(Config.ErrorMsg(), "");
}

TEST(ConfigFile, FileWithoutConfigSectionIsRefusedAndStillShowsItsSources) {
    TTempFolder Folder;
    const auto Sound = [](const std::string& Port) {
        TSource Probe;
        Probe.SetSrc("10.1.1.1");
        Probe.SetPort(static_cast<std::uint16_t>(std::stoi(Port)));
        return "[Source]\r\nSource=10.1.1.1\r\nPort=" + Port +
               "\r\nIPProtocol=0\r\nDescription=\r\nProtocolVersion=0\r\nEnabled=1\r\nCheck=" +
               FormatCheckSum(Probe.CheckSum()) + "\r\n";
    };
    WriteFile(Folder.File("NetFlow.ini"), Sound("2055") + "[Source]\r\nSource=   \r\nPort=1\r\n" +
                                              Sound("2056") + "[Config]\r\n");
    TNFAppConfiguration Config;
    std::string Error;
    ASSERT_TRUE(LoadConfigFile(Folder.Path(), Config, Error)) << Error;
    EXPECT_TRUE(Config.ChecksumOk());
    EXPECT_EQ(Config.DestinationType(), dtFlatFile);
    EXPECT_EQ(Config.FlatFileType(), fftCSV);
    EXPECT_EQ(Config.ErrorMsg(), "Main configuration section is missing\r\n\r\n");
    EXPECT_TRUE(Config.FileRefused());
    EXPECT_TRUE(Config.ConfigSectionMissing());
    ASSERT_EQ(Config.Refusals().size(), 1u);
    EXPECT_EQ(RefusalLine("/x/NetFlow.ini", Config.Refusals()[0]),
              "Configuration file \"/x/NetFlow.ini\": the file has no [Config] section (the "
              "destination)");
    ASSERT_EQ(Config.Count(), 2);  // the blank address is not loaded, nor refused
    EXPECT_TRUE(Config.GetSource(0)->ChecksumOk());
    EXPECT_TRUE(Config.GetSource(1)->ChecksumOk());
}

// A value outside its rule is never wrapped or guessed at: the refusal names the key and the
// value as written and their line; a source's refusal leaves that source out (and its section
// is saved back as written), one of "Config" refuses the file.
TEST(ConfigFile, EveryValueOutsideItsRuleIsRefusedWithKeyValueAndLine) {
    const std::string Base =
        "[Config]\r\n"                 // 1
        "DestinationType=0\r\n"        // 2
        "OutputFolder=/tmp/flows\r\n"  // 3
        "FlatFileType=0\r\n"           // 4
        "\r\n"
        "[Source]\r\n"           // 6
        "Source=10.0.0.1\r\n"    // 7
        "Port=2055\r\n"          // 8
        "IPProtocol=0\r\n"       // 9
        "ProtocolVersion=0\r\n"  // 10
        "Enabled=1\r\n"          // 11
        "\r\n"
        "[Source]\r\n"         // 13
        "Source=10.0.0.2\r\n"  // 14
        "Port=2056\r\n"        // 15
        "Enabled=1\r\n";       // 16
    const std::string Ip4 =
        "is not an IPv4 address (four numbers, the first 1 to 255, the "
        "others 0 to 255)";
    const struct {
        std::string From, To;
        int Line;  // 0: taken
        std::string Text;
        bool WholeFile;
    } Cases[] = {
        {"Port=2055", "Port=99999", 8, "Port=99999 is not a port number from 1 to 65535", false},
        {"Port=2055", "Port=0", 8, "Port=0 is not a port number from 1 to 65535", false},
        {"Port=2055", "Port=-2055", 8, "Port=-2055 is not a port number from 1 to 65535", false},
        {"Port=2055", "Port=20x", 8, "Port=20x is not a port number from 1 to 65535", false},
        {"Port=2055\r\n", "", 6, "the source 10.0.0.1 has no PORT (a number from 1 to 65535)",
         false},
        {"IPProtocol=0", "IPProtocol=257", 9, "IPProtocol=257 is not a transport (0 UDP, 1 TCP)",
         false},
        {"ProtocolVersion=0", "ProtocolVersion=9", 10,
         "ProtocolVersion=9 is not a protocol family (0 NetFlow, 1 sFlow, 2 syslog): a NetFlow "
         "source takes every NetFlow version and IPFIX by itself",
         false},
        {"IPProtocol=0\r\nProtocolVersion=0", "IPProtocol=1\r\nProtocolVersion=1", 9,
         "IPProtocol=1 (TCP) is not a transport of sFlow, which is sent over UDP only", false},
        {"Enabled=1", "Enabled=yes", 11, "Enabled=yes is not 1, 0, TRUE or FALSE", false},
        {"Source=10.0.0.1", "Source=999.1.1.1", 7, "Source=999.1.1.1 " + Ip4, false},
        {"Source=10.0.0.2\r\nPort=2056", "Source=10.0.0.1\r\nPort=2055", 14,
         "Source=10.0.0.1 with UDP port 2055 is already the source of line 7 (one address, port "
         "and transport make one source)",
         false},
        {"DestinationType=0", "DestinationType=2", 2,
         "DestinationType=2 is not a destination type (0 files, 1 database)", true},
        {"FlatFileType=0", "FlatFileType=256", 4,
         "FlatFileType=256 is not a file type (0 comma-separated, 1 fixed width)", true},
        {"FlatFileType=0", "FlatFileType=0\r\nCompression=gzip", 5,
         "Compression=gzip is not zstd or none", true},
        {"FlatFileType=0", "FlatFileType=0\r\nReceiveSockets=65", 5,
         "ReceiveSockets=65 is not auto or a number of receive sockets from 0 to 64", true},
        {"FlatFileType=0", "FlatFileType=0\r\nReceiveThreads=17", 5,
         "ReceiveThreads=17 is not auto or a number of receive threads from 1 to 16", true},
        {"FlatFileType=0", "FlatFileType=0\r\nRolloverSeconds=-5", 5,
         "RolloverSeconds=-5 is not a number of seconds (0: off) from 0 to 604800", true},
        {"FlatFileType=0", "FlatFileType=0\r\nInProgressSuffix=.tmp", 5,
         "InProgressSuffix=.tmp is not .part or none", true},
        {"FlatFileType=0", "FlatFileType=0\r\nRetentionDays=30days", 5,
         "RetentionDays=30days is not a number of days (0: off) from 0 to 36500", true},
        {"FlatFileType=0", "FlatFileType=0\r\nLogEncoding=latin1", 5,
         "LogEncoding=latin1 is not UTF-8 or UTF-16LE", true},
        {"FlatFileType=0", "FlatFileType=0\r\nLogRotateDaily=2", 5,
         "LogRotateDaily=2 is not 1, 0, TRUE or FALSE", true},
        {"[Config]\r\nDestinationType=0\r\nOutputFolder=/tmp/flows\r\nFlatFileType=0\r\n", "", 0,
         "the file has no [Config] section (the destination)", true},
        // What the rules take.
        {"Enabled=1", "Enabled=true", 0, "", false},
        {"Enabled=1", "Enabled=FALSE", 0, "", false},
        {"Port=2055", "Port=$7D0", 0, "", false},
        {"IPProtocol=0\r\nProtocolVersion=0", "IPProtocol=1\r\nProtocolVersion=2", 0, "", false},
        {"Source=10.0.0.1", "Source=router7", 0, "", false},
        {"FlatFileType=0", "FlatFileType=0\r\nCompression=ZSTD\r\nReceiveSockets=auto", 0, "",
         false},
        {"FlatFileType=0", "FlatFileType=0\r\nReceiveThreads=AUTO", 0, "", false},
        {"FlatFileType=0", "FlatFileType=0\r\nReceiveThreads=4", 0, "", false},
        {"FlatFileType=0",
         "FlatFileType=0\r\nRolloverSeconds=300\r\nInProgressSuffix=.part\r\nLogEncoding=utf-8"
         "\r\nLogRotateMiB=0\r\nLogKeepFiles=0\r\nRetentionMiB=0",
         0, "", false},
        {"Source=10.0.0.2\r\nPort=2056", "Source=10.0.0.1\r\nPort=2055\r\nIPProtocol=1", 0, "",
         false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.To);
        TTempFolder Folder;
        std::string Text = Base;
        ReplaceOnce(Text, Case.From, Case.To);
        WriteFile(Folder.File("NetFlow.ini"), Text);
        TNFAppConfiguration Config;
        std::string Error;
        ASSERT_TRUE(LoadConfigFile(Folder.Path(), Config, Error)) << Error;
        if (Case.Text.empty()) {
            EXPECT_TRUE(Config.Refusals().empty()) << Config.Refusals().front().Text;
            EXPECT_EQ(Config.Count(), 2);
            continue;
        }
        ASSERT_EQ(Config.Refusals().size(), 1u);
        const TConfigRefusal& Refusal = Config.Refusals().front();
        EXPECT_EQ(Refusal.Text, Case.Text);
        EXPECT_EQ(Refusal.Line, Case.Line);
        EXPECT_EQ(Config.FileRefused(), Case.WholeFile);
        EXPECT_EQ(Refusal.Scope,
                  Case.WholeFile ? TConfigRefusal::rsFile : TConfigRefusal::rsSource);
        EXPECT_EQ(Config.Count(), Case.WholeFile ? 2 : 1);
        if (Case.WholeFile) continue;
        // The refused section goes back into the file as it was written, never wrapped.
        ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
        const std::string Saved = ReadFile(Folder.File("NetFlow.ini"));
        if (!Case.To.empty()) {
            EXPECT_NE(Saved.find(Case.To), std::string::npos) << Saved;
        }
        EXPECT_EQ(Saved.find("34463"), std::string::npos) << Saved;
        TNFAppConfiguration Again;
        ASSERT_TRUE(LoadConfigFile(Folder.Path(), Again, Error)) << Error;
        ASSERT_EQ(Again.Refusals().size(), 1u);
        // Saved after the sound sources: the line a duplicate names may have moved.
        EXPECT_EQ(Again.Refusals().front().Text.substr(0, Case.To.size() / 2),
                  Case.Text.substr(0, Case.To.size() / 2));
        EXPECT_EQ(Again.Count(), 1);
    }
}

TEST(ConfigFile, LowerCaseConfigKeyKeepsItsNameAndMissingKeysAreAppended) {
    TTempFolder Folder;
    WriteFile(Folder.File("NetFlow.ini"), "[Config]\r\noutputfolder=/old\r\n");
    TNFAppConfiguration Config;
    Config.SetOutputFolder("/new");
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const std::string Text = ReadFile(Folder.File("NetFlow.ini"));
    EXPECT_TRUE(
        Text.starts_with("[Config]\r\noutputfolder=/new\r\nDESTINATIONTYPE=0\r\n"
                         "CONNECTIONSTRING=\r\nFLATFILETYPE=0\r\nCHECK="))
        << Text;
}

TEST(ConfigModel, CalcCheckSumTable) {
    const std::pair<const char*, std::uint32_t> Cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x2AB},
        {"\xFF", 0xFF},
    };
    for (const auto& [Text, Sum] : Cases) EXPECT_EQ(CalcCheckSum(Text), Sum) << Text;
    // Long enough for the top bits to rotate round into the low ones (a shift would lose them).
    EXPECT_EQ(CalcCheckSum(std::string(40, '\xFF')), 0xFD81u);
    EXPECT_NE(CalcCheckSum("ab"), CalcCheckSum("ba"));
    EXPECT_EQ(FormatCheckSum(0x2AB), "000002AB");
    EXPECT_EQ(FormatCheckSum(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(ReadCheckSum(" 000002ab "), 0x2ABu);
    EXPECT_EQ(ReadCheckSum("1234567890ABCDEF"), 0x90ABCDEFu);
    EXPECT_EQ(ReadCheckSum(""), 0u);
    EXPECT_EQ(ReadCheckSum("2ABxyz"), 0x2ABu);
}

TEST(ConfigModel, SourceSettersTrimCutAndFlagRealChangesOnly) {
    TSource Source;
    EXPECT_EQ(Source.Port(), 0);
    EXPECT_TRUE(Source.Enabled());
    EXPECT_TRUE(Source.ChecksumOk());
    EXPECT_FALSE(Source.Modified());

    const std::string Long = "  " + std::string(250, 'h') + "  ";
    Source.SetSrc(Long);
    EXPECT_EQ(Source.Src(), std::string(200, 'h'));
    EXPECT_TRUE(Source.Modified());
    Source.ClearModifiedFlag();
    Source.SetSrc(Long);
    EXPECT_FALSE(Source.Modified());

    Source.SetDescription(std::string(99, 'd') + "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(Source.Description(), std::string(99, 'd') + "\xC3\xA9");  // characters, not bytes
    Source.ClearModifiedFlag();
    Source.SetPort(0);
    Source.SetEnabled(true);
    Source.SetProtocol(fpNetFlow);
    Source.SetIPProtocol(ippUDP);
    EXPECT_FALSE(Source.Modified());
    Source.SetIPProtocol(ippTCP);
    EXPECT_TRUE(Source.Modified());
}

TEST(ConfigModel, ConfigurationModifiedAndErrorMessages) {
    TNFAppConfiguration Config;
    EXPECT_FALSE(Config.Modified());
    Config.SetOutputFolder("");
    EXPECT_FALSE(Config.Modified());
    Config.SetOutputFolder(" x ");
    EXPECT_EQ(Config.OutputFolder(), " x ");  // the destination setters do not trim
    EXPECT_TRUE(Config.Modified());
    Config.ClearModifiedFlag();
    Config.Append(MakeSource("a", 1, ""));
    EXPECT_TRUE(Config.Modified());
    Config.ClearModifiedFlag();
    EXPECT_FALSE(Config.Modified());
    std::unique_ptr<TSource> Removed = Config.Remove(0);
    ASSERT_NE(Removed, nullptr);
    EXPECT_EQ(Removed->Src(), "a");
    EXPECT_EQ(Config.Remove(0), nullptr);
    EXPECT_EQ(Config.GetSource(-1), nullptr);
    EXPECT_EQ(Config.GetSource(0), nullptr);
}

TEST(ConfigModel, SourceAddressResolution) {
    struct TCase {
        const char* Src;
        const char* IP;
        bool IsIPv6;
    };
    const TCase Cases[] = {
        {"10.1.2.3", "10.1.2.3", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"cafe", "cafe", true},  // a one-group IPv6 text, not a host name
        {"localhost", "127.0.0.1", false},
        {"no-such-host.invalid", "", false},
    };
    for (const TCase& Case : Cases) {
        TSource Source;
        Source.SetSrc(Case.Src);
        EXPECT_EQ(Source.IP(), Case.IP) << Case.Src;
        EXPECT_EQ(Source.IsSrcIPv6(), Case.IsIPv6) << Case.Src;
    }
}

TEST(ConfigModel, AddTrailingBackslashTable) {
    const std::pair<const char*, const char*> Cases[] = {
        {"", ""},
        {"  \t", ""},
        {"/opt/tm", "/opt/tm/"},
        {"/opt/tm/", "/opt/tm/"},
        {"dir\\", "dir\\"},
        {" a ", " a /"},
        {"/", "/"},
    };
    for (const auto& [Path, Expected] : Cases)
        EXPECT_EQ(AddTrailingBackslash(Path), Expected) << Path;
    EXPECT_EQ(ConfigFileName("/opt/tm"), "/opt/tm/NetFlow.ini");
}

}  // namespace
}  // namespace tallowmere
