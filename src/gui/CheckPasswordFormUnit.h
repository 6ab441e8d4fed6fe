#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace doorlock {

class TSysOption;

// Shows the administrator password prompt over its owner and waits for it. True only when the
// operator confirmed the right password; false for Cancel, Esc or the close box.
bool CheckAdminPassword(QWidget* owner, const TSysOption& SysOption);

// The administrator password prompt. OK closes it only for the right password; a wrong one is
// reported and the operator may try again as often as he likes.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT

public:
    TCheckPasswordForm(QWidget* owner, const TSysOption& SysOption);

private:
    void btnOKClick();

    const TSysOption& SysOption_;
    QLabel* Image1;
    QLabel* Label1;
    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace doorlock
