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
        Config.GetSource(1)->SetProtocol(fpSFlow);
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
                        "DESCRIPTION=edge\r\nPROTOCOLVERSION=1\r\nENABLED=0\r\nCHECK="),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("geheim"), std::string::npos);
    EXPECT_TRUE(test::FileExists(Folder.File("NetFlow.key")));
}

TEST_F(SavedConfig, CompressionAndReceiveSocketsAreKeysOutsideTheCheck) {
    // A file written without them holds neither key and loads as plain files, sockets as suited.
    EXPECT_EQ(ReadFile(IniName()).find("COMPRESSION"), std::string::npos);
    EXPECT_EQ(ReadFile(IniName()).find("RECEIVESOCKETS"), std::string::npos);
    EXPECT_FALSE(LoadBack().Compressed());
    EXPECT_EQ(LoadBack().ReceiveSockets(), 0);
    EXPECT_EQ(ReadFile(IniName()).find("RECEIVETHREADS"), std::string::npos);
    EXPECT_EQ(LoadBack().ReceiveThreads(), 1);

    Config.SetCompressed(true);
    Config.SetReceiveSockets(4);
    Config.SetReceiveThreads(TNFAppConfiguration::ReceiveThreadsAuto);
    std::string Error;
    ASSERT_TRUE(SaveConfigFile(Folder.Path(), Config, Error)) << Error;
    const std::string Text = ReadFile(IniName());
    EXPECT_NE(Text.find("\r\nCOMPRESSION=zstd\r\n"), std::string::npos);
    EXPECT_NE(Text.find("\r\nRECEIVESOCKETS=4\r\n"), std::string::npos);
    EXPECT_NE(Text.find("\r\nRECEIVETHREADS=auto\r\n"), std::string::npos);
    TNFAppConfiguration Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_TRUE(Loaded.Compressed());
    EXPECT_EQ(Loaded.ReceiveSockets(), 4);
    EXPECT_EQ(Loaded.ReceiveThreads(), TNFAppConfiguration::ReceiveThreadsAuto);

    // Changed by hand, they leave every check intact; what is not understood reads as default.
    EditFile([](std::string& T) {
        ReplaceOnce(T, "COMPRESSION=zstd", "COMPRESSION=lz4");
        ReplaceOnce(T, "RECEIVESOCKETS=4", "RECEIVESOCKETS=999");
        ReplaceOnce(T, "RECEIVETHREADS=auto", "RECEIVETHREADS=many");
    });
    Loaded = LoadBack();
    EXPECT_TRUE(Loaded.ChecksumOk());
    EXPECT_EQ(Loaded.ErrorMsg(), "");
    EXPECT_FALSE(Loaded.Compressed());
    EXPECT_EQ(Loaded.ReceiveSockets(), 0);
    EXPECT_EQ(Loaded.ReceiveThreads(), 1);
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
        {"Protocol", "PROTOCOLVERSION=1", "PROTOCOLVERSION=2", true, 1},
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

TEST(ConfigFile, FileWithoutConfigSectionKeepsDefaultsAndLoadsSources) {
    TTempFolder Folder;
    TSource Probe;
    Probe.SetSrc("10.1.1.1");
    Probe.SetPort(2055);
    const std::string Sound =
        "[Source]\r\nSource=10.1.1.1\r\nPort=2055\r\nIPProtocol=0\r\n"
        "Description=\r\nProtocolVersion=0\r\nEnabled=1\r\nCheck=" +
        FormatCheckSum(Probe.CheckSum()) + "\r\n";
    WriteFile(Folder.File("NetFlow.ini"),
              Sound + "[Source]\r\nSource=   \r\nPort=1\r\n" + Sound + "[Config]\r\n");
    TNFAppConfiguration Config;
    std::string Error;
    ASSERT_TRUE(LoadConfigFile(Folder.Path(), Config, Error)) << Error;
    EXPECT_TRUE(Config.ChecksumOk());
    EXPECT_EQ(Config.DestinationType(), dtFlatFile);
    EXPECT_EQ(Config.FlatFileType(), fftCSV);
    EXPECT_EQ(Config.ErrorMsg(), "Main configuration section is missing\r\n\r\n");
    ASSERT_EQ(Config.Count(), 2);  // the blank address is not loaded
    EXPECT_TRUE(Config.GetSource(0)->ChecksumOk());
    EXPECT_TRUE(Config.GetSource(1)->ChecksumOk());
}

TEST(ConfigFile, OutOfRangeNumbersKeepTheirLowBits) {
    TTempFolder Folder;
    WriteFile(Folder.File("NetFlow.ini"),
              "[Source]\r\nSource=h\r\nPort=70000\r\nIPProtocol=257\r\nProtocolVersion=-1\r\n");
    TNFAppConfiguration Config;
    std::string Error;
    ASSERT_TRUE(LoadConfigFile(Folder.Path(), Config, Error));
    ASSERT_EQ(Config.Count(), 1);
    EXPECT_EQ(Config.GetSource(0)->Port(), 4464);
    EXPECT_EQ(Config.GetSource(0)->IPProtocol(), 1);
    EXPECT_EQ(Config.GetSource(0)->Protocol(), 255);
    EXPECT_FALSE(Config.GetSource(0)->ChecksumOk());
    EXPECT_FALSE(Config.GetSource(0)->Enabled());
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
