/*
 * Builds the plain message box and the parts it shares with the yes/no question. Size, colour,
 * fonts and label are set once at construction; each later call only changes the texts, centres
 * the box and blocks until it is closed.
 */
#include "window/TfrmAlert.h"

#include <QLabel>
#include <QPushButton>

#include "window/WindowLook.h"

namespace tallowmere {

QLabel* SetUpMessageDialog(QDialog& dialog) {
    dialog.setFixedSize(look::DialogWidth, look::DialogHeight);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, look::MoneyGreen);
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
    QFont font(look::SansFont);
    font.setPixelSize(look::FontPixelSize);
    dialog.setFont(font);

    auto* label = new QLabel(&dialog);
    label->setObjectName("lblMsg");
    label->setGeometry(16, 32, 505, 25);
    label->setAlignment(Qt::AlignCenter);
    QFont big = font;
    big.setPixelSize(16);
    label->setFont(big);
    return label;
}

void CentreOnParent(QWidget& dialog) {
    const QWidget* parent = dialog.parentWidget();
    if (parent == nullptr) return;
    // With a parent at (100, 100) sized 800 by 600, center() is (499, 399); a 400 by 200 dialog
    // then moves to (299, 299).
    const QRect frame = parent->window()->geometry();
    dialog.move(frame.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

TfrmAlert::TfrmAlert(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAlert");
    lblMsg = SetUpMessageDialog(*this);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(232, 104, 75, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAlert::ShowAlert(const QString& msg, const QString& caption) {
    setWindowTitle(caption);
    lblMsg->setText(msg);
    CentreOnParent(*this);
    // The result is dropped because Ok and closing the window mean the same here.
    exec();
}

}  // namespace tallowmere
