/*
 * Builds a fixed-size test dialog at pixel positions and turns its buttons into calls on the lock
 * driver or the issue rules. The constructor makes each widget through the Make helpers, sets the
 * tab order and lets FormCreate fill in the two times. A click runs through the wrapper that
 * MakeButton connects, which calls the handler and shows what it throws. Opening, closing,
 * beeping, reading and erasing go to Services_.Doorlock and do nothing when that pointer is empty,
 * while writing a card goes through Rules_.
 */
#include "DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "BaseDoorlockUnit.h"
#include "DateTimeUnit.h"
#include "DialogSupportUnit.h"
#include "MessageBoxesUnit.h"

namespace doorlock {
namespace {

// NN stands for minutes here, as MM is already the month. WriteCardBtnClick parses the filled
// fields again with StrToDateTime, so a changed pattern must stay readable to that function.
constexpr const char* DateTimePattern = "YYYY-MM-DD HH:NN:SS";
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int EditHeight = 21;
constexpr int LabelHeight = 13;

}  // namespace

// The Make helpers can run in the initialiser list because the QDialog base already exists by then
// and they read no other member. Each widget gets the dialog as its parent, so Qt deletes it with
// the dialog and the raw pointers need no destructor.
TDoorlockTestForm::TDoorlockTestForm(TDoorlockServices services,
                                     std::shared_ptr<TCardIssueRules> rules, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      Services_(std::move(services)),
      Rules_(std::move(rules)),
      OpenPortBtn(MakeButton("OpenPortBtn", QStringLiteral("打开串口"), 144, 24,
                             &TDoorlockTestForm::OpenPortBtnClick)),
      beepBtn(
          MakeButton("beepBtn", QStringLiteral("Beep"), 280, 24, &TDoorlockTestForm::beepBtnClick)),
      ClosePortBtn(MakeButton("ClosePortBtn", QStringLiteral("关闭串口"), 424, 24,
                              &TDoorlockTestForm::ClosePortBtnClick)),
      Label2(MakeLabel("Label2", QStringLiteral("楼号:"), 104, 152, 27)),
      RoomBuildingCodeTxt(MakeEdit("RoomBuildingCodeTxt", QStringLiteral("00"), 160, 152, 71)),
      Label3(MakeLabel("Label3", QStringLiteral("楼层:"), 248, 152, 27)),
      RoomFloorCodeTxt(MakeEdit("RoomFloorCodeTxt", QStringLiteral("01"), 280, 152, 71)),
      Label4(MakeLabel("Label4", QStringLiteral("房号:"), 392, 152, 27)),
      RoomNoTxt(MakeEdit("RoomNoTxt", QStringLiteral("01"), 424, 152, 71)),
      Label7(MakeLabel("Label7", QStringLiteral("起始时间："), 96, 200, 60)),
      CheckInDateTimeTxt(MakeEdit("CheckInDateTimeTxt", QString(), 160, 200, 121)),
      Label8(MakeLabel("Label8", QStringLiteral("到"), 304, 200, 12)),
      CheckOutDateTimeTxt(MakeEdit("CheckOutDateTimeTxt", QString(), 336, 200, 121)),
      WriteCardBtn(MakeButton("WriteCardBtn", QStringLiteral("写卡"), 424, 248,
                              &TDoorlockTestForm::WriteCardBtnClick)),
      IsCopyCheckBox(new QCheckBox(QStringLiteral("复制"), this)),
      Label1(MakeLabel("Label1", QStringLiteral("卡号"), 104, 312, 24)),
      CardNoTxt(MakeEdit("CardNoTxt", QString(), 160, 304, 121)),
      ReadCardBtn(MakeButton("ReadCardBtn", QStringLiteral("读卡"), 320, 304,
                             &TDoorlockTestForm::ReadCardBtnClick)),
      EraseCardBtn(MakeButton("EraseCardBtn", QStringLiteral("销卡"), 424, 304,
                              &TDoorlockTestForm::EraseCardBtnClick)) {
    setObjectName("DoorlockTestForm");
    setWindowTitle(QStringLiteral("测试"));
    // The design's sizes hold its texts, the date-times included, in this font.
    SetDialogFont(*this, QStringLiteral("MS Sans Serif"), 11);
    setFixedSize(599, 394);
    IsCopyCheckBox->setObjectName("IsCopyCheckBox");
    IsCopyCheckBox->setGeometry(320, 256, 57, 17);
    // Tab order follows the dialog from top to bottom.
    setTabOrder(OpenPortBtn, beepBtn);
    setTabOrder(beepBtn, ClosePortBtn);
    setTabOrder(ClosePortBtn, RoomBuildingCodeTxt);
    setTabOrder(RoomBuildingCodeTxt, RoomFloorCodeTxt);
    setTabOrder(RoomFloorCodeTxt, RoomNoTxt);
    setTabOrder(RoomNoTxt, CheckInDateTimeTxt);
    setTabOrder(CheckInDateTimeTxt, CheckOutDateTimeTxt);
    // The check box is constructed after WriteCardBtn, so Qt's default order would visit it
    // second. These two pairs put it first, letting the operator settle the copy choice before
    // reaching the button. Each pair starts from the widget that ended the one before; a new
    // widget must be linked in on both sides.
    setTabOrder(CheckOutDateTimeTxt, IsCopyCheckBox);
    setTabOrder(IsCopyCheckBox, WriteCardBtn);
    setTabOrder(WriteCardBtn, CardNoTxt);
    setTabOrder(CardNoTxt, ReadCardBtn);
    setTabOrder(ReadCardBtn, EraseCardBtn);
    FormCreate();
}

// The handler is a pointer to a member function without arguments, which the lambda stores and
// calls on this dialog. Every button is therefore made with the same error handling, and a new
// handler may simply throw.
QPushButton* TDoorlockTestForm::MakeButton(const char* name, const QString& caption, int left,
                                           int top, void (TDoorlockTestForm::*handler)()) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, ButtonWidth, ButtonHeight);
    // Enter in an entry presses no button: every action here reaches the encoder.
    button->setAutoDefault(false);
    // Qt does not support exceptions that pass through its event loop, so they have to be caught
    // inside the connected lambda. Naming the dialog as context ends the connection when the
    // dialog is destroyed.
    connect(button, &QPushButton::clicked, this, [this, handler] {
        // An error ends the action; it is shown and the dialog stays open.
        try {
            (this->*handler)();
        } catch (const std::exception& error) {
            ShowErrorBox(this, QString::fromUtf8(error.what()));
        }
    });
    return button;
}

// The width is a minimum. A label given 27 whose text needs 36 becomes 36 pixels wide, while one
// that needs 20 stays at 27.
QLabel* TDoorlockTestForm::MakeLabel(const char* name, const QString& caption, int left, int top,
                                     int width) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(QString::fromLatin1(name));
    // Captions keep their own width where a font is wider than the design's.
    label->setGeometry(left, top, std::max(width, label->sizeHint().width()), LabelHeight);
    return label;
}

QLineEdit* TDoorlockTestForm::MakeEdit(const char* name, const QString& text, int left, int top,
                                       int width) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, width, EditHeight);
    return edit;
}

// Date-times count in days, so 1.0 / 24 is one hour and 2 is two days. With the clock at
// 2024-05-10 14:00:00 the fields show 2024-05-10 13:00:00 and 2024-05-12 14:00:00. The clock is
// read once, which keeps the two exactly 49 hours apart.
void TDoorlockTestForm::FormCreate() {
    const TDateTime now = Services_.Clock();
    CheckInDateTimeTxt->setText(
        QString::fromStdString(FormatDateTime(DateTimePattern, now - 1.0 / 24)));
    CheckOutDateTimeTxt->setText(QString::fromStdString(FormatDateTime(DateTimePattern, now + 2)));
}

void TDoorlockTestForm::OpenPortBtnClick() {
    if (Services_.Doorlock) Services_.Doorlock->OpenPort();
}

void TDoorlockTestForm::ClosePortBtnClick() {
    if (Services_.Doorlock) Services_.Doorlock->ClosePort();
}

void TDoorlockTestForm::beepBtnClick() {
    if (Services_.Doorlock) Services_.Doorlock->Beep();
}

// The number starts at 0, which is what the field shows when there is no driver. If ReadCard
// throws, setText is skipped and the field keeps its earlier text.
void TDoorlockTestForm::ReadCardBtnClick() {
    std::int64_t CardNo = 0;
    if (Services_.Doorlock) Services_.Doorlock->ReadCard(CardNo);
    CardNoTxt->setText(QString::number(CardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    if (Services_.Doorlock) Services_.Doorlock->EraseCard();
}

void TDoorlockTestForm::WriteCardBtnClick() {
    // Both times are read before anything reaches the record store or the driver.
    const TDateTime CheckInTime = StrToDateTime(CheckInDateTimeTxt->text().toStdString());
    const TDateTime CheckOutTime = StrToDateTime(CheckOutDateTimeTxt->text().toStdString());

    // A test card takes the typed times as they are: no delays move them.
    TCardIssue issue;
    issue.BuildingCode = RoomBuildingCodeTxt->text().toStdString();
    issue.FloorCode = RoomFloorCodeTxt->text().toStdString();
    issue.RoomNo = RoomNoTxt->text().toStdString();
    issue.GuestName = "Test";
    // The requested times and the recorded ones come from the same two values, so the card and its
    // record are given the same stay.
    issue.RequestedStart = CheckInTime;
    issue.EndTime = CheckOutTime;
    issue.IsCopy = IsCopyCheckBox->isChecked();
    issue.RecordCheckInTime = CheckInTime;
    issue.RecordCheckOutTime = CheckOutTime;
    std::int64_t CardNo = 0;
    // Rules_ is used without a null check, so the dialog must be created with a rules object. The
    // number handed back stays local; CardNoTxt changes only when a card is read.
    Rules_->Issue(issue, CardNo);
}

void ShowDoorlockTest(const TDoorlockServices& services, std::shared_ptr<TCardIssueRules> rules) {
    // The dialog lives on the stack and exec blocks until it closes, so its copy of the services
    // and its share of the rules last for the whole test.
    TDoorlockTestForm DoorlockTestForm(services, std::move(rules));
    DoorlockTestForm.exec();
}

}  // namespace doorlock
