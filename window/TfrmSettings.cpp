/*
 * Builds the settings window in code and carries messages between its controls and the presenter,
 * which takes the decisions. A click or a box losing the focus ends in a short handler that reads
 * the controls and calls a part of the presenter; the answers come back through the methods that
 * show, enable, focus and ask. The configuration is loaded when the window is first shown, and a
 * timer has the service's state looked up. Work from other threads, such as log lines, enters only
 * through Post, which keeps it in a locked list until RunPosted carries it out on the window's
 * thread.
 */
#include "window/TfrmSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdint>

#include "app/AppState.h"
#include "decoding/Protocols.h"
#include "sync/BoundedLock.h"
#include "window/TSettingsPresenter.h"
#include "window/TSourceGridDelegate.h"
#include "window/TSourceGridHeader.h"
#include "window/TSourceGridModel.h"
#include "window/TfrmAlert.h"
#include "window/TfrmConfirm.h"
#include "window/TfrmHelp.h"
#include "window/TfrmTraffic.h"
#include "window/WindowLook.h"

namespace tallowmere {

namespace {

constexpr int ServiceTimerMs = 1000;

// A control of the window: its name (which the tests find it by), place and hint.
template <typename TControl>
TControl* Placed(TControl* control, const char* name, QRect geometry, const char* hint) {
    // The control comes back with its own type, so a caller can create, place and store it in one
    // expression. It belongs to the parent given to its constructor, and nothing here has to
    // delete it.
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
    // In a dialog an auto-default button answers the Enter key; switched off, Enter typed in a box
    // does not press one of these.
    button->setAutoDefault(false);
    return button;
}

QRadioButton* NewRadio(QWidget* parent, const char* name, const char* caption, QRect geometry,
                       const char* hint = "") {
    return Placed(new QRadioButton(caption, parent), name, geometry, hint);
}

// Returns nothing because these captions stay as they are; the parent owns and deletes the label.
void NewLabel(QWidget* parent, const char* text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
}

}  // namespace

TfrmSettings::TfrmSettings(TSettingsEnvironment Environment)
    : FEnvironment(std::move(Environment)) {
    setObjectName("frmSettings");
    setWindowTitle("Tallowmere");
    // CustomizeWindowHint drops the default title bar, so only the parts listed here appear: there
    // is a minimise and a close button but none to maximise, which suits the fixed size below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(look::MainWidth, look::MainHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, look::MoneyGreen);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(look::SansFont);
    // The controls are placed by pixel geometry, so the font is measured in pixels too; a size in
    // points would grow with the screen's resolution and no longer fit the boxes.
    font.setPixelSize(look::FontPixelSize);
    setFont(font);

    // The controls must exist before the presenter is built: the methods it calls on its view
    // write straight into them, with no check for null.
    CreateSourcesGroup();
    CreateDestinationGroup();
    CreateLogGroup();
    CreateButtonPanel();
    frmAlert = new TfrmAlert(this);
    frmConfirm = new TfrmConfirm(this);
    frmHelp = new TfrmHelp(this);

    // The handlers hang on the clicked signal, which setChecked does not emit, so setting these
    // defaults does not call the presenter, which does not exist yet.
    rbFlatFile->setChecked(true);
    rbCSV->setChecked(true);
    ISettingsView& view = *this;
    // The window is handed over twice, as the view that shows and asks and as the log window its
    // logger writes to. AppConfiguration must already be set here, and what it points to must
    // outlive the presenter, which keeps a reference.
    FPresenter = std::make_unique<TSettingsPresenter>(view, *this, *AppConfiguration, AppFolders(),
                                                      FEnvironment);
    // Puts the grid into a defined state, with one empty row if the configuration has no source
    // yet; the file itself is read later, from showEvent.
    FPresenter->Sources().Refresh();

    Timer1 = new QTimer(this);
    Timer1->setInterval(ServiceTimerMs);
    connect(Timer1, &QTimer::timeout, this, [this] { UpdateServiceState(); });
    // A tick goes straight to the presenter, so the timer starts after the presenter is built and
    // is stopped in the destructor before the presenter goes.
    Timer1->start();
}

TfrmSettings::~TfrmSettings() {
    Timer1->stop();
    // The presenter goes while the controls and the list of posted actions still exist, because
    // its parts can still log while they finish, for example a command whose output is awaited.
    // Left to the members' own destruction, the order would depend on how they are declared. A
    // RunPosted call still queued is dropped by Qt together with the window.
    FPresenter.reset();
}

void TfrmSettings::CreateSourcesGroup() {
    auto* group = new QGroupBox(" Sources ", this);
    group->setGeometry(8, 6, 781, 334);
    NewLabel(group, "Source address", QRect(16, 20, 200, 16));
    edNewSource = NewEdit(group, "edNewSource", QRect(16, 38, 216, 22),
                          "IPv4, IPv6 or a resolvable host name");
    NewLabel(group, "IP Protocol", QRect(240, 20, 76, 16));
    edProto = Placed(new QComboBox(group), "edProto", QRect(240, 38, 72, 22),
                     "IP Protocol: UDP, or TCP for IPFIX and syslog (sFlow is sent over UDP only)");
    edProto->addItems({"UDP", "TCP"});
    NewLabel(group, "Port", QRect(320, 20, 70, 16));
    edSourcePort = NewEdit(group, "edSourcePort", QRect(320, 38, 72, 22),
                           "Receiving port number.Standard value is 2055, but any can be used. ");
    // The families' names as the protocol table shows them everywhere.
    const auto name = [](TProtocol family) { return FamilyName(StandardProtocols(), family); };
    // The lambda returns a string by value that lives until the end of the whole statement; by
    // then the button has copied the caption, so the pointer from c_str is not used afterwards.
    rbNetFlow = NewRadio(group, "rbNetFlow", name(fpNetFlow).c_str(), QRect(404, 40, 80, 20),
                         "NetFlow V1-V9 and IPFIX (default port 2055; 4739 is usual for IPFIX)");
    rbSFlow = NewRadio(group, "rbSFlow", name(fpSFlow).c_str(), QRect(488, 40, 70, 20),
                       "sFlow version 5 (default port 6343)");
    rbSyslog = NewRadio(group, "rbSyslog", name(fpSyslog).c_str(), QRect(560, 40, 70, 20),
                        "Syslog messages, RFC 5424 or RFC 3164 (default port 514)");
    FProtocolGroup = new QButtonGroup(this);
    for (QRadioButton* radio : {rbNetFlow, rbSFlow, rbSyslog}) FProtocolGroup->addButton(radio);
    // Agrees with btnAddSourceClick, which takes NetFlow when neither of the other two is checked.
    rbNetFlow->setChecked(true);
    NewLabel(group, "Description", QRect(16, 64, 200, 16));
    edNewSourceDescr = NewEdit(group, "edNewSourceDescr", QRect(16, 82, 656, 22),
                               "Any text. Not used for configuration purposes. 100 characters or "
                               "less.");
    // The box stops at the limit the source itself declares, so the two cannot drift apart; the
    // hint's number is plain text and has to be changed by hand.
    edNewSourceDescr->setMaxLength(static_cast<int>(TSource::MaxDescriptionChars));
    btnAddSource = NewButton(group, "btnAddSource", "Add", QRect(680, 81, 85, 24));
    connect(btnAddSource, &QPushButton::clicked, this, [this] { btnAddSourceClick(); });

    dgSources = new QTableView(group);
    dgSources->setObjectName("dgSources");
    dgSources->setGeometry(16, 112, 749, 212);
    dgSources->setToolTip("List of all configured sources");
    // A view does not take ownership of its model or its delegate, so both are given a parent that
    // deletes them: the window for the model, the grid for the delegate.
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
    // The columns get set widths, so the vertical bar is shown all the time: the room left for the
    // columns does not change when rows are added or removed.
    dgSources->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dgSources->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Works only after setModel: the header takes its sections from the model's columns, and
    // before that there is nothing to resize.
    for (int column = 0; column < TSourceGridModel::ColumnCount; ++column)
        FGridHeader->resizeSection(column, look::GridColumnWidths[column]);
    // Any mouse button: the grid's clicks are taken on release, header and cells alike.
    dgSources->viewport()->installEventFilter(this);
    // The filters sit on the viewports because the mouse events of a scroll area go to its
    // viewport and not to the view. eventFilter compares the watched object with these same
    // pointers, so a control added here needs a branch there.
    FGridHeader->viewport()->installEventFilter(this);
}

void TfrmSettings::CreateDestinationGroup() {
    auto* group = new QGroupBox(" Destination ", this);
    group->setGeometry(8, 346, 781, 128);
    rbFlatFile = NewRadio(group, "rbFlatFile", "File system (folder)", QRect(16, 20, 200, 20),
                          "If selected the OS folder will be used for storing the received "
                          "NetFlow data");
    edFlatFile = NewEdit(group, "edFlatFile", QRect(16, 42, 500, 22),
                         "OS Folder where the NetFlow data files will be created");
    btnBrowse = NewButton(group, "btnBrowse", "...", QRect(520, 41, 28, 24), "Browse for folder");
    rbCSV = NewRadio(group, "rbCSV", "CSV", QRect(560, 43, 60, 20),
                     "Choose comma-separated output file format");
    rbFixed = NewRadio(group, "rbFixed", "Fixed", QRect(622, 43, 70, 20),
                       "Choose fixed field/record width output file format");
    cbZstd = Placed(new QCheckBox("zstd", group), "cbZstd", QRect(696, 43, 70, 20),
                    "Compress the output files with zstd (.csv.zst, .txt.zst), frame by frame");
    cbEnriched =
        Placed(new QCheckBox("Enrichment columns", group), "cbEnriched", QRect(560, 70, 205, 20),
               "Files and database tables get the columns of the enrichment file "
               "(names, networks, countries, AS numbers); ClickHouse always does");
    CreateFileRuleBoxes(group);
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
    // Radio buttons with the same parent exclude one another by default. These four share one
    // group box, so without two separate groups choosing CSV would uncheck the folder or the
    // database.
    FDestinationGroup = new QButtonGroup(this);
    FDestinationGroup->addButton(rbFlatFile);
    FDestinationGroup->addButton(rbDatabase);
    FFormatGroup = new QButtonGroup(this);
    FFormatGroup->addButton(rbCSV);
    FFormatGroup->addButton(rbFixed);

    // The clicked signal comes from the user and not from setChecked, so when the presenter shows
    // a destination or a format the choice is not sent back to it as a new one. The check boxes
    // below rely on the same.
    for (QRadioButton* radio : {rbFlatFile, rbDatabase})
        connect(radio, &QRadioButton::clicked, this, [this] { ProcessDestinationChange(); });
    for (QRadioButton* radio : {rbCSV, rbFixed})
        connect(radio, &QRadioButton::clicked, this, [this] { ProcessFileFormat(); });
    connect(cbZstd, &QCheckBox::clicked, this,
            [this] { FPresenter->Destination().CompressionChosen(cbZstd->isChecked()); });
    connect(cbEnriched, &QCheckBox::clicked, this,
            [this] { FPresenter->Destination().EnrichedColumnsChosen(cbEnriched->isChecked()); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnTestDBConnection, &QPushButton::clicked, this,
            [this] { btnTestDBConnectionClick(); });
    // A line edit has no signal for a mouse press, so both boxes are watched by eventFilter, which
    // also takes their loss of focus as the end of editing.
    edFlatFile->installEventFilter(this);
    edConnectionString->installEventFilter(this);
}

// On the line of the folder's choice: a new file after so many seconds, the ".part" mark of a
// file being written, and how many days and MiB of finished files the folder keeps (0: off).
void TfrmSettings::CreateFileRuleBoxes(QGroupBox* group) {
    const auto spin = [group](const char* name, QRect geometry, int max, const char* hint) {
        auto* box = Placed(new QSpinBox(group), name, geometry, hint);
        box->setRange(0, max);
        // Qt shows this text in place of the lowest value of the range, so 0 reads "off" while
        // value() still returns 0. The minimum must therefore stay 0.
        box->setSpecialValueText("off");
        return box;
    };
    NewLabel(group, "New file after", QRect(232, 22, 84, 16));
    seRolloverSeconds =
        spin("seRolloverSeconds", QRect(316, 18, 76, 22), TFileRules::MaxRolloverSeconds,
             "Seconds after which a file ends even before 100,000 records");
    NewLabel(group, "s", QRect(396, 22, 10, 16));
    cbInProgress = Placed(new QCheckBox(".part", group), "cbInProgress", QRect(414, 20, 60, 20),
                          "A file being written ends in .part until it is finished");
    NewLabel(group, "Keep days", QRect(484, 22, 62, 16));
    seKeepDays = spin("seKeepDays", QRect(546, 18, 64, 22), TFileRules::MaxRetentionDays,
                      "Finished files older than this many days are deleted");
    NewLabel(group, "MiB", QRect(618, 22, 28, 16));
    // The box counts in int, so its range ends at 1 << 30 (1073741824), the same bound to which
    // ShowFileRules cuts a larger value.
    seKeepMiB = spin("seKeepMiB", QRect(646, 18, 119, 22), 1 << 30,
                     "The oldest finished files are deleted while the folder holds more");
    // Whichever control changed, the four values are read again and sent as one set, so the
    // presenter needs no knowledge of which one it was. A rule added to TFileRules has to be
    // filled in here too, or its default is sent.
    const auto chosen = [this] {
        TFileRules rules;
        rules.RolloverSeconds = seRolloverSeconds->value();
        rules.MarkInProgress = cbInProgress->isChecked();
        rules.RetentionDays = seKeepDays->value();
        rules.RetentionMiB = seKeepMiB->value();
        FPresenter->Destination().FileRulesChosen(rules);
    };
    // editingFinished comes on Enter or when the box loses the focus, not at each digit: typing
    // 300 does not report 3 and 30 on the way. setValue does not emit it, so ShowFileRules causes
    // no report.
    for (QSpinBox* box : {seRolloverSeconds, seKeepDays, seKeepMiB})
        connect(box, &QSpinBox::editingFinished, this, chosen);
    connect(cbInProgress, &QCheckBox::clicked, this, chosen);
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
    // If the named font is not installed, the hint makes Qt look for another one of fixed width,
    // and the columns of the log lines still align.
    mono.setStyleHint(QFont::Monospace);
    mmLog->setFont(mono);
}

void TfrmSettings::CreateButtonPanel() {
    auto* panel = new QWidget(this);
    panel->setGeometry(8, 686, 781, 36);
    btInstall = NewButton(panel, "btInstall", "Install Svc", QRect(8, 6, 100, 26));
    btRun = NewButton(panel, "btRun", "Run Svc", QRect(114, 6, 100, 26));
    btRunStandalone = NewButton(panel, "btRunStandalone", "Run Standalone", QRect(220, 6, 120, 26));
    btTraffic = NewButton(panel, "btTraffic", "Traffic", QRect(346, 6, 106, 26),
                          "The running collector's traffic of the last minutes");
    btnSave = NewButton(panel, "btnSave", "Save", QRect(458, 6, 100, 26));
    btClose = NewButton(panel, "btClose", "Close", QRect(564, 6, 100, 26));
    Button1 = NewButton(panel, "Button1", "?", QRect(741, 6, 32, 26));
    // Same state as the defaults of TServiceButtons; it holds until the presenter calls
    // ShowServiceButtons.
    btInstall->setEnabled(false);
    btRun->setEnabled(false);
    connect(btInstall, &QPushButton::clicked, this, [this] { btInstallClick(); });
    connect(btRun, &QPushButton::clicked, this, [this] { btRunClick(); });
    connect(btRunStandalone, &QPushButton::clicked, this, [this] { btRunStandaloneClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btTraffic, &QPushButton::clicked, this, [this] { btTrafficClick(); });
    // Goes through close() so that the button and the title bar share closeEvent, with its
    // question about unsaved changes.
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
    connect(Button1, &QPushButton::clicked, this, [this] { frmHelp->ShowHelp(); });
}

// --- life cycle ---------------------------------------------------------------------------

void TfrmSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event also comes when the window is restored or shown again; loading a second time
    // would overwrite changes not yet saved. The flag is set before the load, so a show event
    // arriving during it does not start another.
    if (FShown) return;
    FShown = true;
    LoadSettings();
    edNewSource->setFocus();
}

void TfrmSettings::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open, and nothing has been stopped by then. Only
    // after a yes is the collector told to stop, which holds up the window for the pause in the
    // presenter's Close.
    if (!FPresenter->MayClose()) {
        event->ignore();
        return;
    }
    FPresenter->Close();
    event->accept();
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == dgSources->viewport() && type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The space below the last row gives an invalid index and counts as no click. The one
        // empty row of a grid without sources gives a valid index and is passed on like another
        // row.
        const QModelIndex index = dgSources->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            // After the view has selected the row under the pointer.
            QMetaObject::invokeMethod(
                this, [this, index] { dgSourcesMouseUp(index.row(), index.column()); },
                Qt::QueuedConnection);
        }
    } else if (watched == FGridHeader->viewport() && type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Right of the last column there is no section and the result is -1, which must not reach
        // the presenter as a column. Unlike a click on a cell, this one is handled at once.
        const int column = FGridHeader->logicalIndexAt(mouse->position().toPoint());
        if (column >= 0) dgSourcesHeaderClick(column);
    } else if (watched == edFlatFile) {
        if (type == QEvent::MouseButtonPress) edFlatFileClick();
        // The focus is also lost when another window becomes active, so the same text can be
        // handed over several times without having been edited.
        if (type == QEvent::FocusOut) edFlatFileExit();
    } else if (watched == edConnectionString) {
        if (type == QEvent::MouseButtonPress) edConnectionStringClick();
        if (type == QEvent::FocusOut) ProcessConnectionString();
    }
    // The filter only listens: the event goes on to the control, so selecting a row, placing the
    // cursor and the usual handling of the focus still happen.
    return QWidget::eventFilter(watched, event);
}

// --- what the controls do: the presenter decides ------------------------------------------

void TfrmSettings::LoadSettings() {
    FPresenter->Load();
}

void TfrmSettings::btnAddSourceClick() {
    TSourceFields fields;
    // The texts go over as typed, the port included; nothing is converted or checked here, as
    // whether a source can be added is decided by the presenter's Add.
    fields.Address = edNewSource->text().toStdString();
    fields.Port = edSourcePort->text().toStdString();
    fields.Description = edNewSourceDescr->text().toStdString();
    fields.IPProtocol = edProto->currentText() == "TCP" ? ippTCP : ippUDP;
    fields.Protocol =
        rbSFlow->isChecked() ? fpSFlow : (rbSyslog->isChecked() ? fpSyslog : fpNetFlow);
    FPresenter->Sources().Add(fields);
}

void TfrmSettings::dgSourcesMouseUp(int row, int column) {
    FPresenter->Sources().RowClicked(row, column);
}

void TfrmSettings::dgSourcesHeaderClick(int column) {
    FPresenter->Sources().HeaderClicked(column);
}

void TfrmSettings::edFlatFileClick() {
    FPresenter->Destination().FolderBoxClicked();
}

void TfrmSettings::edConnectionStringClick() {
    FPresenter->Destination().ConnectionBoxClicked();
}

void TfrmSettings::ProcessDestinationChange() {
    // The two buttons exclude each other, so a folder button that is not checked means the
    // database. ProcessFileFormat reads its pair the same way.
    FPresenter->Destination().DestinationChosen(rbFlatFile->isChecked() ? dtFlatFile : dtDatabase);
}

void TfrmSettings::ProcessFileFormat() {
    FPresenter->Destination().FileFormatChosen(rbCSV->isChecked() ? fftCSV : fftFixed);
}

void TfrmSettings::btnBrowseClick() {
    FPresenter->Destination().Browse(edFlatFile->text().toStdString());
}

void TfrmSettings::edFlatFileExit() {
    FPresenter->Destination().FolderLeft(edFlatFile->text().toStdString());
}

void TfrmSettings::ProcessConnectionString() {
    FPresenter->Destination().ConnectionLeft(edConnectionString->text().toStdString());
}

void TfrmSettings::btnTestDBConnectionClick() {
    FPresenter->Destination().TestConnection();
}

bool TfrmSettings::ConnectionTestRunning() const {
    return FPresenter->Destination().ConnectionTestRunning();
}

void TfrmSettings::btTrafficClick() {
    // Created at the first click and then kept: later clicks only bring the same window to the
    // front. It gets a function instead of the address, so a call made later reads what the
    // configuration holds at that moment.
    if (frmTraffic == nullptr)
        frmTraffic = new TfrmTraffic([] { return AppConfiguration->MetricsAddress(); }, this);
    frmTraffic->show();
    frmTraffic->raise();
    frmTraffic->activateWindow();
}

void TfrmSettings::btnSaveClick() {
    // Clicking the button takes the focus from a box still being edited, so its text or number has
    // been handed over by eventFilter or editingFinished before the configuration is written.
    FPresenter->Save();
}

void TfrmSettings::UpdateServiceState() {
    FPresenter->Service().UpdateServiceState();
}

void TfrmSettings::btInstallClick() {
    FPresenter->Service().InstallClicked();
}

void TfrmSettings::btRunClick() {
    FPresenter->Service().RunClicked();
}

void TfrmSettings::btRunStandaloneClick() {
    FPresenter->Service().StandaloneClicked();
}

TCollector& TfrmSettings::Collector() {
    return FPresenter->Collector();
}

const std::vector<TSource*>& TfrmSettings::GridPtrs() const {
    return FGridModel->Sources();
}

int TfrmSettings::SortCol() const {
    return FPresenter->Sources().SortCol();
}

bool TfrmSettings::SortAscending() const {
    return FPresenter->Sources().SortAscending();
}

// --- what the presenter shows and asks ----------------------------------------------------

void TfrmSettings::ShowSources(const std::vector<TSource*>& Sources, int SortCol) {
    // Read before the model is reset, since the reset clears the current index. The selection is
    // restored by row number, not by source: after a new sort the same row may hold another
    // source. If row 2 was selected and only two rows remain, 2 < 2 fails and no row is selected.
    const int current = dgSources->currentIndex().row();
    FGridModel->SetSources(Sources);
    FGridHeader->SetSortColumn(SortCol);
    if (current >= 0 && current < FGridModel->rowCount()) dgSources->selectRow(current);
    dgSources->viewport()->update();
}

void TfrmSettings::ShowSourceFields(const TSourceFields& Fields) {
    edNewSource->setText(QString::fromStdString(Fields.Address));
    edNewSourceDescr->setText(QString::fromStdString(Fields.Description));
    // In a box that cannot be edited this picks the item with exactly this text, so the captions
    // must match those given to addItems and the comparison in btnAddSourceClick; with no match
    // the old choice would stay.
    edProto->setCurrentText(Fields.IPProtocol == ippTCP ? "TCP" : "UDP");
    edSourcePort->setText(QString::fromStdString(Fields.Port));
    (Fields.Protocol == fpSFlow    ? rbSFlow
     : Fields.Protocol == fpSyslog ? rbSyslog
                                   : rbNetFlow)
        ->setChecked(true);
}

void TfrmSettings::FocusNewSource() {
    edNewSource->setFocus();
}

// Checking one button unchecks the other of its group, and no clicked signal follows, so the
// presenter is not called back. A type other than dtDatabase is shown as the folder.
void TfrmSettings::ShowDestination(TDestinationType Type) {
    (Type == dtDatabase ? rbDatabase : rbFlatFile)->setChecked(true);
}

void TfrmSettings::ShowFileFormat(TFlatFileType Type) {
    (Type == fftFixed ? rbFixed : rbCSV)->setChecked(true);
}

void TfrmSettings::ShowEnrichedColumns(bool Enriched) {
    cbEnriched->setChecked(Enriched);
}

void TfrmSettings::ShowFileRules(const TFileRules& Rules) {
    seRolloverSeconds->setValue(Rules.RolloverSeconds);
    cbInProgress->setChecked(Rules.MarkInProgress);
    seKeepDays->setValue(Rules.RetentionDays);
    // The smaller value is chosen in 64 bits and only then narrowed: 5000000000 becomes
    // 1073741824. Narrowed first, it would wrap to 705032704 and show a plausible but wrong
    // number.
    seKeepMiB->setValue(static_cast<int>(std::min<std::int64_t>(Rules.RetentionMiB, 1 << 30)));
}

void TfrmSettings::ShowCompression(bool Compressed) {
    cbZstd->setChecked(Compressed);
}

void TfrmSettings::ShowFolder(const std::string& Folder) {
    edFlatFile->setText(QString::fromStdString(Folder));
}

void TfrmSettings::ShowConnectionString(const std::string& Text) {
    edConnectionString->setText(QString::fromStdString(Text));
    // After setText the cursor stands at the end, and a string longer than the box would show only
    // its tail; position 0 brings the beginning into view.
    edConnectionString->setCursorPosition(0);
}

void TfrmSettings::EnableConnectionTest(bool Enabled) {
    btnTestDBConnection->setEnabled(Enabled);
}

void TfrmSettings::EnableSave(bool Enabled) {
    btnSave->setEnabled(Enabled);
}

void TfrmSettings::ShowServiceStatus(const std::string& Text) {
    lblServerStatus->setText(QString::fromStdString(Text));
}

void TfrmSettings::ShowServiceButtons(const TServiceButtons& Buttons) {
    btInstall->setText(QString::fromStdString(Buttons.Install));
    btInstall->setEnabled(Buttons.InstallEnabled);
    btRun->setText(QString::fromStdString(Buttons.Run));
    btRun->setEnabled(Buttons.RunEnabled);
    // Only the state is set here: the caption of this button comes by ShowStandaloneCaption, so an
    // update of the service buttons leaves it alone.
    btRunStandalone->setEnabled(Buttons.StandaloneEnabled);
}

void TfrmSettings::ShowStandaloneCaption(const std::string& Caption) {
    btRunStandalone->setText(QString::fromStdString(Caption));
}

void TfrmSettings::FollowService(bool On) {
    if (On) {
        // Starting a timer that already runs begins its interval again, so a repeated call puts
        // off the next tick to a full second from now.
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

void TfrmSettings::FocusLog() {
    mmLog->setFocus();
}

// Returns only after the user has closed the dialog. Events are still handled in the meantime, so
// timer ticks and posted log lines can arrive while the caller waits; the same holds for Confirm.
void TfrmSettings::Alert(const std::string& Message, const std::string& Caption) {
    frmAlert->ShowAlert(QString::fromStdString(Message), QString::fromStdString(Caption));
}

bool TfrmSettings::Confirm(const std::string& Question, const std::string& Caption,
                           const std::string& Yes, const std::string& No) {
    return frmConfirm->ShowAlert(QString::fromStdString(Question), QString::fromStdString(Caption),
                                 QString::fromStdString(Yes), QString::fromStdString(No));
}

void TfrmSettings::Critical(const std::string& Message) {
    QMessageBox::critical(this, "Tallowmere", QString::fromStdString(Message));
}

std::string TfrmSettings::AskFolder(const std::string& Caption, const std::string& Start) {
    // A cancelled dialog gives an empty string, which the caller has to tell from a chosen folder.
    return QFileDialog::getExistingDirectory(this, QString::fromStdString(Caption),
                                             QString::fromStdString(Start))
        .toStdString();
}

// What other threads hand to the window waits in a list of its own, under a lock of ours, and
// only a call by name crosses Qt's event queue: Qt orders its queue with locks that
// ThreadSanitizer cannot see, so a function object built on another thread and run here would
// look like a race.
void TfrmSettings::Post(std::function<void()> Action) {
    // The wait for the lock is bounded so that a logging thread is not held up by the window; if
    // it runs out, the action is dropped and no call is queued.
    if (!LockWithinWait(FPostLock)) return;
    {
        // LockWithinWait has already locked the mutex; adopt_lock makes the guard take over the
        // unlocking only, also if push_back throws. Locking again here would block the thread on
        // itself.
        std::lock_guard guard(FPostLock, std::adopt_lock);
        FPosted.push_back(std::move(Action));
    }
    // Queued after the lock is released, so RunPosted does not find it held by this call. The
    // method is looked up by its name at run time: renaming it without this text still compiles,
    // but the actions would then stay in the list.
    QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void TfrmSettings::RunPosted() {
    std::vector<std::function<void()>> posted;
    if (!LockWithinWait(FPostLock)) return;  // the next call takes them
    {
        std::lock_guard guard(FPostLock, std::adopt_lock);
        // The whole list is taken at once. After three posts the first queued call runs all three
        // in their order, and the other two find the list empty and do nothing.
        posted.swap(FPosted);
    }
    // Runs without the lock: an action may take long, open a dialog or post again, and with the
    // lock held that would stall the other threads or this one.
    for (const auto& action : posted) action();
}

// --- log memo -----------------------------------------------------------------------------

void TfrmSettings::PostLogText(const std::string& text) {
    // The text is copied into the action on the calling thread, because the reference may be gone
    // by the time the action runs. Giving the length keeps a text whole even if it contains a zero
    // byte.
    Post([this, line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
        ShowLogLine(line);
    });
}

void TfrmSettings::ShowLogLine(const QString& text) {
    // The memo keeps MemoLines lines (its block limit drops the oldest).
    mmLog->appendPlainText(text);
    // Follows the newest line, even if the user had scrolled back to read an older one.
    mmLog->moveCursor(QTextCursor::End);
    mmLog->verticalScrollBar()->setValue(mmLog->verticalScrollBar()->maximum());
}

}  // namespace tallowmere
