#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace doorlock {

class TSysOption;

// Shows the password change dialog over its owner and waits for it. A confirmed new password
// guards the running program at once and is written to Option.ini.
void ShowChangePassword(QWidget* owner, TSysOption& SysOption);

// The password change dialog. The caller has already checked the current password, so it asks
// only for the new one, twice.
class TChangePasswordForm : public QDialog {
    Q_OBJECT

public:
    TChangePasswordForm(QWidget* owner, TSysOption& SysOption);

private:
    void btnOKClick();

    TSysOption& SysOption_;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace doorlock
