// The service part of the settings window against the stand-in systemctl (systemd does not run
// on the build machines): every row of the state table, Run and Stop, the unreachable manager,
// and Install/Uninstall through a stand-in of the program's own executable.
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/Config.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "window/TfrmSettings.h"

using namespace tallowmere;
using namespace tallowmere::test;
namespace fs = std::filesystem;

class ServiceButtonsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TWindowTestState> FState;
    std::unique_ptr<TfrmSettings> FWindow;
    std::string FOldPath;

    TfrmSettings& W() { return *FWindow; }
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // next query reads the new state in full.
    void SetState(const std::string& text) {
        std::ofstream(FState->Folder().Path() / "state") << text;
    }
    // The log grows with each call, the timer's queries included, so tests look at its end or
    // search it and do not compare the whole.
    std::string Calls() const { return ReadFile(FState->Folder().Path() / "calls"); }
    std::string OwnCalls() const { return ReadFile(FState->Folder().Path() / "own-calls"); }

  private slots:
    void init() {
        FState = std::make_unique<TWindowTestState>();
        fs::create_directory(FState->Folder().Path() / "bin");
        // copy_file carries the permissions over, so the copy stays executable.
        fs::copy_file(fs::path(TM_SOURCE_DIR) / "tests/standins/systemctl",
                      FState->Folder().Path() / "bin/systemctl");
        // The value is copied into a string because the setenv on the next line may invalidate the
        // pointer that getenv returned.
        FOldPath = std::getenv("PATH");
        setenv("PATH", ((FState->Folder().Path() / "bin").string() + ":" + FOldPath).c_str(), 1);
        setenv("TM_SYSTEMCTL_LOG", (FState->Folder().Path() / "calls").c_str(), 1);
        setenv("TM_SYSTEMCTL_STATE", (FState->Folder().Path() / "state").c_str(), 1);
        setenv("TM_OWN_EXE_LOG", (FState->Folder().Path() / "own-calls").c_str(), 1);
        // A failed check returns from a test at once and can leave these variables set, so they
        // are cleared before each test.
        unsetenv("TM_SYSTEMCTL_FAIL");
        unsetenv("TM_OWN_EXE_STATUS");
        SetState("no-manager\n");
        TSettingsEnvironment environment;
        environment.ExePath = std::string(TM_SOURCE_DIR) + "/tests/standins/own-executable";
        FWindow = std::make_unique<TfrmSettings>(environment);
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    // The window is destroyed first: its timer queries the service, and after PATH is restored
    // such a query would find whatever systemctl the machine has.
    void cleanup() {
        FWindow.reset();
        setenv("PATH", FOldPath.c_str(), 1);
        unsetenv("TM_SYSTEMCTL_FAIL");
        FState.reset();
    }

    void EveryStateSetsTheLabelAndTheButtons() {
        // The state file already says no-manager, yet the label still shows its initial dash:
        // nothing has been queried, and both service buttons stay disabled until a state is known.
        QCOMPARE(W().lblServerStatus->text(), "-");
        QVERIFY(!W().btInstall->isEnabled());
        QVERIFY(!W().btRun->isEnabled());
        const struct {
            const char* State;
            const char* Label;
            const char* Install;
            bool InstallEnabled;
            const char* Run;
            bool RunEnabled;
            bool StandaloneEnabled;
        } rows[] = {
            {"no-manager\n", "Service status is unknown. Could not open service manager.",
             "Install Svc", false, "Run Svc", false, true},
            {"LoadState=not-found\nActiveState=inactive\n", "Service is not installed",
             "Install Svc", true, "Run Svc", false, true},
            {"LoadState=loaded\nActiveState=inactive\n",
             "Service is installed. Service - NOT RUNNING", "Uninstall Svc", true, "Run Svc", true,
             true},
            {"LoadState=loaded\nActiveState=failed\n",
             "Service is installed. Service - NOT RUNNING", "Uninstall Svc", true, "Run Svc", true,
             true},
            {"LoadState=loaded\nActiveState=activating\n",
             "Service is installed. Service - STARTING", "Uninstall Svc", false, "Run Svc", false,
             false},
            {"LoadState=loaded\nActiveState=deactivating\n",
             "Service is installed. Service - STOPPING", "Uninstall Svc", false, "Run Svc", false,
             true},
            {"LoadState=loaded\nActiveState=active\n", "Service is installed. Service - RUNNING",
             "Uninstall Svc", false, "Stop Svc", true, false},
            {"LoadState=loaded\nActiveState=reloading\n",
             "Service is installed. Service - RUNNING", "Uninstall Svc", false, "Stop Svc", true,
             false},
        };
        // UpdateServiceState is called directly to avoid waiting for the timer. In the rows,
        // failed looks like inactive and reloading like active. Starting and stopping both lock
        // Install and Run, but only stopping leaves the standalone run available.
        for (const auto& row : rows) {
            SetState(row.State);
            W().UpdateServiceState();
            QCOMPARE(W().lblServerStatus->text(), row.Label);
            QCOMPARE(W().btInstall->text(), row.Install);
            QVERIFY2(W().btInstall->isEnabled() == row.InstallEnabled, row.State);
            QCOMPARE(W().btRun->text(), row.Run);
            QVERIFY2(W().btRun->isEnabled() == row.RunEnabled, row.State);
            QVERIFY2(W().btRunStandalone->isEnabled() == row.StandaloneEnabled, row.State);
        }
    }

    void TheTimerFollowsTheServiceOnceASecondUntilAStandaloneRun() {
        SetState("LoadState=loaded\nActiveState=active\n");
        // No update is called here: the macro runs the event loop, and the five seconds leave room
        // for several ticks of the one-second timer.
        QTRY_COMPARE_WITH_TIMEOUT(W().lblServerStatus->text(),
                                  "Service is installed. Service - RUNNING", 5000);
        SetState("LoadState=loaded\nActiveState=inactive\n");
        QTRY_COMPARE_WITH_TIMEOUT(W().lblServerStatus->text(),
                                  "Service is installed. Service - NOT RUNNING", 5000);
        PressOnNextDialog("btnOk");  // the alert: no output folder
        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        // The last state was inactive, which enables both service buttons. If the timer went on,
        // its next tick would enable them again during the standalone run.
        QVERIFY(!W().Timer1->isActive());
        QVERIFY(!W().btInstall->isEnabled());
        QVERIFY(!W().btRun->isEnabled());
    }

    void RunAndStopCallSystemctl() {
        SetState("LoadState=loaded\nActiveState=inactive\n");
        W().UpdateServiceState();
        QTest::mouseClick(W().btRun, Qt::LeftButton);
        // The timer's state queries come between; the last call is the start.
        QVERIFY(Calls().ends_with("show svcTallowmere --property=LoadState,ActiveState\n"
                                  "start svcTallowmere\n"));
        // One button serves both directions, so the test writes the active state and refreshes to
        // turn Run into Stop before clicking it again.
        SetState("LoadState=loaded\nActiveState=active\n");
        W().UpdateServiceState();
        QTest::mouseClick(W().btRun, Qt::LeftButton);
        QVERIFY(Calls().ends_with("stop svcTallowmere\n"));

        // A refused start is told in the log rather than passing for success.
        SetState("LoadState=loaded\nActiveState=inactive\n");
        W().UpdateServiceState();
        // Only start is named to fail, so the state queries go on working. The variable stays set
        // when the test ends, and cleanup removes it.
        setenv("TM_SYSTEMCTL_FAIL", "start", 1);
        QTest::mouseClick(W().btRun, Qt::LeftButton);
        QTRY_VERIFY(MemoContains(*W().mmLog, "[E] "));
        QVERIFY(MemoContains(*W().mmLog, "stand-in told to fail"));
    }

    void AnUnreachableManagerSaysSoOnRun() {
        SetState("no-manager\n");
        QString text;
        OnNextDialog([&](QDialog& dialog) {
            // The cast relies on this dialog being a QMessageBox. Its text is copied out now
            // because the box is gone once the click handler returns.
            text = static_cast<QMessageBox&>(dialog).text();
            dialog.accept();
        });
        // The handler is called directly because the button is disabled in this state and a
        // simulated click would have no effect.
        W().btRunClick();
        QCOMPARE(text, "Can't open the Service Manager");
        QVERIFY(Calls().find("start") == std::string::npos);
    }

    void InstallAndUninstallRunTheOwnExecutableAndLogWhatItSays() {
        SetState("LoadState=not-found\nActiveState=inactive\n");
        W().UpdateServiceState();
        QTest::mouseClick(W().btInstall, Qt::LeftButton);
        QTRY_VERIFY(MemoContains(
            *W().mmLog, "[E] tallowmere: /INSTALL the service needs root rights (run it as root, "
                        "for example with sudo)"));
        // The log line awaited above comes from the executable, so it has run by now and its call
        // has been recorded.
        QCOMPARE(OwnCalls(), "/INSTALL\n");

        SetState("LoadState=loaded\nActiveState=inactive\n");
        W().UpdateServiceState();
        // The child process inherits the environment when it starts, so the status has to be set
        // before the click. With 0 the output is logged as [I], while the refusal above came as
        // [E].
        setenv("TM_OWN_EXE_STATUS", "0", 1);
        QTest::mouseClick(W().btInstall, Qt::LeftButton);
        QTRY_VERIFY(MemoContains(*W().mmLog, "[I] tallowmere: stand-in did /UNINSTALL"));
        unsetenv("TM_OWN_EXE_STATUS");
        QCOMPARE(OwnCalls(), "/INSTALL\n/UNINSTALL\n");
    }
};

QTEST_MAIN(ServiceButtonsTest)
#include "TServiceButtonsTest.moc"
