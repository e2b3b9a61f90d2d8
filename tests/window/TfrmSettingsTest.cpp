// The settings window, shown on Qt's offscreen platform, driven through its controls: sources,
// grid, sorting, destination, masking, saving, the memo, closing and a standalone run.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "app/AppState.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "window/TSourceGridHeader.h"
#include "window/TSourceGridModel.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmSettings.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

struct TSpec {
    const char* Address;
    const char* Port;
    const char* Description;
};

std::vector<std::string> Addresses(const std::vector<TSource*>& sources) {
    std::vector<std::string> out;
    for (const TSource* s : sources) out.push_back(s->Src());
    return out;
}

}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TWindowTestState> FState;
    std::unique_ptr<TfrmSettings> FWindow;

    TfrmSettings& W() { return *FWindow; }
    void Open() {
        FWindow = std::make_unique<TfrmSettings>();
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    void Add(const TSpec& spec) {
        W().edNewSource->setText(spec.Address);
        W().edSourcePort->setText(spec.Port);
        W().edNewSourceDescr->setText(spec.Description);
        QTest::mouseClick(W().btnAddSource, Qt::LeftButton);
    }
    const TSourceGridModel& Grid() {
        return *static_cast<const TSourceGridModel*>(W().dgSources->model());
    }

  private slots:
    void init() { FState = std::make_unique<TWindowTestState>(); }
    void cleanup() {
        FWindow.reset();
        FState.reset();
    }

    void TheEmptyGridShowsHeaderAndOneEmptyRow() {
        Open();
        QCOMPARE(Grid().rowCount(), 1);
        QCOMPARE(Grid().SourceAt(0), nullptr);
        QCOMPARE(W().dgSources->horizontalHeader()->count(), 7);
        const int widths[] = {178, 71, 78, 228, 64, 64, 34};
        for (int c = 0; c < 7; ++c) QCOMPARE(W().dgSources->columnWidth(c), widths[c]);
        QCOMPARE(Grid().headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "Chk");
        QCOMPARE(W().size(), QSize(797, 728));
        QCOMPARE(W().windowTitle(), "Tallowmere");
        ClickCell(*W().dgSources, 0, TSourceGridModel::ColActions);  // nothing to delete
        QTest::qWait(50);
        QCOMPARE(AppConfiguration->Count(), 0);
    }

    // One address, port and transport are one source, whatever the description.
    void AddRefusesADuplicateEvenWithAnotherDescription() {
        Open();
        Add({"Router.Example", "2055", "core"});
        QCOMPARE(AppConfiguration->Count(), 1);
        const TSource& added = *AppConfiguration->GetSource(0);
        QCOMPARE(added.Src(), "Router.Example");
        QCOMPARE(added.Port(), 2055);
        QCOMPARE(added.IPProtocol(), ippUDP);
        QCOMPARE(added.Protocol(), fpNetFlow);
        QVERIFY(added.Enabled());
        QCOMPARE(Grid().data(Grid().index(0, 1), Qt::DisplayRole).toString(), "UDP:2055");
        QCOMPARE(Grid().data(Grid().index(0, 6), Qt::DisplayRole).toString(), "Ok");
        QVERIFY(AppConfiguration->Modified());

        for (const TSpec& again : {TSpec{" router.EXAMPLE ", "2055", "CORE "},
                                   TSpec{"router.example", "2055", "edge"}}) {
            TDialogSeen seen;
            PressOnNextDialog("btnOk", &seen);
            Add(again);
            QVERIFY(seen.Shown);
            QCOMPARE(seen.Message, "This source already exists");
            QCOMPARE(seen.Caption, "Error!");
            QCOMPARE(AppConfiguration->Count(), 1);
        }

        Add({"router.example", "2056", "edge"});
        QCOMPARE(AppConfiguration->Count(), 2);
        QCOMPARE(Grid().rowCount(), 2);
    }

    // Port 0 would listen on a port the system chooses; one beyond 16 bits is not wrapped.
    void AddRefusesAPortOutside1To65535AndAnEmptyAddress() {
        Open();
        const struct {
            TSpec Spec;
            const char* Message;
        } refused[] = {
            {{"10.0.0.1", "x1", ""}, "The port must be a number from 1 to 65535"},
            {{"10.0.0.1", "0", ""}, "The port must be a number from 1 to 65535"},
            {{"10.0.0.1", "", ""}, "The port must be a number from 1 to 65535"},
            {{"10.0.0.2", "70000", ""}, "The port must be a number from 1 to 65535"},
            {{" ", "2055", "no address"}, "The source address is empty"},
        };
        for (const auto& r : refused) {
            TDialogSeen alert;
            PressOnNextDialog("btnOk", &alert);
            Add(r.Spec);
            QVERIFY(alert.Shown);
            QCOMPARE(alert.Message, r.Message);
            QCOMPARE(alert.Caption, "Error!");
            QCOMPARE(AppConfiguration->Count(), 0);
        }
        Add({"10.0.0.1", " 65535 ", ""});
        QCOMPARE(AppConfiguration->GetSource(0)->Port(), 65535);
        QCOMPARE(Grid().rowCount(), 1);
    }

    // The family and the transport are chosen in the window and copied back from the grid;
    // sFlow over TCP is refused, since sFlow agents send datagrams only.
    void TheFamilyAndTheTransportAreChosenAndShown() {
        Open();
        QVERIFY(W().rbSFlow->isVisible() && W().rbSFlow->isEnabled());
        QVERIFY(W().rbSyslog->isVisible() && W().rbSyslog->isEnabled());
        QVERIFY(W().edProto->isEnabled());
        W().edProto->setCurrentText("TCP");
        W().rbSyslog->setChecked(true);
        Add({"10.0.0.1", "514", "logs"});
        W().edProto->setCurrentText("UDP");
        W().rbSFlow->setChecked(true);
        Add({"10.0.0.2", "6343", "switch"});
        W().edProto->setCurrentText("TCP");
        TDialogSeen alert;
        PressOnNextDialog("btnOk", &alert);
        Add({"10.0.0.3", "6343", ""});
        QVERIFY(alert.Shown);
        QCOMPARE(alert.Message, "SFlow is sent over UDP only, not over TCP");
        QCOMPARE(AppConfiguration->Count(), 2);
        QCOMPARE(AppConfiguration->GetSource(0)->IPProtocol(), ippTCP);
        QCOMPARE(AppConfiguration->GetSource(0)->Protocol(), fpSyslog);
        QCOMPARE(AppConfiguration->GetSource(1)->IPProtocol(), ippUDP);
        QCOMPARE(AppConfiguration->GetSource(1)->Protocol(), fpSFlow);
        QCOMPARE(Grid().data(Grid().index(0, 1), Qt::DisplayRole).toString(), "TCP:514");
        QCOMPARE(Grid().data(Grid().index(0, 2), Qt::DisplayRole).toString(), "syslog");

        ClickCell(*W().dgSources, 0, TSourceGridModel::ColDescription);
        QTRY_COMPARE(W().edNewSource->text(), "10.0.0.1");
        QCOMPARE(W().edProto->currentText(), "TCP");
        QVERIFY(W().rbSyslog->isChecked());
        ClickCell(*W().dgSources, 1, TSourceGridModel::ColDescription);
        QTRY_COMPARE(W().edNewSource->text(), "10.0.0.2");
        QCOMPARE(W().edProto->currentText(), "UDP");
        QVERIFY(W().rbSFlow->isChecked());
    }

    void ClickingARowCopiesItTogglesEnabledAndDeletesAfterYes() {
        Open();
        Add({"10.0.0.1", "2055", "one"});
        Add({"10.0.0.2", "9995", "two"});
        AppConfiguration->ClearModifiedFlag();
        W().edNewSource->clear();

        ClickCell(*W().dgSources, 1, TSourceGridModel::ColDescription);
        QTRY_COMPARE(W().edNewSource->text(), "10.0.0.2");
        QCOMPARE(W().edSourcePort->text(), "9995");
        QCOMPARE(W().edNewSourceDescr->text(), "two");
        QCOMPARE(W().edProto->currentText(), "UDP");
        QVERIFY(W().rbNetFlow->isChecked());
        QVERIFY(!AppConfiguration->Modified());

        TSource* second = AppConfiguration->GetSource(1);
        ClickCell(*W().dgSources, 1, TSourceGridModel::ColEnabled);
        QTRY_VERIFY(!second->Enabled());
        QVERIFY(AppConfiguration->Modified());
        QCOMPARE(Grid().data(Grid().index(1, 4), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        ClickCell(*W().dgSources, 1, TSourceGridModel::ColEnabled);
        QTRY_VERIFY(second->Enabled());

        TDialogSeen question;
        PressOnNextDialog("btnCancel", &question);
        ClickCell(*W().dgSources, 0, TSourceGridModel::ColActions);
        QTRY_VERIFY(question.Shown);
        QCOMPARE(question.Message, "Delete 10.0.0.1 [one]");
        QCOMPARE(question.Caption, "Warning!");
        QCOMPARE(W().frmConfirm->btnOk->text(), "Yes");
        QCOMPARE(W().frmConfirm->btnCancel->text(), "No");
        QCOMPARE(AppConfiguration->Count(), 2);

        TSource* first = AppConfiguration->GetSource(0);
        PressOnNextDialog("btnOk");
        ClickCell(*W().dgSources, 0, TSourceGridModel::ColActions);
        QTRY_COMPARE(AppConfiguration->Count(), 1);
        QCOMPARE(AppConfiguration->GetSource(0)->Src(), "10.0.0.2");
        QCOMPARE(first->Src(), "10.0.0.1");  // kept alive for a receiver that may still use it
        QCOMPARE(Grid().rowCount(), 1);
    }

    void HeaderClicksSortTheViewButNotTheConfiguration() {
        Open();
        Add({"10.0.0.3", "2056", "c"});
        Add({"10.0.0.1", "2057", "a"});
        Add({"10.0.0.2", "2055", "b"});
        AppConfiguration->GetSource(0)->SetIPProtocol(ippTCP);  // TCP sorts after every UDP
        const std::vector<std::string> fileOrder = {"10.0.0.3", "10.0.0.1", "10.0.0.2"};
        QCOMPARE(Addresses(W().GridPtrs()),
                 (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
        const struct {
            int Column;
            int SortCol;
            bool Ascending;
            std::vector<std::string> Order;
        } steps[] = {
            {1, 1, true, {"10.0.0.2", "10.0.0.1", "10.0.0.3"}},
            {1, 1, false, {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
            {0, 0, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
            {0, 0, false, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},
            {3, 3, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
            {3, 3, false, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},  // the right button
        };
        for (const auto& step : steps) {
            ClickHeader(*W().dgSources, step.Column,
                        &step == &steps[5] ? Qt::RightButton : Qt::LeftButton);
            QTRY_COMPARE(W().SortCol(), step.SortCol);
            QCOMPARE(W().SortAscending(), step.Ascending);
            QCOMPARE(Addresses(W().GridPtrs()), step.Order);
            QCOMPARE(
                static_cast<TSourceGridHeader*>(W().dgSources->horizontalHeader())->SortColumn(),
                step.SortCol);
        }
        // The sort column's header is drawn in its own colour, the others grey.
        const QImage header = W().dgSources->horizontalHeader()->grab().toImage();
        const auto headerColour = [&](int column) {
            const int x = W().dgSources->horizontalHeader()->sectionViewportPosition(column);
            return header.pixelColor(x + 1, 2);
        };
        QCOMPARE(headerColour(3), QColor(160, 192, 192));
        QCOMPARE(headerColour(0), QColor(176, 176, 176));

        std::vector<std::string> configOrder;
        for (int i = 0; i < AppConfiguration->Count(); ++i)
            configOrder.push_back(AppConfiguration->GetSource(i)->Src());
        QCOMPARE(configOrder, fileOrder);
    }

    void SaveWritesAFileTheCollectorLoads() {
        Open();
        Add({"127.0.0.1", "2055", "loopback"});
        Add({"::1", "2056", ""});
        ClickCell(*W().dgSources, 1, TSourceGridModel::ColEnabled);
        QTRY_VERIFY(!AppConfiguration->GetSource(1)->Enabled());
        const std::string flows = FState->Folder().Str() + "/flows";
        W().edFlatFile->setText(QString::fromStdString(flows));
        W().edFlatFileExit();
        QTest::mouseClick(W().rbFixed, Qt::LeftButton);
        QVERIFY(!W().cbZstd->isChecked());
        QTest::mouseClick(W().cbZstd, Qt::LeftButton);
        QVERIFY(!W().cbEnriched->isChecked());
        QTest::mouseClick(W().cbEnriched, Qt::LeftButton);
        QVERIFY(W().btnSave->isEnabled());
        QTest::mouseClick(W().btnSave, Qt::LeftButton);

        const QString path = QString::fromStdString(FState->Folder().Str() + "/NetFlow.ini");
        QTRY_VERIFY(MemoContains(*W().mmLog, "[I] Configuration saved to \"" + path + "\""));
        QVERIFY(!AppConfiguration->Modified());

        TNFAppConfiguration loaded;
        std::string error;
        QVERIFY(LoadConfigFile(FState->Folder().Str(), loaded, error));
        QVERIFY(loaded.ChecksumOk());
        QCOMPARE(loaded.ErrorMsg(), "");
        QCOMPARE(loaded.Count(), 2);
        QCOMPARE(loaded.GetSource(0)->Src(), "127.0.0.1");
        QCOMPARE(loaded.GetSource(0)->Description(), "loopback");
        QCOMPARE(loaded.GetSource(1)->Port(), 2056);
        QVERIFY(!loaded.GetSource(1)->Enabled());
        QCOMPARE(loaded.OutputFolder(), flows);
        QCOMPARE(loaded.FlatFileType(), fftFixed);
        QVERIFY(loaded.Compressed());
        QVERIFY(loaded.EnrichedColumns());
        QCOMPARE(loaded.DestinationType(), dtFlatFile);

        // A new window shows what was saved, unchanged.
        FWindow.reset();
        AppConfiguration = std::make_unique<TNFAppConfiguration>();
        Open();
        QCOMPARE(AppConfiguration->Count(), 2);
        QCOMPARE(W().edFlatFile->text().toStdString(), flows);
        QVERIFY(W().rbFixed->isChecked());
        QVERIFY(W().cbZstd->isChecked());
        QVERIFY(W().cbEnriched->isChecked());
        QVERIFY(W().rbFlatFile->isChecked());
        QVERIFY(!AppConfiguration->Modified());
    }

    void LeavingTheFolderBoxUnchangedDisablesSaveUntilTheNextChange() {
        Open();
        QVERIFY(W().btnSave->isEnabled());
        W().edFlatFileExit();
        QVERIFY(!W().btnSave->isEnabled());
        Add({"10.0.0.1", "2055", ""});
        QVERIFY(W().btnSave->isEnabled());
    }

    void LoadingReportsAHandEditedSection() {
        {
            TNFAppConfiguration config;
            auto source = std::make_unique<TSource>();
            source->SetSrc("10.0.0.1");
            source->SetPort(2055);
            config.Append(std::move(source));
            config.SetOutputFolder("/tmp/flows-a");
            std::string error;
            QVERIFY(SaveConfigFile(FState->Folder().Str(), config, error));
        }
        const std::string path = FState->Folder().Str() + "/NetFlow.ini";
        std::string text = ReadFile(path);
        text.replace(text.find("10.0.0.1"), 8, "10.0.0.9");
        text.replace(text.find("/tmp/flows-a"), 12, "/tmp/flows-b");
        std::ofstream(path, std::ios::binary) << text;
        Open();
        QTRY_VERIFY(MemoContains(*W().mmLog, "[E] Configuration checksum error"));
        QVERIFY(MemoContains(*W().mmLog, "10.0.0.9"));  // the source's own message
        QCOMPARE(Grid().data(Grid().index(0, 6), Qt::DisplayRole).toString(), "Error");
        QCOMPARE(W().edFlatFile->text(), "/tmp/flows-b");
    }

    void TheConnectionBoxNeverShowsThePassword() {
        {
            TNFAppConfiguration config;
            config.SetDestinationType(dtDatabase);
            config.SetConnectionString("Driver=SQLite3;Pwd=s3cret;Database=/tmp/x.db");
            std::string error;
            QVERIFY(SaveConfigFile(FState->Folder().Str(), config, error));
        }
        Open();
        QVERIFY(W().rbDatabase->isChecked());
        QCOMPARE(W().edConnectionString->text(),
                 "Driver=SQLite3; Database=/tmp/x.db; PWD=********");

        // Leaving the box unchanged keeps the password and puts the text into its normal form.
        W().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&W()));
        W().edConnectionString->setFocus();
        QTRY_VERIFY(W().edConnectionString->hasFocus());
        W().edNewSource->setFocus();
        QTRY_COMPARE(AppConfiguration->ConnectionString(),
                     "Driver=SQLite3; Database=/tmp/x.db; PWD=s3cret");
        QCOMPARE(W().edConnectionString->text(),
                 "Driver=SQLite3; Database=/tmp/x.db; PWD=********");

        const struct {
            const char* Typed;
            const char* Held;
            const char* Shown;
        } edits[] = {
            {"Driver=SQLite3; Database=/tmp/x.db; Password=***",
             "Driver=SQLite3; Database=/tmp/x.db; PWD=s3cret",
             "Driver=SQLite3; Database=/tmp/x.db; PWD=********"},
            {"PWD=new1;Driver=SQLite3;Database=/tmp/x.db",
             "Driver=SQLite3; Database=/tmp/x.db; PWD=new1",
             "Driver=SQLite3; Database=/tmp/x.db; PWD=********"},
            {"Driver=SQLite3; Database=/tmp/x.db", "Driver=SQLite3; Database=/tmp/x.db",
             "Driver=SQLite3; Database=/tmp/x.db"},
        };
        for (const auto& edit : edits) {
            W().edConnectionString->setText(edit.Typed);
            W().ProcessConnectionString();
            QCOMPARE(AppConfiguration->ConnectionString(), std::string(edit.Held));
            QCOMPARE(W().edConnectionString->text(), edit.Shown);
        }
        QVERIFY(!W().edConnectionString->text().contains("s3cret"));

        // A click into the box chooses the database, one into the folder box the files.
        QTest::mouseClick(W().edFlatFile, Qt::LeftButton);
        QCOMPARE(AppConfiguration->DestinationType(), dtFlatFile);
        QVERIFY(W().rbFlatFile->isChecked());
        QTest::mouseClick(W().edConnectionString, Qt::LeftButton);
        QCOMPARE(AppConfiguration->DestinationType(), dtDatabase);
        QVERIFY(W().rbDatabase->isChecked());
    }

    void TheFolderDialogChoosesTheOutputFolder() {
        Open();
        QTest::mouseClick(W().rbDatabase, Qt::LeftButton);
        QCOMPARE(AppConfiguration->DestinationType(), dtDatabase);
        const std::filesystem::path chosen = FState->Folder().Path() / "chosen";
        std::filesystem::create_directory(chosen);
        QString caption;
        OnNextDialog([&](QDialog& dialog) {
            auto& files = static_cast<QFileDialog&>(dialog);
            caption = files.windowTitle();
            const QString wanted = QString::fromStdString(chosen.string());
            files.setDirectory(wanted);
            // Typed, as a person may: the dialog reads folders on a thread of its own, and a
            // selection made in its list holds only once the folder has been read.
            auto* typed = files.findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(typed != nullptr);
            typed->setText(wanted);
            QCOMPARE(files.selectedFiles(), QStringList{wanted});
            static_cast<QDialog&>(files).accept();  // QFileDialog::accept takes the selection
        });
        QTest::mouseClick(W().btnBrowse, Qt::LeftButton);
        QCOMPARE(caption, "Select a folder where files will be sent from");
        QCOMPARE(W().edFlatFile->text().toStdString(), chosen.string());
        QCOMPARE(AppConfiguration->OutputFolder(), chosen.string());
        QCOMPARE(AppConfiguration->DestinationType(), dtFlatFile);
        QVERIFY(W().rbFlatFile->isChecked());
    }

    void TheMemoKeepsTheLast100Lines() {
        Open();
        TLogger& logger = *W().Collector().Logger();
        for (int i = 1; i <= 150; ++i) logger.Log(lsWarning, "line " + std::to_string(i));
        QTRY_VERIFY(MemoContains(*W().mmLog, "[W] line 150"));
        const QStringList lines = MemoLines(*W().mmLog);
        QCOMPARE(lines.size(), 100);
        QVERIFY(lines.front().endsWith("[W] line 51"));
        QVERIFY(lines.back().endsWith("[W] line 150"));
        QVERIFY(
            QRegularExpression(R"(^\[\d{14}\] \[W\] line 51$)").match(lines.front()).hasMatch());
    }

    void ClosingAsksAboutUnsavedChanges() {
        Open();
        Add({"127.0.0.1", FreePort().c_str(), ""});
        W().edFlatFile->setText(QString::fromStdString(FState->Folder().Str()));
        W().edFlatFileExit();
        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QVERIFY(W().Collector().Running());

        TDialogSeen question;
        PressOnNextDialog("btnCancel", &question);
        QVERIFY(!W().close());
        QCOMPARE(question.Message, "Configuration is not saved. Do you still want to exit?");
        QCOMPARE(question.Caption, "Warning!");
        QVERIFY(W().isVisible());
        QVERIFY(W().Collector().Running());
        QVERIFY(!StopRequested);

        PressOnNextDialog("btnOk");
        QVERIFY(W().close());
        QVERIFY(!W().isVisible());
        QVERIFY(!W().Collector().Running());
        QVERIFY(StopRequested);
    }

    void ClosingWithoutChangesAsksNothing() {
        Open();
        QVERIFY(W().close());
        QVERIFY(StopRequested);
    }

    void AStandaloneRunReceivesDatagramsIntoFiles() {
        Open();
        Add({"127.0.0.1", FreePort().c_str(), "loopback"});
        const std::filesystem::path flows = FState->Folder().Path() / "flows";
        std::filesystem::create_directory(flows);
        W().edFlatFile->setText(QString::fromStdString(flows.string()));
        W().edFlatFileExit();

        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QCOMPARE(W().btRunStandalone->text(), "Stop");
        QVERIFY(!W().btInstall->isEnabled());
        QVERIFY(!W().btRun->isEnabled());
        QVERIFY(!W().Timer1->isActive());
        TReceiverList* receivers = W().Collector().Receivers();
        QVERIFY(receivers != nullptr);
        QCOMPARE(receivers->Count(), 1u);
        TNetFlowReceiver& receiver = *receivers->Items(0);
        QTRY_VERIFY(receiver.State() == TReceiverState::rsReceiving);

        QVERIFY(TUdpSender().Send(V5Datagram(3), receiver.BoundPort()));
        QTRY_VERIFY_WITH_TIMEOUT(
            MemoContains(*W().mmLog, "[I] Receiving NetFlow V5 from 127.0.0.1"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(OutputRows(flows, "127.0.0.1_").size() == 3, 20000);
        QCOMPARE(OutputRows(flows, "127.0.0.1_"),
                 (std::vector<std::string>{V5Row(0), V5Row(1), V5Row(2)}));

        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QCOMPARE(W().btRunStandalone->text(), "Run Standalone");
        QVERIFY(!W().Collector().Running());
        QVERIFY(W().Timer1->isActive());
        QVERIFY(!StopRequested);
    }

    void AStandaloneRunWithoutAFolderSaysSoAndStillReceives() {
        Open();
        Add({"127.0.0.1", FreePort().c_str(), ""});
        TDialogSeen alert;
        PressOnNextDialog("btnOk", &alert);
        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QCOMPARE(alert.Message, "Output path is empty");
        QCOMPARE(alert.Caption, "Error!");
        QCOMPARE(W().btRunStandalone->text(), "Stop");
        QVERIFY(W().Collector().Writer() == nullptr);
        QCOMPARE(W().Collector().Receivers()->Count(), 1u);

        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QTest::mouseClick(W().rbDatabase, Qt::LeftButton);
        TDialogSeen database;
        PressOnNextDialog("btnOk", &database);
        QTest::mouseClick(W().btRunStandalone, Qt::LeftButton);
        QCOMPARE(database.Message, "Connection string is empty");
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "TfrmSettingsTest.moc"
