// The settings presenters without widgets, driven through a recording view: the rule for a new
// source, the grid's clicks and order, the destination's choices and the Save button, the
// connection test, the service buttons and what they do, the standalone run, saving and closing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/ConfigFile.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/FreePort.h"
#include "tests/window/RecordingSettingsView.h"
#include "window/SourceColumns.h"
#include "window/TSettingsPresenter.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using test::TRecordingSettingsView;
namespace fs = std::filesystem;

std::vector<std::string> Addresses(const std::vector<TSource*>& sources) {
    std::vector<std::string> out;
    for (const TSource* s : sources) out.push_back(s->Src());
    return out;
}

class SettingsPresenter : public ::testing::Test {
  protected:
    test::TTempFolder FFolder;
    TNFAppConfiguration FConfig;
    TRecordingSettingsView FView;
    TSettingsEnvironment FEnvironment;
    std::unique_ptr<TSettingsPresenter> FPresenter;

    TSettingsPresenter& P() {
        if (!FPresenter) {
            FPresenter = std::make_unique<TSettingsPresenter>(
                FView, FView, FConfig, FFolder.Path().string(), FEnvironment);
        }
        return *FPresenter;
    }
    void Add(const std::string& address, const std::string& port, const std::string& description) {
        P().Sources().Add({address, port, description});
    }
    const TRecordingSettingsView::TAsked& LastAsked() { return FView.Asked.back(); }
};

TEST_F(SettingsPresenter, AddTakesASourceByTheConfigurationsRuleAndRefusesTheRest) {
    Add("Router.Example", "2055", "core");
    ASSERT_EQ(FConfig.Count(), 1);
    EXPECT_EQ(FConfig.GetSource(0)->Port(), 2055);
    EXPECT_EQ(Addresses(FView.Sources), std::vector<std::string>{"Router.Example"});
    EXPECT_EQ(FView.NewSourceFocused, 1);
    EXPECT_EQ(FView.SaveEnabled, true);
    EXPECT_TRUE(FView.Asked.empty());

    const struct {
        const char* Address;
        const char* Port;
        const char* Description;
        const char* Message;
    } refused[] = {
        {" router.EXAMPLE ", "2055", "CORE ", "This source already exists"},
        {"router.example", "2055", "edge", "This source already exists"},
        {"999.1.1.1", "2055", "",
         "The source address 999.1.1.1 is not an IPv4 address (four numbers, the first 1 to 255, "
         "the others 0 to 255)"},
        {"10.0.0.1", "x1", "", "The port must be a number from 1 to 65535"},
        {"10.0.0.1", "0", "", "The port must be a number from 1 to 65535"},
        {"10.0.0.1", "", "", "The port must be a number from 1 to 65535"},
        {"10.0.0.1", "70000", "", "The port must be a number from 1 to 65535"},
        {"", "2055", "", "The source address is empty"},
    };
    for (const auto& r : refused) {
        FView.Asked.clear();
        Add(r.Address, r.Port, r.Description);
        ASSERT_EQ(FView.Asked.size(), 1u) << r.Address << ' ' << r.Port;
        EXPECT_EQ(LastAsked().Kind, "alert");
        EXPECT_EQ(LastAsked().Message, r.Message);
        EXPECT_EQ(LastAsked().Caption, "Error!");
        EXPECT_EQ(FConfig.Count(), 1);
    }
    Add("router.example", "2056", "edge");
    EXPECT_EQ(FConfig.Count(), 2);
}

TEST_F(SettingsPresenter, ARowClickCopiesTheSourceTogglesItOrDeletesItAfterYes) {
    Add("10.0.0.1", "2055", "one");
    Add("10.0.0.2", "9995", "two");
    FConfig.GetSource(1)->SetIPProtocol(ippTCP);
    FConfig.ClearModifiedFlag();

    P().Sources().RowClicked(1, ColDescription);
    ASSERT_TRUE(FView.Fields.has_value());
    EXPECT_EQ(FView.Fields->Address, "10.0.0.2");
    EXPECT_EQ(FView.Fields->Port, "9995");
    EXPECT_EQ(FView.Fields->Description, "two");
    EXPECT_EQ(FView.Fields->IPProtocol, ippTCP);
    EXPECT_EQ(FView.Fields->Protocol, fpNetFlow);
    EXPECT_FALSE(FConfig.Modified());

    P().Sources().RowClicked(1, ColEnabled);
    EXPECT_FALSE(FConfig.GetSource(1)->Enabled());
    EXPECT_TRUE(FConfig.Modified());
    P().Sources().RowClicked(1, ColEnabled);
    EXPECT_TRUE(FConfig.GetSource(1)->Enabled());

    FView.ConfirmAnswers = {false};
    P().Sources().RowClicked(0, ColActions);
    ASSERT_EQ(FView.Asked.size(), 1u);
    EXPECT_EQ(LastAsked().Kind, "confirm");
    EXPECT_EQ(LastAsked().Message, "Delete 10.0.0.1 [one] (Yes/No)");
    EXPECT_EQ(LastAsked().Caption, "Warning!");
    EXPECT_EQ(FConfig.Count(), 2);

    TSource* first = FConfig.GetSource(0);
    FView.ConfirmAnswers = {true};
    P().Sources().RowClicked(0, ColActions);
    ASSERT_EQ(FConfig.Count(), 1);
    EXPECT_EQ(FConfig.GetSource(0)->Src(), "10.0.0.2");
    EXPECT_EQ(first->Src(), "10.0.0.1");  // kept alive for a receiver that may still use it
    EXPECT_EQ(Addresses(FView.Sources), std::vector<std::string>{"10.0.0.2"});

    FView.Asked.clear();
    P().Sources().RowClicked(5, ColActions);  // the grid's empty space
    EXPECT_TRUE(FView.Asked.empty());
}

TEST_F(SettingsPresenter, HeaderClicksSortTheShownOrderButNotTheConfiguration) {
    Add("10.0.0.3", "2056", "c");
    Add("10.0.0.1", "2057", "a");
    Add("10.0.0.2", "2055", "b");
    FConfig.GetSource(0)->SetIPProtocol(ippTCP);  // TCP sorts after every UDP
    P().Sources().Refresh();
    EXPECT_EQ(Addresses(FView.Sources),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    const struct {
        int Column;
        bool Ascending;
        std::vector<std::string> Order;
    } steps[] = {
        {1, true, {"10.0.0.2", "10.0.0.1", "10.0.0.3"}},
        {1, false, {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
        {0, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {3, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {3, false, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},
    };
    for (const auto& step : steps) {
        P().Sources().HeaderClicked(step.Column);
        EXPECT_EQ(FView.SortCol, step.Column);
        EXPECT_EQ(P().Sources().SortAscending(), step.Ascending);
        EXPECT_EQ(Addresses(FView.Sources), step.Order);
        EXPECT_EQ(Addresses(P().Sources().Shown()), step.Order);
    }
    EXPECT_EQ(FConfig.GetSource(0)->Src(), "10.0.0.3");
}

TEST_F(SettingsPresenter, TheDestinationFollowsTheBoxesAndTheSaveButtonItsChanges) {
    FConfig.SetDestinationType(dtDatabase);
    FConfig.SetFlatFileType(fftFixed);
    FConfig.SetOutputFolder("/tmp/flows");
    FConfig.SetConnectionString("Driver=SQLite3;Pwd=s3cret;Database=/tmp/x.db");
    FConfig.ClearModifiedFlag();
    TDestinationPresenter& d = P().Destination();
    d.Show();
    EXPECT_EQ(FView.Folder, "/tmp/flows");
    EXPECT_EQ(FView.Connection, "Driver=SQLite3; Database=/tmp/x.db; PWD=********");
    EXPECT_EQ(FView.Destination, dtDatabase);
    EXPECT_EQ(FView.Format, fftFixed);

    d.ConnectionLeft(FView.Connection);
    EXPECT_EQ(FConfig.ConnectionString(), "Driver=SQLite3; Database=/tmp/x.db; PWD=s3cret");

    FConfig.ClearModifiedFlag();
    FView.SaveEnabled.reset();
    d.FolderLeft("/tmp/flows");  // unchanged
    EXPECT_EQ(FView.SaveEnabled, false);
    d.FolderBoxClicked();
    EXPECT_EQ(FView.Destination, dtFlatFile);
    EXPECT_EQ(FConfig.DestinationType(), dtFlatFile);
    EXPECT_EQ(FView.SaveEnabled, true);
    d.ConnectionBoxClicked();
    EXPECT_EQ(FView.Destination, dtDatabase);
    EXPECT_EQ(FConfig.DestinationType(), dtDatabase);
    d.FileFormatChosen(fftCSV);
    EXPECT_EQ(FConfig.FlatFileType(), fftCSV);
    EXPECT_EQ(FConfig.DestinationType(), dtFlatFile);  // a format belongs to the files
    d.DestinationChosen(dtDatabase);
    EXPECT_EQ(FConfig.DestinationType(), dtDatabase);
    d.CompressionChosen(true);
    EXPECT_TRUE(FConfig.Compressed());
    EXPECT_EQ(FConfig.DestinationType(), dtFlatFile);  // so does compression
    d.Show();
    EXPECT_EQ(FView.Compressed, true);
    d.CompressionChosen(false);
    EXPECT_FALSE(FConfig.Compressed());
    d.DestinationChosen(dtDatabase);
    // The enrichment box belongs to either destination and changes neither.
    d.EnrichedColumnsChosen(true);
    EXPECT_TRUE(FConfig.EnrichedColumns());
    EXPECT_EQ(FConfig.DestinationType(), dtDatabase);
    d.Show();
    EXPECT_EQ(FView.Enriched, true);
    d.EnrichedColumnsChosen(false);
    EXPECT_FALSE(FConfig.EnrichedColumns());
    TFileRules rules;
    rules.RolloverSeconds = 300;
    rules.MarkInProgress = true;
    rules.RetentionDays = 30;
    rules.RetentionMiB = 1024;
    d.FileRulesChosen(rules);
    EXPECT_EQ(FConfig.FileRules(), rules);
    EXPECT_EQ(FConfig.DestinationType(), dtFlatFile);  // the rules belong to the files
    d.Show();
    EXPECT_EQ(FView.FileRules, rules);
    d.DestinationChosen(dtDatabase);

    d.Browse("/tmp/flows");  // cancelled
    ASSERT_EQ(FView.Asked.size(), 1u);
    EXPECT_EQ(LastAsked().Kind, "folder");
    EXPECT_EQ(LastAsked().Caption, "Select a folder where files will be sent from");
    EXPECT_EQ(LastAsked().Message, "/tmp/flows");
    EXPECT_EQ(FConfig.OutputFolder(), "/tmp/flows");
    EXPECT_EQ(FConfig.DestinationType(), dtFlatFile);
    FView.FolderAnswer = "/tmp/chosen";
    d.Browse("/tmp/flows");
    EXPECT_EQ(FView.Folder, "/tmp/chosen");
    EXPECT_EQ(FConfig.OutputFolder(), "/tmp/chosen");
}

TEST_F(SettingsPresenter, TheConnectionTestButtonComesBackOnTheWindowsThreadAfterItsLine) {
    FConfig.SetConnectionString("Driver=NoSuchDriver;Database=x");
    P().Destination().TestConnection();
    EXPECT_EQ(FView.ConnectionTestEnabled, false);
    ASSERT_TRUE(P().Destination().WaitForConnectionTest(40s));
    EXPECT_EQ(FView.ConnectionTestEnabled, false);  // until the window's thread runs it
    EXPECT_TRUE(FView.WaitForLog("[E] ", 10s));
    // The job's thread posts the button's return just after the job counts as ended.
    EXPECT_EQ(FView.WaitForPosted(10s), 1);
    EXPECT_EQ(FView.RunPosted(), 1);
    EXPECT_EQ(FView.ConnectionTestEnabled, true);
}

// The service against the stand-in systemctl and a stand-in of the program's own executable.
class ServicePresenter : public SettingsPresenter {
  protected:
    std::string FOldPath;

    void SetUp() override {
        fs::create_directory(FFolder.Path() / "bin");
        fs::copy_file(fs::path(TM_SOURCE_DIR) / "tests/standins/systemctl",
                      FFolder.Path() / "bin/systemctl");
        FOldPath = std::getenv("PATH");
        setenv("PATH", ((FFolder.Path() / "bin").string() + ":" + FOldPath).c_str(), 1);
        setenv("TM_SYSTEMCTL_LOG", (FFolder.Path() / "calls").c_str(), 1);
        setenv("TM_SYSTEMCTL_STATE", (FFolder.Path() / "state").c_str(), 1);
        setenv("TM_OWN_EXE_LOG", (FFolder.Path() / "own-calls").c_str(), 1);
        unsetenv("TM_OWN_EXE_STATUS");
        FEnvironment.ExePath = std::string(TM_SOURCE_DIR) + "/tests/standins/own-executable";
    }
    void TearDown() override {
        FPresenter.reset();
        setenv("PATH", FOldPath.c_str(), 1);
    }
    void SetState(const std::string& text) {
        std::ofstream(FFolder.Path() / "state") << text;
        P().Service().UpdateServiceState();
    }
    std::string LastCall() const {
        const std::vector<std::string> calls =
            test::SplitLines(test::ReadFile(FFolder.Path() / "calls"));
        return calls.empty() ? "" : calls.back();
    }
};

TEST_F(ServicePresenter, TheButtonsDoWhatTheLastShownStateOffered) {
    const struct {
        const char* State;
        const char* Status;
        const char* Install;
        const char* Run;
        const char* RunCall;  // the call a click on Run makes
        const char* OwnCall;  // the switch a click on Install runs
    } rows[] = {
        {"LoadState=not-found\nActiveState=inactive\n", "Service is not installed", "Install Svc",
         "Run Svc", "start svcTallowmere", "/INSTALL"},
        {"LoadState=loaded\nActiveState=inactive\n", "Service is installed. Service - NOT RUNNING",
         "Uninstall Svc", "Run Svc", "start svcTallowmere", "/UNINSTALL"},
        {"LoadState=loaded\nActiveState=active\n", "Service is installed. Service - RUNNING",
         "Uninstall Svc", "Stop Svc", "stop svcTallowmere", "/UNINSTALL"},
    };
    std::string ownCalls;
    for (const auto& row : rows) {
        SetState(row.State);
        EXPECT_EQ(FView.ServiceStatus, row.Status);
        EXPECT_EQ(FView.Buttons.Install, row.Install);
        EXPECT_EQ(FView.Buttons.Run, row.Run);
        P().Service().RunClicked();
        EXPECT_EQ(LastCall(), row.RunCall) << row.State;
        P().Service().InstallClicked();
        ASSERT_TRUE(P().Service().WaitForOwnCommand(20s));
        ownCalls += std::string(row.OwnCall) + "\n";
        EXPECT_EQ(test::ReadFile(FFolder.Path() / "own-calls"), ownCalls);
    }
    EXPECT_TRUE(FView.WaitForLog("[E] tallowmere: /INSTALL the service needs root rights", 10s));
}

TEST_F(ServicePresenter, AnUnreachableManagerSaysSoOnRunAndOffersOnlyTheStandaloneRun) {
    SetState("no-manager\n");
    EXPECT_EQ(FView.ServiceStatus, "Service status is unknown. Could not open service manager.");
    EXPECT_FALSE(FView.Buttons.InstallEnabled);
    EXPECT_FALSE(FView.Buttons.RunEnabled);
    EXPECT_TRUE(FView.Buttons.StandaloneEnabled);
    P().Service().RunClicked();
    ASSERT_EQ(FView.Asked.size(), 1u);
    EXPECT_EQ(LastAsked().Kind, "critical");
    EXPECT_EQ(LastAsked().Message, "Can't open the Service Manager");
    EXPECT_EQ(test::ReadFile(FFolder.Path() / "calls").find("start"), std::string::npos);
}

TEST_F(ServicePresenter, AStandaloneRunStopsFollowingTheServiceUntilItIsStopped) {
    SetState("LoadState=loaded\nActiveState=inactive\n");
    Add("127.0.0.1", test::FreePort(), "");
    TServicePresenter& s = P().Service();
    s.StandaloneClicked();
    EXPECT_TRUE(s.StandaloneRunning());
    EXPECT_TRUE(P().Collector().Running());
    EXPECT_EQ(FView.StandaloneCaption, "Stop");
    EXPECT_EQ(FView.Following, false);
    EXPECT_FALSE(FView.Buttons.InstallEnabled);
    EXPECT_FALSE(FView.Buttons.RunEnabled);
    EXPECT_EQ(FView.Buttons.Install, "Uninstall Svc");
    EXPECT_EQ(FView.LogFocused, 1);
    ASSERT_EQ(FView.Asked.size(), 1u);
    EXPECT_EQ(LastAsked().Message, "Output path is empty");
    EXPECT_EQ(LastAsked().Caption, "Error!");

    s.StandaloneClicked();
    EXPECT_FALSE(s.StandaloneRunning());
    EXPECT_FALSE(P().Collector().Running());
    EXPECT_EQ(FView.StandaloneCaption, "Run Standalone");
    EXPECT_EQ(FView.Following, true);
}

TEST_F(ServicePresenter, SaveOffersAReloadOnlyToARunningService) {
    Add("127.0.0.1", "2055", "");
    P().Destination().FolderLeft("/tmp/flows");
    const struct {
        const char* State;
        bool Answer;
        bool Asked;
        const char* Call;
    } rows[] = {
        {"LoadState=loaded\nActiveState=inactive\n", true, false, "show"},
        {"LoadState=not-found\nActiveState=inactive\n", true, false, "show"},
        {"no-manager\n", true, false, "show"},
        {"LoadState=loaded\nActiveState=active\n", false, true, "show"},
        {"LoadState=loaded\nActiveState=active\n", true, true, "reload svcTallowmere"},
    };
    for (const auto& row : rows) {
        SetState(row.State);
        FView.Asked.clear();
        FView.ConfirmAnswers = {row.Answer};
        P().Save();
        EXPECT_EQ(FView.Asked.size(), row.Asked ? 1u : 0u) << row.State;
        EXPECT_EQ(LastCall().substr(0, std::string(row.Call).size()), row.Call) << row.State;
    }
    EXPECT_EQ(LastAsked().Message,
              "The service is running with the configuration it read before. Reload it now to "
              "use the saved one? (Yes/No)");
    EXPECT_TRUE(FView.WaitForLog("[I] The service reads the saved configuration", 10s));
}

TEST_F(SettingsPresenter, SaveWritesWhatLoadShowsAgainUnmodified) {
    Add("127.0.0.1", "2055", "loopback");
    P().Destination().FolderLeft("/tmp/flows");
    P().Destination().FileFormatChosen(fftFixed);
    P().Save();
    const std::string path = (FFolder.Path() / "NetFlow.ini").string();
    EXPECT_TRUE(FView.WaitForLog("[I] Configuration saved to \"" + path + "\"", 10s));
    EXPECT_FALSE(FConfig.Modified());

    FPresenter.reset();
    FConfig.Clear();
    FView.Sources.clear();
    FView.Folder.clear();
    FView.Format.reset();
    FView.Destination.reset();
    P().Load();
    ASSERT_EQ(FConfig.Count(), 1);
    EXPECT_EQ(Addresses(FView.Sources), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(FView.Folder, "/tmp/flows");
    EXPECT_EQ(FView.Format, fftFixed);
    EXPECT_EQ(FView.Destination, dtFlatFile);
    EXPECT_FALSE(FConfig.Modified());
}

// What the file holds outside the rules is told, never shown wrapped, and never saved wrapped: a
// refused source's section goes back into the file as it was written.
TEST_F(SettingsPresenter, RefusedValuesAreToldAndSavedBackAsWrittenNeverWrapped) {
    Add("127.0.0.1", "2055", "loopback");
    P().Destination().FolderLeft("/tmp/flows");
    P().Save();
    const fs::path ini = FFolder.Path() / "NetFlow.ini";
    std::string text = test::ReadFile(ini);
    text += "\r\n[Source]\r\nSOURCE=10.0.0.9\r\nPORT=99999\r\nENABLED=1\r\n";
    test::WriteFile(ini, text);

    FPresenter.reset();
    FConfig.Clear();
    FView.Sources.clear();
    P().Load();
    EXPECT_TRUE(FView.WaitForLog("[E] Configuration file \"" + ini.string() +
                                     "\" line 19: PORT=99999 is not a port number from 1 to 65535; "
                                     "the source is not shown, and kept in the file as it is",
                                 10s));
    EXPECT_EQ(Addresses(FView.Sources), std::vector<std::string>{"127.0.0.1"});
    Add("10.0.0.2", "2056", "added");
    P().Save();
    const std::string saved = test::ReadFile(ini);
    EXPECT_NE(saved.find("SOURCE=10.0.0.9\r\nPORT=99999\r\nENABLED=1\r\n"), std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("34463"), std::string::npos) << saved;
    EXPECT_NE(saved.find("SOURCE=10.0.0.2"), std::string::npos) << saved;
}

// An installed service that may not write the folder saved: the log says what to do.
TEST_F(SettingsPresenter, SavingAFolderTheInstalledServiceMayNotWriteSaysSo) {
    fs::create_directory(FFolder.Path() / "units");
    FEnvironment.UnitFolder = (FFolder.Path() / "units").string();
    std::ofstream(FFolder.Path() / "units/svcTallowmere.service")
        << "[Service]\nReadWritePaths=\"/opt/tallowmere\" \"-/srv/flows\"\n";
    P().Destination().FolderLeft("/srv/elsewhere");
    P().Save();
    EXPECT_TRUE(
        FView.WaitForLog("[W] Note: the installed service svcTallowmere may not write "
                         "\"/srv/elsewhere\" yet: run tallowmere /INSTALL again",
                         10s));
}

TEST_F(SettingsPresenter, ClosingAsksOnlyWhenTheConfigurationIsNotSaved) {
    EXPECT_TRUE(P().MayClose());
    EXPECT_TRUE(FView.Asked.empty());
    Add("127.0.0.1", "2055", "");
    FView.ConfirmAnswers = {false, true};
    EXPECT_FALSE(P().MayClose());
    ASSERT_EQ(FView.Asked.size(), 1u);
    EXPECT_EQ(LastAsked().Message,
              "Configuration is not saved. Do you still want to exit? (Yes/No)");
    EXPECT_EQ(LastAsked().Caption, "Warning!");
    EXPECT_TRUE(P().MayClose());
}

}  // namespace
}  // namespace tallowmere
