#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "BaseDoorlockUnit.h"
#include "DoorlockTestFormUnit.h"
#include "ShellGuiFixture.h"

namespace doorlock::testing {
namespace {

// The running driver, with every call the dialog makes noted with its arguments on the way
// through: the port and beep calls reach no encoder, so the simulator's journal cannot show
// them.
class TNotingDoorlock : public TBaseDoorlock {
public:
    explicit TNotingDoorlock(std::shared_ptr<TBaseDoorlock> driver) : Driver_(std::move(driver)) {}

    bool OpenPort() override { return Note("OpenPort"), Driver_->OpenPort(); }
    void Beep() override { Note("Beep"), Driver_->Beep(); }
    bool ClosePort() override { return Note("ClosePort"), Driver_->ClosePort(); }
    bool ReadCard(std::int64_t& CardNo) override { return Note("ReadCard"), Driver_->ReadCard(CardNo); }
    bool EraseCard() override { return Note("EraseCard"), Driver_->EraseCard(); }
    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime EndTime,
                   bool IsCopy, std::int64_t& CardNo) override {
        Note("IssueCard(" + RegisterId + "|" + BuildingCode + "|" + FloorCode + "|" + RoomNo +
             "|" + GuestName + "|" + FormatDateTime("YYYY-MM-DD HH:NN:SS", StartTime) + "|" +
             FormatDateTime("YYYY-MM-DD HH:NN:SS", EndTime) + "|" + (IsCopy ? "1" : "0") + "|" +
             std::to_string(CardNo) + ")");
        return Driver_->IssueCard(RegisterId, BuildingCode, FloorCode, RoomNo, GuestName,
                                  StartTime, EndTime, IsCopy, CardNo);
    }

    std::vector<std::string> Calls;

private:
    void Note(const std::string& call) { Calls.push_back(call); }

    std::shared_ptr<TBaseDoorlock> Driver_;
};

QString TextOf(const QWidget* control) {
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    return "?";
}

class DoorlockTestFormTest : public ShellGuiFixture {
protected:
    std::unique_ptr<TDoorlockTestForm> MakeForm() {
        auto form = std::make_unique<TDoorlockTestForm>(Services, Rules);
        form->show();
        return form;
    }

    static QLineEdit* Edit(const TDoorlockTestForm& form, const char* name) {
        auto* edit = form.findChild<QLineEdit*>(name);
        EXPECT_TRUE(edit) << name;
        return edit;
    }

    static void Click(const TDoorlockTestForm& form, const char* name) {
        auto* button = form.findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name;
        button->click();
    }

    // Writes a test card for room 00/01/01 with these times.
    static void WriteCard(const TDoorlockTestForm& form, const QString& checkIn,
                          const QString& checkOut, bool isCopy = false) {
        Edit(form, "CheckInDateTimeTxt")->setText(checkIn);
        Edit(form, "CheckOutDateTimeTxt")->setText(checkOut);
        form.findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(isCopy);
        Click(form, "WriteCardBtn");
    }

    // The issue records with their date-times as texts.
    std::vector<std::string> IssueRecords() const {
        return Rows(
            "select RegisterId, CardNo, RoomNo, CardType, substr(LastCheckInTime, 1, 19), "
            "substr(CheckInTime, 1, 19), substr(CheckOutTime, 1, 19), IsCopy, GuestName "
            "from V_IssueCardRecord order by ID");
    }
    std::vector<std::string> RoomTimes() const {
        return Rows("select RoomNo, substr(LastCheckInTime, 1, 19) from V_Room");
    }

    // Puts the noting driver between the dialog and the running one.
    std::shared_ptr<TNotingDoorlock> NoteDriverCalls() {
        auto noting = std::make_shared<TNotingDoorlock>(Doorlock);
        Services.Doorlock = noting;
        Rules = std::make_shared<TCardIssueRules>(Services);
        return noting;
    }
};

TEST_F(DoorlockTestFormTest, ControlsAndTheTimesFilledOnCreation) {
    Start(Standalone);
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form->size(), QSize(599, 394));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed";
    struct {
        const char* name;
        QString text;
        QRect place;
    } controls[] = {
        {"OpenPortBtn", "打开串口", {144, 24, 75, 25}},
        {"beepBtn", "Beep", {280, 24, 75, 25}},
        {"ClosePortBtn", "关闭串口", {424, 24, 75, 25}},
        {"Label2", "楼号:", {104, 152, 27, 13}},
        {"RoomBuildingCodeTxt", "00", {160, 152, 71, 21}},
        {"Label3", "楼层:", {248, 152, 27, 13}},
        {"RoomFloorCodeTxt", "01", {280, 152, 71, 21}},
        {"Label4", "房号:", {392, 152, 27, 13}},
        {"RoomNoTxt", "01", {424, 152, 71, 21}},
        {"Label7", "起始时间：", {96, 200, 60, 13}},
        {"CheckInDateTimeTxt", "2012-12-30 23:30:00", {160, 200, 121, 21}},
        {"Label8", "到", {304, 200, 12, 13}},
        {"CheckOutDateTimeTxt", "2013-01-02 00:30:00", {336, 200, 121, 21}},
        {"WriteCardBtn", "写卡", {424, 248, 75, 25}},
        {"IsCopyCheckBox", "复制", {320, 256, 57, 17}},
        {"Label1", "卡号", {104, 312, 24, 13}},
        {"CardNoTxt", "", {160, 304, 121, 21}},
        {"ReadCardBtn", "读卡", {320, 304, 75, 25}},
        {"EraseCardBtn", "销卡", {424, 304, 75, 25}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const auto* control = form->findChild<QWidget*>(c.name);
        ASSERT_TRUE(control);
        EXPECT_EQ(TextOf(control), c.text);
        EXPECT_EQ(control->pos(), c.place.topLeft());
        EXPECT_EQ(control->height(), c.place.height());
        // Labels grow to their caption where the font is wider than the design's.
        if (qobject_cast<const QLabel*>(control))
            EXPECT_GE(control->width(), c.place.width());
        else
            EXPECT_EQ(control->width(), c.place.width());
    }
    EXPECT_FALSE(form->findChild<QCheckBox*>("IsCopyCheckBox")->isChecked());
}

TEST_F(DoorlockTestFormTest, ATestCardTakesTheTypedTimesUnmoved) {
    Start(std::string(Standalone) +
          "DelayMinutes=30\r\nDelayMinutes2=60\r\nSaveDoorlockRecord=1\r\n");
    auto form = MakeForm();
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00");
    Click(*form, "ReadCardBtn");
    const QString cardNo = Edit(*form, "CardNoTxt")->text();
    EXPECT_EQ(cardNo, QStringLiteral("202405011400000101")) << "the card starts at the typed time";
    EXPECT_EQ(IssueRecords(),
              std::vector<std::string>{"|" + cardNo.toStdString() +
                                       "|000101|1|2024-05-01 14:00:00|"
                                       "2024-05-01 14:00:00|2024-05-03 12:00:00|0|Test"});
    EXPECT_TRUE(Messages.empty());
}

TEST_F(DoorlockTestFormTest, AFailedIssueIsRecordedWithCardNumberZero) {
    Start(std::string(Standalone) + "SaveDoorlockRecord=1\r\n");
    ScriptFailure("WriteCard", 3);
    auto form = MakeForm();
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00", /*isCopy=*/true);
    EXPECT_EQ(IssueRecords(),
              std::vector<std::string>{"|0|000101|1|2024-05-01 14:00:00|2024-05-01 14:00:00|"
                                       "2024-05-03 12:00:00|1|Test"});
    EXPECT_TRUE(Messages.empty()) << "a failed write shows nothing in the dialog";
}

TEST_F(DoorlockTestFormTest, AFailedReadShowsZero) {
    Start(Standalone);
    auto form = MakeForm();
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00");
    Click(*form, "ReadCardBtn");
    ASSERT_EQ(Edit(*form, "CardNoTxt")->text(), QStringLiteral("202405011400000101"));
    ScriptFailure("ReadCard", 5);
    Click(*form, "ReadCardBtn");
    EXPECT_EQ(Edit(*form, "CardNoTxt")->text(), QStringLiteral("0"))
        << "each action starts from card number 0";
}

TEST_F(DoorlockTestFormTest, ACopyCardForANewRoomKeepsNowLessTheDelay) {
    Start(std::string(Standalone) + "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n");
    auto form = MakeForm();
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00", /*isCopy=*/true);
    EXPECT_EQ(RoomTimes(), std::vector<std::string>{"000101|2012-12-31 00:00:00"});
    Click(*form, "ReadCardBtn");
    EXPECT_EQ(Edit(*form, "CardNoTxt")->text(), QStringLiteral("201212310000000101"));

    Now = EncodeDateTime({2012, 12, 31, 2, 0, 0, 0});
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00", /*isCopy=*/true);
    EXPECT_EQ(RoomTimes(), std::vector<std::string>{"000101|2012-12-31 00:00:00"})
        << "a copy card leaves the room's time as it is";
}

TEST_F(DoorlockTestFormTest, EachButtonReachesTheDriverWithItsArguments) {
    Start(Standalone);
    const auto driver = NoteDriverCalls();
    auto form = MakeForm();
    Edit(*form, "RoomBuildingCodeTxt")->setText("02");
    Edit(*form, "RoomFloorCodeTxt")->setText("03");
    Edit(*form, "RoomNoTxt")->setText("04");
    Edit(*form, "CheckInDateTimeTxt")->setText("2024-05-01 14:00:00");
    Edit(*form, "CheckOutDateTimeTxt")->setText("2024-05-03 12:00:00");
    form->findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(true);
    struct {
        const char* button;
        std::string call;
        // The encoder library's call in the simulator's journal; none for what needs no encoder.
        std::string library;
    } cases[] = {
        {"OpenPortBtn", "OpenPort", ""},
        {"beepBtn", "Beep", ""},
        {"ClosePortBtn", "ClosePort", ""},
        {"WriteCardBtn", "IssueCard(|02|03|04|Test|2024-05-01 14:00:00|2024-05-03 12:00:00|1|0)",
         "WriteCard(\"COM1\", 1, {7 1 2 3 4 15 0 2024 5 1 14 0 2024 5 3 12 0 "},
        {"ReadCardBtn", "ReadCard", "ReadCard(\"COM1\", 1, &card) = 0"},
        {"EraseCardBtn", "EraseCard", "ClearCard(\"COM1\", 1) = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        driver->Calls.clear();
        const std::size_t journalBefore = EncoderJournal().size();
        Click(*form, c.button);
        EXPECT_EQ(driver->Calls, std::vector<std::string>{c.call});
        const std::string journal = EncoderJournal().substr(journalBefore);
        if (c.library.empty())
            EXPECT_EQ(journal, "");
        else
            EXPECT_NE(journal.find(c.library), std::string::npos) << journal;
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(DoorlockTestFormTest, ANewCardWithTheRoomDatabaseStartsAtNowLessTheDelay) {
    Start(std::string(Standalone) +
          "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=30\r\n");
    const auto driver = NoteDriverCalls();
    auto form = MakeForm();
    // A copy card first stores the room's time: 00:30 less 30 minutes.
    WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00", /*isCopy=*/true);
    ASSERT_EQ(RoomTimes(), std::vector<std::string>{"000101|2012-12-31 00:00:00"});

    struct {
        const char* name;
        TDateTime now;
        bool writeFails;
        std::string start;
        std::string storedAfter;
    } cases[] = {
        {"a failed new card keeps the stored time", EncodeDateTime({2012, 12, 31, 1, 0, 0, 0}),
         true, "2012-12-31 00:30:00", "2012-12-31 00:00:00"},
        {"a new card replaces it with its start", EncodeDateTime({2012, 12, 31, 2, 0, 0, 0}),
         false, "2012-12-31 01:30:00", "2012-12-31 01:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Now = c.now;
        ScriptFailure("WriteCard", c.writeFails ? 3 : 0);
        driver->Calls.clear();
        WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00");
        EXPECT_EQ(driver->Calls, std::vector<std::string>{"IssueCard(|00|01|01|Test|" + c.start +
                                                          "|2024-05-03 12:00:00|0|0)"})
            << "the card starts at now less DelayMinutes, whatever was typed";
        EXPECT_EQ(RoomTimes(), std::vector<std::string>{"000101|" + c.storedAfter});
        // The record keeps the card's start as the last check-in, the typed times as asked.
        EXPECT_EQ(IssueRecords().back().substr(IssueRecords().back().find("|000101|")),
                  "|000101|1|" + c.start + "|2024-05-01 14:00:00|2024-05-03 12:00:00|0|Test");
    }
}

// The room parts as typed reach the driver of either edition, which names no room by anything
// but digits: the conversion error is shown and no card is written or recorded.
TEST_F(DoorlockTestFormTest, ARoomOfAnythingButDigitsIsShownAndNoCardIsWritten) {
    const struct {
        const char* options;
        const char* building;
        const char* floor;
        const char* room;
        const char* shown;
    } cases[] = {
        {Standalone, "00", "01", " 1", "' 1' is not a valid integer value"},
        {Standalone, "$A", "01", "01", "'$A' is not a valid integer value"},
        {"Version=Network\r\n", "", "", "01 203", "' 2' is not a valid integer value"},
        {"Version=Network\r\n", "", "", "+10203", "'+1' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Start(std::string(c.options) + "SaveDoorlockRecord=1\r\n");
        Messages.clear();
        auto form = MakeForm();
        Edit(*form, "RoomBuildingCodeTxt")->setText(c.building);
        Edit(*form, "RoomFloorCodeTxt")->setText(c.floor);
        Edit(*form, "RoomNoTxt")->setText(c.room);
        WriteCard(*form, "2024-05-01 14:00:00", "2024-05-03 12:00:00");
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, QString::fromUtf8(c.shown));
        EXPECT_EQ(EncoderJournal(), "") << "the encoder was touched";
        EXPECT_TRUE(IssueRecords().empty());
    }
}

TEST_F(DoorlockTestFormTest, ABadDateTextIsShownAndNothingIsTouched) {
    Start(std::string(Standalone) + "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    struct {
        const char* checkIn;
        const char* checkOut;
        const char* shown;
    } cases[] = {
        {"2024-13-01 14:00:00", "2024-05-03 12:00:00",
         "'2024-13-01 14:00:00' is not a valid date and time"},
        {"2024-05-01 14:00:00", "tomorrow", "'tomorrow' is not a valid date and time"},
    };
    auto form = MakeForm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Messages.clear();
        WriteCard(*form, c.checkIn, c.checkOut, /*isCopy=*/true);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, QString::fromUtf8(c.shown));
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
        EXPECT_TRUE(form->isVisible());
    }
    EXPECT_EQ(EncoderJournal(), "") << "nothing reached the driver";
    EXPECT_TRUE(RoomTimes().empty());
    EXPECT_TRUE(IssueRecords().empty());
}

}  // namespace
}  // namespace doorlock::testing
