#include "CheckPasswordFormUnit.h"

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

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner, const TSysOption& SysOption)
    : QDialog(owner), SysOption_(SysOption) {
    setWindowTitle(QStringLiteral("请输入管理员密码"));
    SetDialogFont(*this, QStringLiteral("宋体"), 12);
    Image1 = MakePasswordPicture(*this, 32);

    Label1 = new QLabel(QStringLiteral("密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));

    edtPswd = MakePasswordEntry(*this, QStringLiteral("edtPswd"));
    Label1->setBuddy(edtPswd);

    btnOK = MakeOkButton(*this, QStringLiteral("btnOK"));
    btnCancel = MakeCancelButton(*this, QStringLiteral("btnCancel"));

    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(Image1);
    entryRow->addSpacing(8);
    entryRow->addWidget(Label1);
    entryRow->addWidget(edtPswd, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnOK);
    buttonRow->addWidget(btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addStretch(1);
    form->addLayout(entryRow);
    form->addStretch(1);
    form->addLayout(buttonRow);

    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();
    setFixedSize(306, 140);

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    // Esc and the close box end the prompt the same way as the cancel button.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
    bool matches = false;
    try {
        matches = SysOption_.MatchesPassword(TrimBlanks(edtPswd->text()).toStdString());
    } catch (const std::exception& error) {
        // Nothing may escape into the event loop: the error is reported like any window's.
        ShowErrorBox(this, QString::fromStdString(error.what()));
        return;
    }
    if (matches) {
        accept();
        return;
    }
    ShowMessage(this, QStringLiteral("提示"), QStringLiteral("密码错误 ！"), QMessageBox::Critical);
    edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& SysOption) {
    TCheckPasswordForm form(owner, SysOption);
    return form.exec() == QDialog::Accepted;
}

}  // namespace doorlock
