#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>
#include <tuple>

#include "DialogTestSupport.h"
#include "MessageBoxesUnit.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "SharedOptionUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

const QString Restart = QStringLiteral("请重新启动程序,以启用设置的参数！");

auto Fields(const TOption& option) {
    return std::tuple(option.Version, option.PortName, option.UserName, option.Password,
                      option.RemoteIP, option.RemotePort, option.ConnectPublicDoor,
                      option.HotelID);
}

QString Text(QDialog& dialog, const char* name) { return Control<QLineEdit>(dialog, name).text(); }

class OptionFormTest : public ::testing::Test {
protected:
    OptionFormTest() : IniFile(Directory.File("Option.ini")) {
        SetApplicationTitle(QStringLiteral("VennoxNorva门锁接口"));
    }

    // Options as start-up has them: written to the file, loaded back and shared.
    void Start(const std::string& version, const std::string& portName) {
        TOption option(IniFile);
        option.Version = version;
        option.PortName = portName;
        option.UserName = "desk";
        option.Password = "host-secret";
        option.RemoteIP = "10.0.0.5";
        option.RemotePort = "6001";
        option.ConnectPublicDoor = "1010000000000001";
        option.HotelID = "77";
        option.Save();
        TOption loaded(IniFile);
        loaded.Load();
        Shared = std::make_shared<TSharedOption>(loaded);
    }

    void ShowOptions(const std::function<void(QDialog&)>& drive) {
        TQtOptionsDialogHost host(Shared);
        DriveModal([&] { host.ShowOptionsDialog(); }, drive);
    }

    TOption FromFile() const {
        TOption option(IniFile);
        option.Load();
        return option;
    }

    TTempDirectory Directory;
    std::string IniFile;
    std::shared_ptr<TSharedOption> Shared;
    TMessageRecorder Messages;
};

TEST_F(OptionFormTest, NetworkOptionsSelectTheirPortWithoutRegardToCase) {
    Start("Network", "com3");
    ShowOptions([](QDialog& dialog) {
        EXPECT_TRUE(Control<QRadioButton>(dialog, "RadioButton1").isChecked());
        EXPECT_FALSE(Control<QRadioButton>(dialog, "RadioButton2").isChecked());
        EXPECT_TRUE(Control<QGroupBox>(dialog, "GroupBox1").isEnabled());
        EXPECT_FALSE(Control<QGroupBox>(dialog, "GroupBox2").isEnabled());
        EXPECT_EQ(Control<QComboBox>(dialog, "NPortNameCmb").currentText(), "COM3");
        EXPECT_EQ(Text(dialog, "RemoteIPEdit"), "10.0.0.5");
        EXPECT_EQ(Text(dialog, "RemotePortEdit"), "6001");
        EXPECT_EQ(Text(dialog, "UserNameEdit"), "desk");
        EXPECT_EQ(Text(dialog, "PasswordEdit"), "host-secret");
        EXPECT_EQ(Text(dialog, "ConnectPublicDoorEdit"), "1010000000000001");
        // The other edition's controls keep their empty design-time state.
        EXPECT_EQ(Control<QComboBox>(dialog, "SPortNameCmb").currentIndex(), -1);
        EXPECT_EQ(Text(dialog, "HotelIdEdit"), "");
        Click(dialog, "CancelBtn");
    });
    EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OptionFormTest, UnknownPortSelectsNothingAndOkStoresTextsAsTyped) {
    Start("Network", "COM9");
    ShowOptions([](QDialog& dialog) {
        EXPECT_EQ(Control<QComboBox>(dialog, "NPortNameCmb").currentIndex(), -1);
        TypeInto(dialog, "RemoteIPEdit", " 10.0.0.6 ");
        TypeInto(dialog, "UserNameEdit", "\"front\"");
        Click(dialog, "OKBtn");
    });
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(Messages.Shown[0].Text, Restart);
    EXPECT_EQ(Messages.Shown[0].Icon, QMessageBox::Information);

    const auto expected = std::tuple(std::string("Network"), std::string(""), std::string("\"front\""),
                                     std::string("host-secret"), std::string(" 10.0.0.6 "),
                                     std::string("6001"), std::string("1010000000000001"),
                                     std::string("77"));
    EXPECT_EQ(Fields(*Shared->Get()), expected);
    EXPECT_EQ(Fields(FromFile()), expected);
}

TEST_F(OptionFormTest, SwitchingToNetworkStartsFromEmptyEntries) {
    Start("Standalone", "COM2");
    ShowOptions([](QDialog& dialog) {
        auto& network = Control<QRadioButton>(dialog, "RadioButton1");
        auto& standalone = Control<QRadioButton>(dialog, "RadioButton2");
        EXPECT_TRUE(standalone.isChecked());
        EXPECT_FALSE(Control<QGroupBox>(dialog, "GroupBox1").isEnabled());
        EXPECT_TRUE(Control<QGroupBox>(dialog, "GroupBox2").isEnabled());
        EXPECT_EQ(Control<QComboBox>(dialog, "SPortNameCmb").currentText(), "COM2");
        EXPECT_EQ(Text(dialog, "HotelIdEdit"), "77");

        network.click();
        EXPECT_TRUE(network.isChecked());
        EXPECT_FALSE(standalone.isChecked());
        EXPECT_TRUE(Control<QGroupBox>(dialog, "GroupBox1").isEnabled());
        EXPECT_FALSE(Control<QGroupBox>(dialog, "GroupBox2").isEnabled());
        EXPECT_EQ(Control<QComboBox>(dialog, "NPortNameCmb").currentIndex(), -1);
        for (const char* entry : {"RemoteIPEdit", "RemotePortEdit", "UserNameEdit", "PasswordEdit"})
            EXPECT_EQ(Text(dialog, entry), "") << entry;
        EXPECT_EQ(Text(dialog, "ConnectPublicDoorEdit"), "0000000000000000");
        Click(dialog, "OKBtn");
    });
    const auto expected = std::tuple(std::string("Network"), std::string(""), std::string(""),
                                     std::string(""), std::string(""), std::string(""),
                                     std::string("0000000000000000"), std::string("77"));
    EXPECT_EQ(Fields(*Shared->Get()), expected);
    EXPECT_EQ(Fields(FromFile()), expected);
}

TEST_F(OptionFormTest, OkWithStandaloneLeavesTheNetworkFields) {
    Start("Network", "COM1");
    ShowOptions([](QDialog& dialog) {
        Control<QRadioButton>(dialog, "RadioButton2").click();
        EXPECT_FALSE(Control<QGroupBox>(dialog, "GroupBox1").isEnabled());
        EXPECT_TRUE(Control<QGroupBox>(dialog, "GroupBox2").isEnabled());
        Control<QComboBox>(dialog, "SPortNameCmb").setCurrentIndex(4);
        TypeInto(dialog, "HotelIdEdit", "123");
        // The disabled network group takes no typing.
        QTest::keyClicks(&Control<QLineEdit>(dialog, "RemoteIPEdit"), "9");
        EXPECT_EQ(Text(dialog, "RemoteIPEdit"), "10.0.0.5");
        QTest::keyClick(&Control<QLineEdit>(dialog, "HotelIdEdit"), Qt::Key_Return);
    });
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, Restart);
    const auto expected = std::tuple(std::string("Standalone"), std::string("COM5"),
                                     std::string("desk"), std::string("host-secret"),
                                     std::string("10.0.0.5"), std::string("6001"),
                                     std::string("1010000000000001"), std::string("123"));
    EXPECT_EQ(Fields(*Shared->Get()), expected);
    EXPECT_EQ(Fields(FromFile()), expected);
}

TEST_F(OptionFormTest, LeavingWithoutOkChangesNothing) {
    const struct {
        const char* Name;
        std::function<void(QDialog&)> Leave;
    } cases[] = {
        {"Cancel", [](QDialog& dialog) { Click(dialog, "CancelBtn"); }},
        {"Esc", [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"close box", [](QDialog& dialog) { dialog.close(); }},
    };
    Start("Network", "COM1");
    const std::string fileBefore = ReadFileBytes(IniFile);
    const std::shared_ptr<const TOption> before = Shared->Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ShowOptions([&](QDialog& dialog) {
            TypeInto(dialog, "RemoteIPEdit", "10.9.9.9");
            Control<QComboBox>(dialog, "NPortNameCmb").setCurrentIndex(7);
            Control<QRadioButton>(dialog, "RadioButton2").click();
            TypeInto(dialog, "HotelIdEdit", "999");
            c.Leave(dialog);
        });
        EXPECT_EQ(Shared->Get(), before);
        EXPECT_EQ(ReadFileBytes(IniFile), fileBefore);
        EXPECT_TRUE(Messages.Shown.empty());
    }
}

TEST_F(OptionFormTest, OkThatCannotBeWrittenKeepsTheNewValuesInForce) {
    Start("Network", "COM1");
    ASSERT_EQ(::chmod(IniFile.c_str(), 0444), 0);
    const std::string fileBefore = ReadFileBytes(IniFile);
    ShowOptions([](QDialog& dialog) {
        TypeInto(dialog, "RemotePortEdit", "7002");
        Click(dialog, "OKBtn");
    });
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Caption, ApplicationTitle());
    EXPECT_EQ(Messages.Shown[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Messages.Shown[0].Text.contains(QString::fromStdString(IniFile)))
        << Messages.Shown[0].Text.toStdString();
    EXPECT_EQ(Shared->Get()->RemotePort, "7002");
    EXPECT_EQ(ReadFileBytes(IniFile), fileBefore);
}

}  // namespace
}  // namespace doorlock::testing
