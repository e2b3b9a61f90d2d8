// The alert: a message with one "Ok" button, shown modally over the settings window.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tallowmere {

class TfrmAlert : public QDialog {
  public:
    explicit TfrmAlert(QWidget* parent);

    // Sets caption and message and returns when the user has closed the dialog.
    void ShowAlert(const QString& msg, const QString& caption);

    QLabel* lblMsg;
    QPushButton* btnOk;
};

// The common look of the alert and the confirmation: fixed size, money green, the message label.
QLabel* SetUpMessageDialog(QDialog& dialog);
// Centres a top-level dialog on its parent window.
void CentreOnParent(QWidget& dialog);

}  // namespace tallowmere
