// The help window: borderless, black, the help text in a read-only memo; Escape closes it and
// no other key does.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace tallowmere {

class TfrmHelp : public QDialog {
  public:
    explicit TfrmHelp(QWidget* parent);

    // Shows the window modally, centred on the main window.
    void ShowHelp();

    QPlainTextEdit* Memo1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Escape is the only way out: a dialog's own reject (Escape) is routed here too.
    void reject() override;

  private:
    bool FEscapePressed = false;
};

}  // namespace tallowmere
