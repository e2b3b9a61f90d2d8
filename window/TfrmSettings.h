// The settings window: the layout of the sources, the destination, the log memo and the service
// buttons, wired to the settings presenter, which decides what they do; the form shows what the
// presenter tells it and the last 100 log lines.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/TCollector.h"
#include "logging/ILogWindow.h"
#include "window/ISettingsView.h"
#include "window/TSettingsEnvironment.h"

class QButtonGroup;
class QLabel;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QGroupBox;
class QSpinBox;
class QRadioButton;
class QTableView;
class QTimer;

namespace tallowmere {

// Only declared here, so any code that creates, calls or deletes the presenter needs the full
// class from its own header.
class TSettingsPresenter;
class TSourceGridHeader;
class TSourceGridModel;
class TfrmAlert;
class TfrmConfirm;
class TfrmHelp;
class TfrmTraffic;

// QWidget has to stay the first base, because Qt's meta-object compiler expects the QObject side
// first. ISettingsView is a private base, so code that merely holds a TfrmSettings cannot call the
// view functions or convert the form to a view; the form itself has to hand that interface out.
class TfrmSettings : public QWidget, public ILogWindow, private ISettingsView {
    Q_OBJECT

  public:
    explicit TfrmSettings(TSettingsEnvironment Environment = {});
    // Has to be defined in a source file that sees the full TSettingsPresenter: FPresenter is a
    // unique_ptr to a class only declared here, and deleting an incomplete type does not compile.
    ~TfrmSettings() override;

    // ILogWindow: called on any thread; the text is shown later on the window's thread.
    void PostLogText(const std::string& text) override;

    // Event handlers, also reached by the controls.
    void LoadSettings();
    // The handlers are plain member functions, not declared slots, so they have to be connected by
    // member pointer or lambda; a connection by name through SLOT() would not find them.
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
    void btTrafficClick();
    void btInstallClick();
    void btRunClick();
    void btRunStandaloneClick();
    void UpdateServiceState();
    // Touches widgets directly, so it belongs on the window's thread; other threads go through
    // PostLogText.
    void ShowLogLine(const QString& text);

    TCollector& Collector();
    // Dereferences FPresenter without a test, so it may be called only once the constructor has
    // set the pointer.
    TSettingsPresenter& Presenter() { return *FPresenter; }
    // Hands out a reference to the list, not a copy; its elements are plain pointers, which a
    // caller must not delete.
    const std::vector<TSource*>& GridPtrs() const;
    int SortCol() const;
    bool SortAscending() const;
    bool ConnectionTestRunning() const;

    // These three have no initial value here and hold garbage until the constructor sets them,
    // while frmTraffic starts as null and has to be tested before use.
    TfrmAlert* frmAlert;
    TfrmConfirm* frmConfirm;
    TfrmHelp* frmHelp;
    TfrmTraffic* frmTraffic = nullptr;  // made when first opened

    QLineEdit* edNewSource;
    QComboBox* edProto;  // "UDP" or "TCP"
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
    QCheckBox* cbZstd;
    QCheckBox* cbEnriched;
    QSpinBox* seRolloverSeconds;
    QCheckBox* cbInProgress;
    QSpinBox* seKeepDays;
    QSpinBox* seKeepMiB;
    QRadioButton* rbDatabase;
    QLineEdit* edConnectionString;
    QPushButton* btnTestDBConnection;
    QLabel* lblServerStatus;
    QPlainTextEdit* mmLog;
    QPushButton* btInstall;
    QPushButton* btRun;
    QPushButton* btRunStandalone;
    QPushButton* btTraffic;
    QPushButton* btnSave;
    QPushButton* btClose;
    QPushButton* Button1;
    QTimer* Timer1;

    static constexpr int MemoLines = 100;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Sees the events of the objects it is installed on before they do; returning true keeps an
    // event from its target.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateSourcesGroup();
    void CreateDestinationGroup();
    // Adds to a group box made by its caller, so the group has to exist first.
    void CreateFileRuleBoxes(QGroupBox* group);
    void CreateLogGroup();
    void CreateButtonPanel();

    // ISettingsView
    void ShowSources(const std::vector<TSource*>& Sources, int SortCol) override;
    void ShowSourceFields(const TSourceFields& Fields) override;
    void FocusNewSource() override;
    void ShowDestination(TDestinationType Type) override;
    void ShowFileFormat(TFlatFileType Type) override;
    void ShowCompression(bool Compressed) override;
    void ShowEnrichedColumns(bool Enriched) override;
    void ShowFileRules(const TFileRules& Rules) override;
    void ShowFolder(const std::string& Folder) override;
    void ShowConnectionString(const std::string& Text) override;
    void EnableConnectionTest(bool Enabled) override;
    void EnableSave(bool Enabled) override;
    void ShowServiceStatus(const std::string& Text) override;
    void ShowServiceButtons(const TServiceButtons& Buttons) override;
    void ShowStandaloneCaption(const std::string& Caption) override;
    void FollowService(bool On) override;
    void FocusLog() override;
    void Alert(const std::string& Message, const std::string& Caption) override;
    // The answer is the return value, so the presenter stands still until the user has chosen. The
    // same holds for AskFolder.
    bool Confirm(const std::string& Question, const std::string& Caption, const std::string& Yes,
                 const std::string& No) override;
    void Critical(const std::string& Message) override;
    std::string AskFolder(const std::string& Caption, const std::string& Start) override;
    // The way back to the window for work done on other threads: the action waits in FPosted until
    // RunPosted runs it. RunPosted is invokable so that Qt can call it by name, also through a
    // queued call.
    void Post(std::function<void()> Action) override;
    // Runs what other threads posted, on the window's thread.
    Q_INVOKABLE void RunPosted();

    const TSettingsEnvironment FEnvironment;
    // A timed mutex lets a thread give up after a set wait, which a plain mutex cannot.
    std::timed_mutex FPostLock;  // guards FPosted
    std::vector<std::function<void()>> FPosted;
    bool FShown = false;
    TSourceGridModel* FGridModel;
    TSourceGridHeader* FGridHeader;
    // Radio buttons under one parent exclude each other by default; separate button groups let
    // each set keep its own checked button.
    QButtonGroup* FDestinationGroup;
    QButtonGroup* FFormatGroup;
    QButtonGroup* FProtocolGroup;
    // Declared last and therefore destroyed first among the members: the queue, its lock and the
    // environment still exist while the presenter goes, and so do the child widgets, which the
    // QWidget base deletes later. Keep it at the end.
    std::unique_ptr<TSettingsPresenter> FPresenter;  // holds the window's collector and logger
};

}  // namespace tallowmere
