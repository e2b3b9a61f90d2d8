/*
 * Asks a yes/no question in a modal dialog that is built once and given new texts and captions on
 * each call. The two buttons end the dialog's event loop with different results, and the caller
 * gets that result as a bool.
 */
#include "window/TfrmConfirm.h"

#include <QLabel>
#include <QPushButton>

#include "window/TfrmAlert.h"

namespace tallowmere {

TfrmConfirm::TfrmConfirm(QWidget* parent) : QDialog(parent) {
    setObjectName("frmConfirm");
    lblMsg = SetUpMessageDialog(*this);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(136, 104, 97, 25);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(312, 104, 97, 25);
    // Return must not answer yes by accident: neither button is the default.
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmConfirm::ShowAlert(const QString& msg, const QString& caption, const QString& bt1,
                            const QString& bt2) {
    setWindowTitle(caption);
    lblMsg->setText(msg);
    btnOk->setText(bt1);
    btnCancel->setText(bt2);
    CentreOnParent(*this);
    // Only btnOk is connected to accept, so the other ways of closing end in reject and compare as
    // false.
    return exec() == QDialog::Accepted;
}

}  // namespace tallowmere
