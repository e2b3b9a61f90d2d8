#include "window/TfrmSettings.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/AppState.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "config/Masking.h"
#include "config/NewSource.h"
#include "text/TextRules.h"
#include "window/SourceSort.h"
#include "window/TConnectionTest.h"
#include "window/TOwnCommand.h"
#include "window/TSourceGridDelegate.h"
#include "window/TSourceGridHeader.h"
#include "window/TSourceGridModel.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmHelp.h"
#include "window/WindowLook.h"

namespace tallowmere {

namespace {

constexpr auto ClosePause = std::chrono::milliseconds(100);
constexpr int ServiceTimerMs = 1000;

// A control of the window: its name (which the tests find it by), place and hint.
template <typename TControl>
TControl* Placed(TControl* control, const char* name, QRect geometry, const char* hint) {
    control->setObjectName(name);
    control->setGeometry(geometry);
    control->setToolTip(hint);
    return control;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, QRect geometry, const char* hint) {
    return Placed(new QLineEdit(parent), name, geometry, hint);
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, QRect geometry,
                       const char* hint = "") {
    auto* button = Placed(new QPushButton(caption, parent), name, geometry, hint);
    button->setAutoDefault(false);
    return button;
}

QRadioButton* NewRadio(QWidget* parent, const char* name, const char* caption, QRect geometry,
                       const char* hint = "") {
    return Placed(new QRadioButton(caption, parent), name, geometry, hint);
}

void NewLabel(QWidget* parent, const char* text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
}

// A message of the configuration model (a clause) as a sentence of the window.
std::string SentenceCase(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

QString ServiceStateText(TServiceState state) {
    switch (state) {
        case TServiceState::ssStopped:
            return "Service - NOT RUNNING";
        case TServiceState::ssStartPending:
            return "Service - STARTING";
        case TServiceState::ssStopPending:
            return "Service - STOPPING";
        case TServiceState::ssRunning:
            return "Service - RUNNING";
        default:
            return QString();
    }
}

}  // namespace

TfrmSettings::TfrmSettings(TSettingsEnvironment Environment)
    : FEnvironment(std::move(Environment)) {
    setObjectName("frmSettings");
    setWindowTitle("Tallowmere");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(look::MainWidth, look::MainHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, look::MoneyGreen);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(look::SansFont);
    font.setPixelSize(look::FontPixelSize);
    setFont(font);

    CreateSourcesGroup();
    CreateDestinationGroup();
    CreateLogGroup();
    CreateButtonPanel();
    frmAlert = new TfrmAlert(this);
    frmConfirm = new TfrmConfirm(this);
    frmHelp = new TfrmHelp(this);

    rbFlatFile->setChecked(true);
    rbCSV->setChecked(true);
    FCollector = std::make_unique<TCollector>(
        TCollectorOwner::coWindow,
        std::make_unique<TLogger>(AddTrailingBackslash(AppFolder) + "NetFlow_%s.log", this));
    FConnectionTest = std::make_unique<TConnectionTest>(*FCollector->Logger());
    FOwnCommand = std::make_unique<TOwnCommand>(*FCollector->Logger(), FEnvironment.ExePath);
    RefreshSourceGrid();

    Timer1 = new QTimer(this);
    Timer1->setInterval(ServiceTimerMs);
    connect(Timer1, &QTimer::timeout, this, [this] { UpdateServiceState(); });
    Timer1->start();
}

TfrmSettings::~TfrmSettings() {
    Timer1->stop();
    // Everything that logs goes before the logger, which goes with the collector.
    FConnectionTest.reset();
    FOwnCommand.reset();
    FCollector.reset();
}

void TfrmSettings::CreateSourcesGroup() {
    auto* group = new QGroupBox(" Sources ", this);
    group->setGeometry(8, 6, 781, 334);
    NewLabel(group, "Source address", QRect(16, 20, 200, 16));
    edNewSource = NewEdit(group, "edNewSource", QRect(16, 38, 216, 22),
                          "IPv4, IPv6 or a resolvable host name");
    NewLabel(group, "IP Protocol", QRect(240, 20, 76, 16));
    edProto =
        NewEdit(group, "edProto", QRect(240, 38, 72, 22), "IP Protocol (fixed to UDP for now)");
    edProto->setText("UDP");
    edProto->setReadOnly(true);
    edProto->setEnabled(false);
    NewLabel(group, "Port", QRect(320, 20, 70, 16));
    edSourcePort = NewEdit(group, "edSourcePort", QRect(320, 38, 72, 22),
                           "Receiving port number.Standard value is 2055, but any can be used. ");
    rbNetFlow = NewRadio(group, "rbNetFlow", "NetFlow", QRect(404, 40, 80, 20),
                         "For not fixed to NetFlow (V1-V9)");
    rbSFlow = NewRadio(group, "rbSFlow", "SFlow", QRect(488, 40, 70, 20));
    rbSyslog = NewRadio(group, "rbSyslog", "Syslog", QRect(560, 40, 70, 20));
    for (QRadioButton* hidden : {rbSFlow, rbSyslog}) {
        hidden->setVisible(false);
        hidden->setEnabled(false);
    }
    FProtocolGroup = new QButtonGroup(this);
    for (QRadioButton* radio : {rbNetFlow, rbSFlow, rbSyslog}) FProtocolGroup->addButton(radio);
    rbNetFlow->setChecked(true);
    NewLabel(group, "Description", QRect(16, 64, 200, 16));
    edNewSourceDescr = NewEdit(group, "edNewSourceDescr", QRect(16, 82, 656, 22),
                               "Any text. Not used for configuration purposes. 100 characters or "
                               "less.");
    edNewSourceDescr->setMaxLength(static_cast<int>(TSource::MaxDescriptionChars));
    btnAddSource = NewButton(group, "btnAddSource", "Add", QRect(680, 81, 85, 24));
    connect(btnAddSource, &QPushButton::clicked, this, [this] { btnAddSourceClick(); });

    dgSources = new QTableView(group);
    dgSources->setObjectName("dgSources");
    dgSources->setGeometry(16, 112, 749, 212);
    dgSources->setToolTip("List of all configured sources");
    FGridModel = new TSourceGridModel(this);
    FGridHeader = new TSourceGridHeader(dgSources);
    dgSources->setHorizontalHeader(FGridHeader);
    dgSources->setModel(FGridModel);
    dgSources->setItemDelegate(new TSourceGridDelegate(dgSources));
    dgSources->verticalHeader()->setVisible(false);
    dgSources->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dgSources->verticalHeader()->setDefaultSectionSize(look::GridRowHeight);
    dgSources->setShowGrid(false);
    dgSources->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgSources->setSelectionMode(QAbstractItemView::SingleSelection);
    dgSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgSources->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dgSources->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (int column = 0; column < TSourceGridModel::ColumnCount; ++column)
        FGridHeader->resizeSection(column, look::GridColumnWidths[column]);
    // Any mouse button: the grid's clicks are taken on release, header and cells alike.
    dgSources->viewport()->installEventFilter(this);
    FGridHeader->viewport()->installEventFilter(this);
}

void TfrmSettings::CreateDestinationGroup() {
    auto* group = new QGroupBox(" Destination ", this);
    group->setGeometry(8, 346, 781, 128);
    rbFlatFile = NewRadio(group, "rbFlatFile", "File system (folder)", QRect(16, 20, 200, 20),
                          "If selected the OS folder will be used for storing the received "
                          "NetFlow data");
    edFlatFile = NewEdit(group, "edFlatFile", QRect(16, 42, 560, 22),
                         "OS Folder where the NetFlow data files will be created");
    btnBrowse = NewButton(group, "btnBrowse", "...", QRect(580, 41, 28, 24), "Browse for folder");
    rbCSV = NewRadio(group, "rbCSV", "CSV", QRect(624, 43, 60, 20),
                     "Choose comma-separated output file format");
    rbFixed = NewRadio(group, "rbFixed", "Fixed", QRect(688, 43, 70, 20),
                       "Choose fixed field/record width output file format");
    rbDatabase = NewRadio(group, "rbDatabase", "Database", QRect(16, 70, 100, 20),
                          "If selected a database engine will be used for storing the received "
                          "NetFlow data");
    NewLabel(group, "Connection string", QRect(120, 72, 200, 16));
    edConnectionString = NewEdit(group, "edConnectionString", QRect(16, 92, 624, 22),
                                 "Database connection string. See help for examples.");
    btnTestDBConnection =
        NewButton(group, "btnTestDBConnection", "Test Connection", QRect(648, 91, 117, 24),
                  "Clicking will try to connect to a database using the "
                  "specified connection string. See results in the log window.");
    FDestinationGroup = new QButtonGroup(this);
    FDestinationGroup->addButton(rbFlatFile);
    FDestinationGroup->addButton(rbDatabase);
    FFormatGroup = new QButtonGroup(this);
    FFormatGroup->addButton(rbCSV);
    FFormatGroup->addButton(rbFixed);

    connect(rbFlatFile, &QRadioButton::clicked, this, [this] { ProcessDestinationChange(); });
    connect(rbDatabase, &QRadioButton::clicked, this, [this] { ProcessDestinationChange(); });
    connect(rbCSV, &QRadioButton::clicked, this, [this] { ProcessFileFormat(); });
    connect(rbFixed, &QRadioButton::clicked, this, [this] { ProcessFileFormat(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnTestDBConnection, &QPushButton::clicked, this,
            [this] { btnTestDBConnectionClick(); });
    edFlatFile->installEventFilter(this);
    edConnectionString->installEventFilter(this);
}

void TfrmSettings::CreateLogGroup() {
    auto* group = new QGroupBox(" Log ", this);
    group->setGeometry(8, 480, 781, 200);
    NewLabel(group, "Service Status:", QRect(16, 20, 100, 18));
    lblServerStatus = new QLabel("-", group);
    lblServerStatus->setObjectName("lblServerStatus");
    lblServerStatus->setGeometry(118, 20, 640, 18);
    mmLog = new QPlainTextEdit(group);
    mmLog->setObjectName("mmLog");
    mmLog->setGeometry(16, 42, 749, 148);
    mmLog->setReadOnly(true);
    mmLog->setToolTip("Last 100 log messages.");
    mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmLog->setMaximumBlockCount(MemoLines);
    QFont mono(look::MonoFont);
    mono.setPixelSize(look::FontPixelSize);
    mono.setStyleHint(QFont::Monospace);
    mmLog->setFont(mono);
}

void TfrmSettings::CreateButtonPanel() {
    auto* panel = new QWidget(this);
    panel->setGeometry(8, 686, 781, 36);
    btInstall = NewButton(panel, "btInstall", "Install Svc", QRect(8, 6, 100, 26));
    btRun = NewButton(panel, "btRun", "Run Svc", QRect(114, 6, 100, 26));
    btRunStandalone = NewButton(panel, "btRunStandalone", "Run Standalone", QRect(220, 6, 120, 26));
    btnSave = NewButton(panel, "btnSave", "Save", QRect(458, 6, 100, 26));
    btClose = NewButton(panel, "btClose", "Close", QRect(564, 6, 100, 26));
    Button1 = NewButton(panel, "Button1", "?", QRect(741, 6, 32, 26));
    btInstall->setEnabled(false);
    btRun->setEnabled(false);
    connect(btInstall, &QPushButton::clicked, this, [this] { btInstallClick(); });
    connect(btRun, &QPushButton::clicked, this, [this] { btRunClick(); });
    connect(btRunStandalone, &QPushButton::clicked, this, [this] { btRunStandaloneClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
    connect(Button1, &QPushButton::clicked, this, [this] { frmHelp->ShowHelp(); });
}

// --- life cycle ---------------------------------------------------------------------------

void TfrmSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FShown) return;
    FShown = true;
    LoadSettings();
    edNewSource->setFocus();
}

void TfrmSettings::closeEvent(QCloseEvent* event) {
    if (AppConfiguration->Modified() &&
        !frmConfirm->ShowAlert("Configuration is not saved. Do you still want to exit?", "Warning!",
                               "Yes", "No")) {
        event->ignore();
        return;
    }
    FCollector->RequestStop();
    std::this_thread::sleep_for(ClosePause);
    StopStandalone();
    event->accept();
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == dgSources->viewport() && type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = dgSources->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            // After the view has selected the row under the pointer.
            QMetaObject::invokeMethod(
                this, [this, index] { dgSourcesMouseUp(index.row(), index.column()); },
                Qt::QueuedConnection);
        }
    } else if (watched == FGridHeader->viewport() && type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int column = FGridHeader->logicalIndexAt(mouse->position().toPoint());
        if (column >= 0) dgSourcesHeaderClick(column);
    } else if (watched == edFlatFile) {
        if (type == QEvent::MouseButtonPress) edFlatFileClick();
        if (type == QEvent::FocusOut) edFlatFileExit();
    } else if (watched == edConnectionString) {
        if (type == QEvent::MouseButtonPress) edConnectionStringClick();
        if (type == QEvent::FocusOut) ProcessConnectionString();
    }
    return QWidget::eventFilter(watched, event);
}

std::string TfrmSettings::ConfigPath() const {
    return ConfigFileName(AppFolder);
}

void TfrmSettings::LoadSettings() {
    TLogger& logger = *FCollector->Logger();
    TNFAppConfiguration& config = *AppConfiguration;
    std::string error;
    if (!LoadConfigFile(AppFolder, config, error) && FileExists(ConfigPath())) {
        logger.Log(lsError, error);
    }
    if (!config.ChecksumOk()) logger.Log(lsError, "Configuration checksum error");
    if (!config.ErrorMsg().empty()) logger.Log(lsError, config.ErrorMsg());

    edFlatFile->setText(QString::fromStdString(config.OutputFolder()));
    edConnectionString->setText(
        QString::fromStdString(MaskConnectionString(config.ConnectionString())));
    edConnectionString->setCursorPosition(0);
    // Both values are read before either button is set, so that neither setting overrides the
    // other.
    const bool fixed = config.FlatFileType() == fftFixed;
    const bool database = config.DestinationType() == dtDatabase;
    (fixed ? rbFixed : rbCSV)->setChecked(true);
    (database ? rbDatabase : rbFlatFile)->setChecked(true);
    RefreshSourceGrid();
    config.ClearModifiedFlag();
}

// --- sources ------------------------------------------------------------------------------

void TfrmSettings::btnAddSourceClick() {
    TSourceFields fields;
    fields.Address = edNewSource->text().toStdString();
    fields.Port = edSourcePort->text().toStdString();
    fields.Description = edNewSourceDescr->text().toStdString();
    fields.IPProtocol = edProto->text() == "TCP" ? ippTCP : ippUDP;
    fields.Protocol =
        rbSFlow->isChecked() ? fpSFlow : (rbSyslog->isChecked() ? fpSyslog : fpNetFlow);
    TNewSource added = NewSource(fields);
    if (!added.Source) {
        frmAlert->ShowAlert(QString::fromStdString(SentenceCase(added.Message)), "Error!");
        return;
    }
    if (FindSameSource(*AppConfiguration, *added.Source) >= 0) {
        frmAlert->ShowAlert("This source already exists", "Error!");
        return;
    }
    AppConfiguration->Append(std::move(added.Source));
    edNewSource->setFocus();
    RefreshSourceGrid();
}

const std::vector<TSource*>& TfrmSettings::GridPtrs() const {
    return FGridModel->Sources();
}

void TfrmSettings::RefreshSourceGrid() {
    const int current = dgSources->currentIndex().row();
    FGridModel->SetSources(SortPtrs(*AppConfiguration, FSortCol, FSortOrd == 1));
    FGridHeader->SetSortColumn(FSortCol);
    if (current >= 0 && current < FGridModel->rowCount()) dgSources->selectRow(current);
    dgSources->viewport()->update();
    UpdateSaveButton();
}

void TfrmSettings::dgSourcesMouseUp(int row, int column) {
    TSource* source = FGridModel->SourceAt(row);
    if (source == nullptr) return;
    edNewSource->setText(QString::fromStdString(source->Src()));
    edNewSourceDescr->setText(QString::fromStdString(source->Description()));
    edProto->setText(source->IPProtocol() == ippTCP ? "TCP" : "UDP");
    edSourcePort->setText(QString::number(source->Port()));
    (source->Protocol() == fpSFlow    ? rbSFlow
     : source->Protocol() == fpSyslog ? rbSyslog
                                      : rbNetFlow)
        ->setChecked(true);
    if (column == TSourceGridModel::ColEnabled) {
        source->SetEnabled(!source->Enabled());
        RefreshSourceGrid();
    } else if (column == TSourceGridModel::ColActions) {
        const QString question =
            QString::fromStdString("Delete " + source->Src() + " [" + source->Description() + "]");
        if (frmConfirm->ShowAlert(question, "Warning!", "Yes", "No")) RemoveSource(*source);
    }
}

void TfrmSettings::RemoveSource(TSource& source) {
    TNFAppConfiguration& config = *AppConfiguration;
    for (int i = 0; i < config.Count(); ++i) {
        if (config.GetSource(i) != &source) continue;
        FRemovedSources.push_back(config.Remove(i));
        config.SetModified();
        break;
    }
    RefreshSourceGrid();
}

void TfrmSettings::dgSourcesHeaderClick(int column) {
    if (column == FSortCol) {
        FSortOrd = FSortOrd == 1 ? 0 : 1;
    } else {
        FSortCol = column;
        FSortOrd = 1;
    }
    RefreshSourceGrid();
}

// --- destination --------------------------------------------------------------------------

void TfrmSettings::edFlatFileClick() {
    rbFlatFile->setChecked(true);
    AppConfiguration->SetDestinationType(dtFlatFile);
    UpdateSaveButton();
}

void TfrmSettings::edConnectionStringClick() {
    rbDatabase->setChecked(true);
    AppConfiguration->SetDestinationType(dtDatabase);
    UpdateSaveButton();
}

void TfrmSettings::ProcessDestinationChange() {
    AppConfiguration->SetDestinationType(rbFlatFile->isChecked() ? dtFlatFile : dtDatabase);
    UpdateSaveButton();
}

void TfrmSettings::ProcessFileFormat() {
    edFlatFileClick();
    AppConfiguration->SetFlatFileType(rbCSV->isChecked() ? fftCSV : fftFixed);
    UpdateSaveButton();
}

void TfrmSettings::btnBrowseClick() {
    edFlatFileClick();
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Select a folder where files will be sent from", edFlatFile->text());
    if (folder.isEmpty()) return;
    edFlatFile->setText(folder);
    AppConfiguration->SetOutputFolder(folder.toStdString());
    UpdateSaveButton();
}

void TfrmSettings::edFlatFileExit() {
    AppConfiguration->SetOutputFolder(edFlatFile->text().toStdString());
    btnSave->setEnabled(AppConfiguration->Modified());
}

void TfrmSettings::ProcessConnectionString() {
    const TUnmaskedConnectionString result = UnmaskConnectionString(
        edConnectionString->text().toStdString(), AppConfiguration->ConnectionString());
    AppConfiguration->SetConnectionString(result.Held);
    edConnectionString->setText(QString::fromStdString(result.Display));
    edConnectionString->setCursorPosition(0);
    UpdateSaveButton();
}

// Leaving the folder box unchanged disables Save; any later change must enable it again, or an
// edit could not be saved.
void TfrmSettings::UpdateSaveButton() {
    if (AppConfiguration->Modified()) btnSave->setEnabled(true);
}

void TfrmSettings::btnTestDBConnectionClick() {
    btnTestDBConnection->setEnabled(false);
    const bool started = FConnectionTest->Start(AppConfiguration->ConnectionString(), [this] {
        QMetaObject::invokeMethod(
            this, [this] { btnTestDBConnection->setEnabled(true); }, Qt::QueuedConnection);
    });
    if (!started) btnTestDBConnection->setEnabled(!FConnectionTest->Running());
}

bool TfrmSettings::ConnectionTestRunning() const {
    return FConnectionTest->Running();
}

void TfrmSettings::btnSaveClick() {
    TLogger& logger = *FCollector->Logger();
    std::string error;
    if (SaveConfigFile(AppFolder, *AppConfiguration, error)) {
        logger.Log(lsInfo, "Configuration saved to \"" + ConfigPath() + "\"");
    } else {
        logger.Log(lsError, "Configuration is not saved");
        logger.Log(lsError, error);
    }
    RefreshSourceGrid();
}

// --- service ------------------------------------------------------------------------------

void TfrmSettings::ShowServiceButtons(bool install, const QString& runCaption, bool run,
                                      bool standalone) {
    btInstall->setEnabled(install);
    btRun->setText(runCaption);
    btRun->setEnabled(run);
    btRunStandalone->setEnabled(standalone);
}

void TfrmSettings::UpdateServiceState() {
    const TServiceState state = FServiceManager.State();
    if (state == TServiceState::ssNoManager) {
        lblServerStatus->setText("Service status is unknown. Could not open service manager.");
        btInstall->setText("Install Svc");
        ShowServiceButtons(false, "Run Svc", false, true);
        return;
    }
    if (state == TServiceState::ssNotInstalled) {
        lblServerStatus->setText("Service is not installed");
        btInstall->setText("Install Svc");
        ShowServiceButtons(true, "Run Svc", false, true);
        return;
    }
    btInstall->setText("Uninstall Svc");
    lblServerStatus->setText("Service is installed. " + ServiceStateText(state));
    switch (state) {
        case TServiceState::ssStopped:
            ShowServiceButtons(true, "Run Svc", true, true);
            break;
        case TServiceState::ssStartPending:
            ShowServiceButtons(false, "Run Svc", false, false);
            break;
        case TServiceState::ssStopPending:
            ShowServiceButtons(false, "Run Svc", false, true);
            break;
        default:
            ShowServiceButtons(false, "Stop Svc", true, false);
            break;
    }
}

void TfrmSettings::btInstallClick() {
    FOwnCommand->Start(btInstall->text() == "Install Svc" ? "/INSTALL" : "/UNINSTALL");
}

void TfrmSettings::btRunClick() {
    if (FServiceManager.State() == TServiceState::ssNoManager) {
        QMessageBox::critical(this, "Tallowmere", "Can't open the Service Manager");
        return;
    }
    std::string error;
    const bool done =
        btRun->text() == "Run Svc" ? FServiceManager.Start(error) : FServiceManager.Stop(error);
    if (!done) FCollector->Logger()->Log(lsError, error);
}

// --- standalone run -----------------------------------------------------------------------

void TfrmSettings::btRunStandaloneClick() {
    if (btRunStandalone->text() == "Run Standalone") {
        btRunStandalone->setText("Stop");
        Timer1->stop();
        btInstall->setEnabled(false);
        btRun->setEnabled(false);
        mmLog->setFocus();
        const std::string message = FCollector->Start(*AppConfiguration);
        if (!message.empty()) frmAlert->ShowAlert(QString::fromStdString(message), "Error!");
        return;
    }
    StopStandalone();
    btRunStandalone->setText("Run Standalone");
    Timer1->start();
}

void TfrmSettings::StopStandalone() {
    FCollector->StopStandalone();
}

// --- log memo -----------------------------------------------------------------------------

void TfrmSettings::PostLogText(const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
            ShowLogLine(line);
        },
        Qt::QueuedConnection);
}

void TfrmSettings::ShowLogLine(const QString& text) {
    // The memo keeps MemoLines lines (its block limit drops the oldest).
    mmLog->appendPlainText(text);
    mmLog->moveCursor(QTextCursor::End);
    mmLog->verticalScrollBar()->setValue(mmLog->verticalScrollBar()->maximum());
}

}  // namespace tallowmere
