// Helpers of the window tests: the state every test starts from, answering a modal dialog from
// inside its own event loop, clicking grid cells and header sections, a free port, and reading the
// log memo.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "config/Config.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/FreePort.h"

namespace tallowmere::test {

// What every window test starts from: an application folder of its own (removed with the
// state), an empty configuration and no stop requested. A fresh configuration is left behind, so
// that no test sees what another loaded or saved.
class TWindowTestState {
  public:
    TWindowTestState() {
        AppFolder = FFolder.Str();
        AppConfiguration = std::make_unique<TNFAppConfiguration>();
        StopRequested = false;
    }
    ~TWindowTestState() {
        AppConfiguration = std::make_unique<TNFAppConfiguration>();
        StopRequested = false;
    }
    TWindowTestState(const TWindowTestState&) = delete;
    TWindowTestState& operator=(const TWindowTestState&) = delete;

    const TTempFolder& Folder() const { return FFolder; }

  private:
    TTempFolder FFolder;
};

// Calls Answer with the next modal dialog once it is shown (modal dialogs run an event loop of
// their own, so the answer has to come from a timer inside it).
inline void OnNextDialog(std::function<void(QDialog&)> Answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, Answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        Answer(*dialog);
    });
    timer->start();
}

// Presses the named button of the next modal dialog and keeps its caption and message.
struct TDialogSeen {
    QString Caption;
    QString Message;
    bool Shown = false;
};
inline void PressOnNextDialog(const char* ButtonName, TDialogSeen* Seen = nullptr) {
    OnNextDialog([ButtonName, Seen](QDialog& dialog) {
        if (Seen != nullptr) {
            Seen->Shown = true;
            Seen->Caption = dialog.windowTitle();
            if (auto* label = dialog.findChild<QLabel*>("lblMsg")) Seen->Message = label->text();
        }
        QTest::mouseClick(dialog.findChild<QPushButton*>(ButtonName), Qt::LeftButton);
    });
}

inline void ClickCell(QTableView& grid, int row, int column) {
    const QRect cell = grid.visualRect(grid.model()->index(row, column));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
}

inline void ClickHeader(QTableView& grid, int column, Qt::MouseButton button = Qt::LeftButton) {
    QHeaderView& header = *grid.horizontalHeader();
    const QPoint at(header.sectionViewportPosition(column) + 5, header.height() / 2);
    QTest::mouseClick(header.viewport(), button, {}, at);
}

inline QStringList MemoLines(const QPlainTextEdit& memo) {
    return memo.toPlainText().split('\n', Qt::SkipEmptyParts);
}

inline bool MemoContains(const QPlainTextEdit& memo, const QString& part) {
    return memo.toPlainText().contains(part);
}

}  // namespace tallowmere::test
