// The settings window: edits the sources and the destination of AppConfiguration and saves them
// to "NetFlow.ini", tests the connection string, installs, starts and stops the service and shows
// its state once a second, runs the collector inside the window and shows the last 100 log lines.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/TCollector.h"
#include "logging/ILogWindow.h"
#include "platform/TServiceManager.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace tallowmere {

class TConnectionTest;
class TOwnCommand;
class TSourceGridHeader;
class TSourceGridModel;
class TfrmAlert;
class TfrmConfirm;
class TfrmHelp;

// What the window runs outside itself; tests point these at their own folder and program.
struct TSettingsEnvironment {
    std::string ExePath = "/proc/self/exe";  // started with /INSTALL or /UNINSTALL
};

class TfrmSettings : public QWidget, public ILogWindow {
  public:
    explicit TfrmSettings(TSettingsEnvironment Environment = {});
    ~TfrmSettings() override;

    // ILogWindow: called on any thread; the text is shown later on the window's thread.
    void PostLogText(const std::string& text) override;

    // Event handlers, also reached by the controls.
    void LoadSettings();
    void btnAddSourceClick();
    void dgSourcesMouseUp(int row, int column);
    void dgSourcesHeaderClick(int column);
    void btnBrowseClick();
    void edFlatFileClick();
    void edFlatFileExit();
    void edConnectionStringClick();
    void ProcessConnectionString();
    void ProcessDestinationChange();
    void ProcessFileFormat();
    void btnTestDBConnectionClick();
    void btnSaveClick();
    void btInstallClick();
    void btRunClick();
    void btRunStandaloneClick();
    void UpdateServiceState();
    void ShowLogLine(const QString& text);

    TCollector& Collector() { return *FCollector; }
    const std::vector<TSource*>& GridPtrs() const;
    int SortCol() const { return FSortCol; }
    bool SortAscending() const { return FSortOrd == 1; }
    bool ConnectionTestRunning() const;

    TfrmAlert* frmAlert;
    TfrmConfirm* frmConfirm;
    TfrmHelp* frmHelp;

    QLineEdit* edNewSource;
    QLineEdit* edProto;
    QLineEdit* edSourcePort;
    QRadioButton* rbNetFlow;
    QRadioButton* rbSFlow;
    QRadioButton* rbSyslog;
    QPushButton* btnAddSource;
    QLineEdit* edNewSourceDescr;
    QTableView* dgSources;
    QRadioButton* rbFlatFile;
    QLineEdit* edFlatFile;
    QPushButton* btnBrowse;
    QRadioButton* rbCSV;
    QRadioButton* rbFixed;
    QRadioButton* rbDatabase;
    QLineEdit* edConnectionString;
    QPushButton* btnTestDBConnection;
    QLabel* lblServerStatus;
    QPlainTextEdit* mmLog;
    QPushButton* btInstall;
    QPushButton* btRun;
    QPushButton* btRunStandalone;
    QPushButton* btnSave;
    QPushButton* btClose;
    QPushButton* Button1;
    QTimer* Timer1;

    static constexpr int MemoLines = 100;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateSourcesGroup();
    void CreateDestinationGroup();
    void CreateLogGroup();
    void CreateButtonPanel();
    void RefreshSourceGrid();
    void ShowServiceButtons(bool install, const QString& runCaption, bool run, bool standalone);
    void StopStandalone();
    void RemoveSource(TSource& source);
    void UpdateSaveButton();
    std::string ConfigPath() const;

    const TSettingsEnvironment FEnvironment;
    TServiceManager FServiceManager;
    int FSortCol = 0;
    unsigned char FSortOrd = 1;
    bool FShown = false;
    TSourceGridModel* FGridModel;
    TSourceGridHeader* FGridHeader;
    QButtonGroup* FDestinationGroup;
    QButtonGroup* FFormatGroup;
    QButtonGroup* FProtocolGroup;
    // Sources deleted in the grid: a receiver of a standalone run may still refer to them.
    std::vector<std::unique_ptr<TSource>> FRemovedSources;
    std::unique_ptr<TCollector> FCollector;  // holds the window's logger
    std::unique_ptr<TConnectionTest> FConnectionTest;
    std::unique_ptr<TOwnCommand> FOwnCommand;
};

}  // namespace tallowmere
