#pragma once

#include <QDialog>
#include <memory>

#include "OptionsDialogHostUnit.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace doorlock {

class TSharedOption;

// Opens the lock options dialog for the drivers: without an owner, over the options the
// running program shares, putting a whole new set in place when the operator presses OK.
class TQtOptionsDialogHost : public TOptionsDialogHost {
public:
    explicit TQtOptionsDialogHost(std::shared_ptr<TSharedOption> Option);
    void ShowOptionsDialog() override;

private:
    std::shared_ptr<TSharedOption> Option_;
};

// The lock options dialog: the lock edition and the settings of each edition. It shows the
// options in force when it is made; OK puts the edited set in force and writes it to
// Option.ini, Cancel changes nothing.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    explicit TOptionForm(TSharedOption& Option, QWidget* owner = nullptr);

private:
    void FormCreate();
    void RadioButton1Click();
    void RadioButton2Click();
    void OKBtnClick();
    void CancelBtnClick();

    TSharedOption& Option_;
    QRadioButton* RadioButton1;
    QGroupBox* GroupBox1;
    QComboBox* NPortNameCmb;
    QLineEdit* RemoteIPEdit;
    QLineEdit* RemotePortEdit;
    QLineEdit* UserNameEdit;
    QLineEdit* PasswordEdit;
    QLineEdit* ConnectPublicDoorEdit;
    QRadioButton* RadioButton2;
    QGroupBox* GroupBox2;
    QComboBox* SPortNameCmb;
    QLineEdit* HotelIdEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

}  // namespace doorlock
