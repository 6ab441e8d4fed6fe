#include "ChangePasswordFormUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "DialogSupportUnit.h"
#include "MessageBoxesUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {

TChangePasswordForm::TChangePasswordForm(QWidget* owner, TSysOption& SysOption)
    : QDialog(owner), SysOption_(SysOption) {
    setWindowTitle(QStringLiteral("更改管理员密码"));
    SetDialogFont(*this, QStringLiteral("宋体"), 12);
    Image1 = MakePasswordPicture(*this, 48);

    Label1 = new QLabel(QStringLiteral("新密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("新密码确认："), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    edtPswd = MakePasswordEntry(*this, QStringLiteral("edtPswd"));
    Label1->setBuddy(edtPswd);
    edtConfirmPswd = MakePasswordEntry(*this, QStringLiteral("edtConfirmPswd"));
    Label2->setBuddy(edtConfirmPswd);

    btnOK = MakeOkButton(*this, QStringLiteral("btnOK"));
    btnCancel = MakeCancelButton(*this, QStringLiteral("btnCancel"));

    auto* entries = new QGridLayout;
    entries->addWidget(Label1, 0, 0);
    entries->addWidget(edtPswd, 0, 1);
    entries->addWidget(Label2, 1, 0);
    entries->addWidget(edtConfirmPswd, 1, 1);
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(Image1, 0, Qt::AlignTop);
    entryRow->addSpacing(8);
    entryRow->addLayout(entries, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnOK);
    buttonRow->addWidget(btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addLayout(entryRow);
    form->addStretch(1);
    form->addLayout(buttonRow);

    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();
    setFixedSize(346, 163);

    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
    const QString newPassword = TrimBlanks(edtPswd->text());
    if (newPassword != TrimBlanks(edtConfirmPswd->text())) {
        ShowMessage(this, QStringLiteral("提示"), QStringLiteral("您两次输入的密码不一致，请重新输入！"),
                    QMessageBox::Critical);
        return;
    }
    try {
        SysOption_.SetPassword(newPassword.toStdString());
        SysOption_.Save();
    } catch (const std::exception& error) {
        // The new password already guards the running program; the file keeps the old one.
        // The dialog stays open so that the operator sees the change was not stored.
        ShowErrorBox(this, QString::fromStdString(error.what()));
        return;
    }
    ShowMessage(this, QStringLiteral("提示"), QStringLiteral("管理员密码更改成功！"),
                QMessageBox::Information);
    accept();
}

void ShowChangePassword(QWidget* owner, TSysOption& SysOption) {
    TChangePasswordForm form(owner, SysOption);
    form.exec();
}

}  // namespace doorlock
