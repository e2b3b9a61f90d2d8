// The confirmation: a question with two buttons whose captions the caller chooses; only the
// left button answers yes.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tallowmere {

class TfrmConfirm : public QDialog {
  public:
    explicit TfrmConfirm(QWidget* parent);

    // True exactly when the user pressed the left button (bt1); the right button, Escape and
    // closing the window give false.
    bool ShowAlert(const QString& msg, const QString& caption, const QString& bt1,
                   const QString& bt2);

    QLabel* lblMsg;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

}  // namespace tallowmere
