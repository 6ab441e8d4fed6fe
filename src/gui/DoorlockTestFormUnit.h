#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "CardIssueRulesUnit.h"
#include "DoorlockServicesUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace doorlock {

// The operator's lock test: open and close the port, beep, issue a test card for a room with
// the typed times, read the card on the encoder and erase it, all through the running driver.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    // Test cards go through the same issue rules as requests, so issues for one room stay
    // apart wherever they come from.
    TDoorlockTestForm(TDoorlockServices services, std::shared_ptr<TCardIssueRules> rules,
                      QWidget* parent = nullptr);

private:
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();
    void WriteCardBtnClick();

    QPushButton* MakeButton(const char* name, const QString& caption, int left, int top,
                            void (TDoorlockTestForm::*handler)());
    QLabel* MakeLabel(const char* name, const QString& caption, int left, int top, int width);
    QLineEdit* MakeEdit(const char* name, const QString& text, int left, int top, int width);

    TDoorlockServices Services_;
    std::shared_ptr<TCardIssueRules> Rules_;

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label2;
    QLineEdit* RoomBuildingCodeTxt;
    QLabel* Label3;
    QLineEdit* RoomFloorCodeTxt;
    QLabel* Label4;
    QLineEdit* RoomNoTxt;
    QLabel* Label7;
    QLineEdit* CheckInDateTimeTxt;
    QLabel* Label8;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* WriteCardBtn;
    QCheckBox* IsCopyCheckBox;
    QLabel* Label1;
    QLineEdit* CardNoTxt;
    QPushButton* ReadCardBtn;
    QPushButton* EraseCardBtn;
};

// Shows the lock test dialog modally, without an owner, and frees it when it closes.
void ShowDoorlockTest(const TDoorlockServices& services, std::shared_ptr<TCardIssueRules> rules);

}  // namespace doorlock
