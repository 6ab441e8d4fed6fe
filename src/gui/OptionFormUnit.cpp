/*
 * Lets the operator edit the shared lock options in one of two editions, network or standalone,
 * each with a radio button and a group of fields. The constructor builds the widgets, has
 * FormCreate load the current set, and only then connects the signals. OK copies the current set,
 * overwrites the chosen edition's fields, tries to save the copy and then puts it in force through
 * Option_. TQtOptionsDialogHost opens a new dialog for each request.
 */
#include "OptionFormUnit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "DialogSupportUnit.h"
#include "MessageBoxesUnit.h"
#include "OptionUnit.h"
#include "SharedOptionUnit.h"

namespace doorlock {
namespace {

// These are the values stored in the option set, compared exactly and with regard to case. A
// Version other than "Network", an empty one included, is loaded as standalone.
constexpr const char* NetworkVersion = "Network";
constexpr const char* StandaloneVersion = "Standalone";

QRadioButton* EditionButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(name);
    // Starting from the button's own palette changes the caption colour alone. Both text roles are
    // set so that the caption is red whichever of them the style draws it with.
    QPalette palette = button->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::ButtonText, Qt::red);
    button->setPalette(palette);
    return button;
}

QComboBox* PortList(const QString& name, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    for (int port = 1; port <= 8; ++port) list->addItem(QStringLiteral("COM%1").arg(port));
    // A combo box selects its first item by itself when it is filled. Clearing that keeps COM1
    // from passing for a choice: currentText stays empty until a port is selected.
    list->setCurrentIndex(-1);
    return list;
}

QLineEdit* Entry(const QString& name, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name);
    return entry;
}

// The item equal to the port name, letters compared without regard to case; none when no
// item matches.
void SelectPort(QComboBox& list, const std::string& portName) {
    // The items start at COM1, so "com3" selects index 2. For a name outside the list findText
    // returns -1, which setCurrentIndex takes as no selection.
    list.setCurrentIndex(list.findText(QString::fromStdString(portName), Qt::MatchFixedString));
}

}  // namespace

TOptionForm::TOptionForm(TSharedOption& Option, QWidget* owner) : QDialog(owner), Option_(Option) {
    setWindowTitle(QStringLiteral("DravikV11(M1V2)智能锁接口配置"));
    SetDialogFont(*this, QStringLiteral("MS Sans Serif"), 11);

    RadioButton1 = EditionButton(QStringLiteral("RadioButton1"),
                                 QStringLiteral("网络版(network)设置"), this);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    NPortNameCmb = PortList(QStringLiteral("NPortNameCmb"), GroupBox1);
    RemoteIPEdit = Entry(QStringLiteral("RemoteIPEdit"), GroupBox1);
    RemotePortEdit = Entry(QStringLiteral("RemotePortEdit"), GroupBox1);
    UserNameEdit = Entry(QStringLiteral("UserNameEdit"), GroupBox1);
    PasswordEdit = MakePasswordEntry(*GroupBox1, QStringLiteral("PasswordEdit"));
    ConnectPublicDoorEdit = Entry(QStringLiteral("ConnectPublicDoorEdit"), GroupBox1);
    // This text remains when a standalone set is loaded, as FormCreate replaces it only for the
    // network edition.
    ConnectPublicDoorEdit->setText(QStringLiteral("0000000000000000"));
    auto* networkFields = new QFormLayout(GroupBox1);
    networkFields->addRow(QStringLiteral("通讯端口："), NPortNameCmb);
    networkFields->addRow(QStringLiteral("门锁主机IP地址："), RemoteIPEdit);
    networkFields->addRow(QStringLiteral("门锁主机端口："), RemotePortEdit);
    networkFields->addRow(QStringLiteral("用户名："), UserNameEdit);
    networkFields->addRow(QStringLiteral("密码："), PasswordEdit);
    networkFields->addRow(QStringLiteral("公共通道："), ConnectPublicDoorEdit);
    GroupBox1->setEnabled(false);

    // Both radio buttons are children of the dialog itself, not of the group boxes. Qt makes
    // sibling radio buttons exclusive, so checking one unchecks the other.
    RadioButton2 = EditionButton(QStringLiteral("RadioButton2"),
                                 QStringLiteral("单机版(standalone)设置"), this);
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    SPortNameCmb = PortList(QStringLiteral("SPortNameCmb"), GroupBox2);
    HotelIdEdit = Entry(QStringLiteral("HotelIdEdit"), GroupBox2);
    auto* standaloneFields = new QFormLayout(GroupBox2);
    standaloneFields->addRow(QStringLiteral("通讯端口："), SPortNameCmb);
    standaloneFields->addRow(QStringLiteral("酒店标识："), HotelIdEdit);
    GroupBox2->setEnabled(false);

    OKBtn = MakeOkButton(*this, QStringLiteral("OKBtn"));
    CancelBtn = MakeCancelButton(*this, QStringLiteral("CancelBtn"));

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(OKBtn);
    buttonRow->addWidget(CancelBtn);
    buttonRow->addStretch(1);
    auto* form = new QVBoxLayout(this);
    form->addWidget(RadioButton1);
    form->addWidget(GroupBox1);
    form->addWidget(RadioButton2);
    form->addWidget(GroupBox2);
    form->addStretch(1);
    form->addLayout(buttonRow);

    setTabOrder(RadioButton1, NPortNameCmb);
    setTabOrder(NPortNameCmb, RemoteIPEdit);
    setTabOrder(RemoteIPEdit, RemotePortEdit);
    setTabOrder(RemotePortEdit, UserNameEdit);
    setTabOrder(UserNameEdit, PasswordEdit);
    setTabOrder(PasswordEdit, ConnectPublicDoorEdit);
    setTabOrder(ConnectPublicDoorEdit, RadioButton2);
    setTabOrder(RadioButton2, HotelIdEdit);
    setTabOrder(HotelIdEdit, SPortNameCmb);
    setTabOrder(SPortNameCmb, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setFixedSize(406, 451);

    // Loading comes before the connections, so the radio handlers do not run during it; FormCreate
    // therefore sets both buttons and both groups itself.
    FormCreate();

    // Every change of a radio button, by mouse, keyboard or code, passes through its handler.
    connect(RadioButton1, &QRadioButton::toggled, this, &TOptionForm::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::toggled, this, &TOptionForm::RadioButton2Click);
    connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
}

void TOptionForm::FormCreate() {
    // The shared pointer keeps this set alive while its fields are copied, even if another one
    // replaces it meanwhile.
    const std::shared_ptr<const TOption> option = Option_.Get();
    if (option->Version == NetworkVersion) {
        RemoteIPEdit->setText(QString::fromStdString(option->RemoteIP));
        RemotePortEdit->setText(QString::fromStdString(option->RemotePort));
        UserNameEdit->setText(QString::fromStdString(option->UserName));
        PasswordEdit->setText(QString::fromStdString(option->Password));
        ConnectPublicDoorEdit->setText(QString::fromStdString(option->ConnectPublicDoor));
        SelectPort(*NPortNameCmb, option->PortName);
        RadioButton1->setChecked(true);
        GroupBox1->setEnabled(true);
        RadioButton2->setChecked(false);
        GroupBox2->setEnabled(false);
    } else {
        SelectPort(*SPortNameCmb, option->PortName);
        HotelIdEdit->setText(QString::fromStdString(option->HotelID));
        RadioButton1->setChecked(false);
        GroupBox1->setEnabled(false);
        RadioButton2->setChecked(true);
        GroupBox2->setEnabled(true);
    }
}

// A switch emits toggled for both buttons: the one turned off disables its own group, the one
// turned on enables its own and disables the other. Setting a button to the state it already has
// emits nothing, so the two handlers cannot call each other endlessly.
void TOptionForm::RadioButton1Click() {
    if (RadioButton1->isChecked()) {
        GroupBox1->setEnabled(true);
        RadioButton2->setChecked(false);
        GroupBox2->setEnabled(false);
    } else {
        GroupBox1->setEnabled(false);
    }
}

void TOptionForm::RadioButton2Click() {
    if (RadioButton2->isChecked()) {
        GroupBox2->setEnabled(true);
        RadioButton1->setChecked(false);
        GroupBox1->setEnabled(false);
    } else {
        GroupBox2->setEnabled(false);
    }
}

void TOptionForm::OKBtnClick() {
    // A whole new set: the drivers keep reading the old one until it is replaced at once.
    TOption option = *Option_.Get();
    // Fields of the edition not chosen keep their stored values through the copy: going from
    // standalone to network leaves HotelID as it was. PortName is the exception, since both
    // editions share it and either branch overwrites it.
    if (RadioButton1->isChecked()) {
        option.Version = NetworkVersion;
        option.PortName = NPortNameCmb->currentText().toStdString();
        option.RemoteIP = RemoteIPEdit->text().toStdString();
        option.RemotePort = RemotePortEdit->text().toStdString();
        option.UserName = UserNameEdit->text().toStdString();
        option.Password = PasswordEdit->text().toStdString();
        option.ConnectPublicDoor = ConnectPublicDoorEdit->text().toStdString();
    } else {
        option.Version = StandaloneVersion;
        option.PortName = SPortNameCmb->currentText().toStdString();
        option.HotelID = HotelIdEdit->text().toStdString();
    }

    // The error text is kept for later because a message box blocks until it is closed. Showing it
    // in the catch block would hold back the replacement below for that long.
    QString saveError;
    bool saved = false;
    try {
        // Saving has to come before Replace, which is given the contents of this local copy by
        // move.
        option.Save();
        saved = true;
    } catch (const std::exception& error) {
        saveError = QString::fromStdString(error.what());
    }
    // The new values are in force for the running program even when the file kept the old.
    Option_.Replace(std::move(option));
    if (saved) {
        ShowMessage(this, QStringLiteral("提示"), QStringLiteral("请重新启动程序,以启用设置的参数！"),
                    QMessageBox::Information);
    } else {
        ShowErrorBox(this, saveError);
    }
    // The dialog closes as accepted after a failed save too, because the new values are already in
    // force.
    accept();
}

// The edits exist only in the widgets until OK is pressed, so leaving here changes neither the
// file nor the shared set.
void TOptionForm::CancelBtnClick() { reject(); }

TQtOptionsDialogHost::TQtOptionsDialogHost(std::shared_ptr<TSharedOption> Option)
    : Option_(std::move(Option)) {}

// A new form each time means the fields show the set in force now, not what an earlier dialog left
// behind. Option_ is dereferenced unchecked and must not be null.
void TQtOptionsDialogHost::ShowOptionsDialog() {
    TOptionForm form(*Option_);
    form.exec();
}

}  // namespace doorlock
