/*
 * Shows the help text in a frameless modal window that closes on Escape alone. Both key handlers
 * set a flag before calling reject, and reject does nothing while that flag is clear.
 */
#include "window/TfrmHelp.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

#include "window/HelpText.h"
#include "window/TfrmAlert.h"
#include "window/WindowLook.h"

namespace tallowmere {

TfrmHelp::TfrmHelp(QWidget* parent) : QDialog(parent) {
    setObjectName("frmHelp");
    setWindowTitle("Help");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(look::HelpWidth, look::HelpHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    // Two pixels are left free on each side, so the black form shows as a thin border.
    Memo1->setGeometry(2, 2, look::HelpWidth - 4, look::HelpHeight - 4);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font(look::SansFont);
    font.setPixelSize(16);
    Memo1->setFont(font);
    Memo1->setPlainText(QString::fromUtf8(HelpText));
    // The form sees the key presses before the memo does.
    Memo1->installEventFilter(this);
}

void TfrmHelp::ShowHelp() {
    // The form is reused, so the text goes back to its top each time it opens.
    Memo1->moveCursor(QTextCursor::Start);
    CentreOnParent(*this);
    exec();
}

bool TfrmHelp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FEscapePressed = true;
        reject();
        // Returning true keeps Escape from the memo, so it is handled once.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmHelp::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        FEscapePressed = true;
        reject();
        return;
    }
    // Return and Enter would otherwise reach a default button; nothing else closes the window.
    event->accept();
}

void TfrmHelp::reject() {
    // A close request such as Alt+F4 also arrives here through QDialog; with the flag clear the
    // window stays open. Clearing it below locks the next showing again.
    if (!FEscapePressed) return;
    FEscapePressed = false;
    QDialog::reject();
}

}  // namespace tallowmere
