// The alert, the confirmation and the help window, and the connection test of the settings
// window: its messages, and a window that answers while an attempt waits for a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/AppState.h"
#include "config/Config.h"
#include "output/ConnectionTest.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "window/TConnectionTest.h"
#include "window/TSourceGridModel.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmHelp.h"
#include "window/TfrmSettings.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// A TCP listener on loopback that never accepts: a client connects and then waits for an answer
// that does not come, until the listener is closed.
class TSilentServer {
  public:
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
    // back. The listen backlog lets the kernel complete a client's handshake without any accept
    // call, which is how a client gets as far as waiting for data.
    TSilentServer() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FFd, 4);
        socklen_t length = sizeof a;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length);
        FPort = ntohs(a.sin_port);
    }
    ~TSilentServer() { Close(); }
    void Close() {
        // Storing -1 makes a second call harmless. The test closes the server early and the
        // destructor calls this again, when the old number could already belong to another
        // descriptor of the process.
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    int Port() const { return FPort; }

  private:
    int FFd = -1;
    int FPort = 0;
};

}  // namespace

// Qt Test calls init before and cleanup after each test slot, so each one starts with a new state
// and a new, exposed window.
class DialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TWindowTestState> FState;
    std::unique_ptr<TfrmSettings> FWindow;

  private slots:
    void init() {
        FState = std::make_unique<TWindowTestState>();
        FWindow = std::make_unique<TfrmSettings>();
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    // The order is the reverse of init: the window goes while the state it was created under still
    // exists.
    void cleanup() {
        FWindow.reset();
        FState.reset();
    }

    void TheAlertShowsItsMessageAndCaption() {
        TfrmAlert& alert = *FWindow->frmAlert;
        TDialogSeen seen;
        // The press is armed first because ShowAlert returns only once the dialog has been
        // answered. By then seen holds the caption and the message, which are compared right after
        // the call.
        PressOnNextDialog("btnOk", &seen);
        alert.ShowAlert("Output path is empty", "Error!");
        QCOMPARE(seen.Caption, "Error!");
        QCOMPARE(seen.Message, "Output path is empty");
        QCOMPARE(alert.size(), QSize(531, 150));
        QCOMPARE(alert.btnOk->geometry(), QRect(232, 104, 75, 25));
        QCOMPARE(alert.lblMsg->geometry(), QRect(16, 32, 505, 25));

        // A long message is cut by the label; the dialog keeps its size.
        PressOnNextDialog("btnOk");
        // To fit into 505 pixels, 400 letters would have to be narrower than 1.3 pixels each, so
        // this text is certain to overflow the label.
        alert.ShowAlert(QString(400, 'x'), "Error!");
        QCOMPARE(alert.size(), QSize(531, 150));
        QCOMPARE(alert.lblMsg->width(), 505);
    }

    // Each case arms its answer, opens the dialog and compares the returned value. Backing out by
    // Escape or by closing the window has to count as a No, because callers act on true, for
    // example by deleting a source.
    void TheConfirmationIsTrueOnlyForTheLeftButton() {
        TfrmConfirm& confirm = *FWindow->frmConfirm;
        const struct {
            const char* Name;
            std::function<void(QDialog&)> Answer;
            bool Result;
        } cases[] = {
            {"left",
             [](QDialog& d) {
                 QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
             },
             true},
            {"right",
             [](QDialog& d) {
                 QTest::mouseClick(d.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
             },
             false},
            {"escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
            {"closed", [](QDialog& d) { d.close(); }, false},
            {"return",
             [](QDialog& d) {
                 // If Return pressed the left button, the call would give true and this case would
                 // fail. That keeps a stray Return from confirming a deletion.
                 QTest::keyClick(&d, Qt::Key_Return);
                 d.close();  // Return answers nothing; close so that the call ends
             },
             false},
        };
        for (const auto& c : cases) {
            OnNextDialog(c.Answer);
            const bool result =
                confirm.ShowAlert("Delete 10.0.0.1 [core]", "Warning!", "Yes", "No");
            QVERIFY2(result == c.Result, c.Name);
            // The dialog is reached through the settings window and outlives the call, so its
            // captions and layout can still be read after it has closed.
            QCOMPARE(confirm.btnOk->text(), "Yes");
            QCOMPARE(confirm.btnCancel->text(), "No");
            QVERIFY(confirm.btnOk->x() < confirm.btnCancel->x());
            QCOMPARE(confirm.windowTitle(), "Warning!");
        }
    }

    void TheHelpWindowClosesOnEscapeAlone() {
        TfrmHelp& help = *FWindow->frmHelp;
        bool stayedOpen = false;
        // The lambda runs while the click on Button1 further down is still being handled, so it
        // has to be armed before that click, and stayedOpen is already set when the click returns.
        OnNextDialog([&](QDialog& dialog) {
            for (Qt::Key key :
                 {Qt::Key_A, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Q, Qt::Key_F4}) {
                // Each key goes to the memo and to the dialog itself, since a handler on either of
                // them could close the window.
                QTest::keyClick(help.Memo1, key);
                QTest::keyClick(&dialog, key);
            }
            QTest::keyClick(help.Memo1, Qt::Key_F4, Qt::AltModifier);
            // Visibility is read before Escape is sent. As stayedOpen starts out false, the check
            // after the click also fails if the help window never opened.
            stayedOpen = dialog.isVisible();
            QTest::keyClick(help.Memo1, Qt::Key_Escape);
        });
        QTest::mouseClick(FWindow->Button1, Qt::LeftButton);
        QVERIFY(stayedOpen);
        QVERIFY(!help.isVisible());
        QCOMPARE(help.size(), QSize(1192, 619));
        QCOMPARE(help.windowTitle(), "Help");
        const QString text = help.Memo1->toPlainText();
        QVERIFY(text.startsWith("Press Escape to close this window."));
        for (const char* part :
             {"100,000", "1,000,000", "PostgreSQL", "MariaDB", "SQLite", "Driver=SQLite3;",
              "systemctl", "/INSTALL", "/UNINSTALL", "UDP", "template", "does not", "LICENCE"})
            QVERIFY2(text.contains(part), part);
    }

    void EngineMessagesFollowTheProviderName() {
        const struct {
            const char* Provider;
            const char* Message;
        } cases[] = {
            {"OraOLEDB.Oracle", "Connected to ORACLE database engine"},
            {"Microsoft.ACE.OLEDB.12.0", "Connected to MS JET/ACE database engine"},
            {"Microsoft.Jet.OLEDB.4.0", "Connected to MS JET/ACE database engine"},
            {"MySQL", "Connected to MySql database engine"},
            {"SQLOLEDB.1", "Connected to SQL SERVER database engine"},
            {"PostgreSQL", "Connected to an unknown database engine"},
        };
        // Wrapping the expected literal in std::string compares the text and not two pointers.
        for (const auto& c : cases) QCOMPARE(EngineMessage(c.Provider), std::string(c.Message));
        QCOMPARE(ConnectionTestMessage("MariaDB", "10.11.6-MariaDB"),
                 "Connected to MySql database engine (MariaDB 10.11.6-MariaDB)");
        // An engine without a message of its own is reported as unknown, but the name and version
        // in brackets still tell the user what answered.
        QCOMPARE(ConnectionTestMessage("SQLite", "3.40.1"),
                 "Connected to an unknown database engine (SQLite 3.40.1)");
    }

    void TheWindowAnswersWhileAConnectionIsTried() {
        TSilentServer server;
        // The driver is pointed at the silent server's port, so the attempt stays pending until
        // the test decides to end it.
        AppConfiguration->SetConnectionString(
            "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(server.Port()) +
            ";Database=x;Uid=u;Pwd=p");
        QTest::mouseClick(FWindow->btnTestDBConnection, Qt::LeftButton);
        QVERIFY(FWindow->ConnectionTestRunning());
        QVERIFY(!FWindow->btnTestDBConnection->isEnabled());

        // The window goes on answering: a source is added and shown at once.
        FWindow->edNewSource->setText("10.0.0.1");
        FWindow->edSourcePort->setText("2055");
        QTest::mouseClick(FWindow->btnAddSource, Qt::LeftButton);
        QCOMPARE(AppConfiguration->Count(), 1);
        TLogger& logger = *FWindow->Collector().Logger();
        logger.Log(lsInfo, "still answering");
        QTRY_VERIFY(MemoContains(*FWindow->mmLog, "[I] still answering"));
        // Checking again here proves that the attempt was still pending during the steps above.
        // Had it ended early, they would have shown nothing about a busy window.
        QVERIFY(FWindow->ConnectionTestRunning());

        server.Close();  // the waiting driver now fails
        // How fast the driver gives up is its own affair, so the limit is far above the default
        // five seconds of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(!FWindow->ConnectionTestRunning(), 40000);
        // The button is polled separately because its return is posted to the window's thread and
        // may come a little after the running state has ended.
        QTRY_VERIFY(FWindow->btnTestDBConnection->isEnabled());
        QTRY_VERIFY(MemoContains(*FWindow->mmLog, "[E] "));
        // The check comes after the error line has arrived, so a password quoted in the driver's
        // error text would be caught.
        QVERIFY(!MemoContains(*FWindow->mmLog, "Pwd=p"));
    }
};

QTEST_MAIN(DialogsTest)
#include "TDialogsTest.moc"
