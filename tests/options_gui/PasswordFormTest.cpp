#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <string>

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DialogTestSupport.h"
#include "MessageBoxesUnit.h"
#include "SysOptionUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

const QString Prompt = QStringLiteral("提示");
const QString WrongPassword = QStringLiteral("密码错误 ！");
const QString Mismatch = QStringLiteral("您两次输入的密码不一致，请重新输入！");
const QString Changed = QStringLiteral("管理员密码更改成功！");

// How a test ends the dialog after its attempts.
enum class TEnd { None, Cancel, Escape, CloseBox };

void End(QDialog& dialog, TEnd end) {
    switch (end) {
    case TEnd::None: break;
    case TEnd::Cancel: Click(dialog, "btnCancel"); break;
    case TEnd::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
    case TEnd::CloseBox: dialog.close(); break;
    }
}

class PasswordFormTest : public ::testing::Test {
protected:
    PasswordFormTest() : IniFile(Directory.File("Option.ini")), SysOption(IniFile) {
        // A password as files written before digests hold it.
        WriteFileBytes(IniFile, "[SysOption]\r\nPassword=Secret\r\n");
        SysOption.Load();
        SetApplicationTitle(QStringLiteral("VennoxNorva门锁接口"));
    }

    bool Check(const std::function<void(QDialog&)>& drive) {
        bool result = false;
        DriveModal([&] { result = CheckAdminPassword(nullptr, SysOption); }, drive);
        return result;
    }

    TTempDirectory Directory;
    std::string IniFile;
    TSysOption SysOption;
    TMessageRecorder Messages;
};

TEST_F(PasswordFormTest, PromptAnswersTheOperatorsAttempts) {
    struct Attempt {
        QString Text;
        bool Pasted;  // set at once, as a paste puts control characters in
        bool PressEnter;
    };
    const struct {
        const char* Name;
        std::vector<Attempt> Attempts;
        TEnd End;
        bool Expected;
        int WrongMessages;
    } cases[] = {
        {"right password", {{"Secret", false, false}}, TEnd::None, true, 0},
        {"blanks around it", {{"  Secret  ", false, false}}, TEnd::None, true, 0},
        {"control characters around it", {{"\t\x01Secret\r\n", true, false}}, TEnd::None, true, 0},
        {"Enter presses OK", {{"Secret", false, true}}, TEnd::None, true, 0},
        {"another letter case", {{"secret", false, false}}, TEnd::Cancel, false, 1},
        {"blank inside", {{"Sec ret", false, false}}, TEnd::Cancel, false, 1},
        {"wrong, then right",
         {{"wrong", false, false}, {"Secret", false, false}}, TEnd::None, true, 1},
        {"wrong twice, then Esc",
         {{"wrong", false, false}, {"", false, true}}, TEnd::Escape, false, 2},
        {"Cancel", {}, TEnd::Cancel, false, 0},
        {"Esc", {}, TEnd::Escape, false, 0},
        {"close box", {}, TEnd::CloseBox, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Shown.clear();
        const bool result = Check([&](QDialog& dialog) {
            auto& edtPswd = Control<QLineEdit>(dialog, "edtPswd");
            EXPECT_EQ(dialog.focusWidget(), &edtPswd);
            for (std::size_t i = 0; i < c.Attempts.size(); ++i) {
                const Attempt& attempt = c.Attempts[i];
                if (attempt.Pasted) {
                    edtPswd.setText(attempt.Text);
                } else {
                    TypeInto(dialog, "edtPswd", attempt.Text);
                }
                if (attempt.PressEnter) {
                    QTest::keyClick(&edtPswd, Qt::Key_Return);
                } else {
                    Click(dialog, "btnOK");
                }
                if (dialog.isVisible()) {
                    // Refused: the prompt waits for another try, the entry as typed.
                    EXPECT_EQ(dialog.focusWidget(), &edtPswd);
                    EXPECT_EQ(edtPswd.text(), attempt.Text);
                }
            }
            End(dialog, c.End);
        });
        EXPECT_EQ(result, c.Expected);
        ASSERT_EQ(Messages.Shown.size(), static_cast<std::size_t>(c.WrongMessages));
        for (const TShownMessage& message : Messages.Shown) {
            EXPECT_EQ(message.Caption, Prompt);
            EXPECT_EQ(message.Text, WrongPassword);
            EXPECT_EQ(message.Icon, QMessageBox::Critical);
        }
    }
}

TEST_F(PasswordFormTest, ChangeTakesTheNewPasswordTwice) {
    const struct {
        const char* Name;
        QString First;
        QString Confirm;
        std::optional<std::string> Stored;  // the password afterwards; none when refused
        QString Message;
        QMessageBox::Icon Icon;
    } cases[] = {
        {"same entries", "N3w-Pass", "N3w-Pass", "N3w-Pass", Changed, QMessageBox::Information},
        {"blanks at the ends only", "  N3w Pass", "N3w Pass   ", "N3w Pass", Changed,
         QMessageBox::Information},
        {"different entries", "N3w-Pass", "n3w-pass", std::nullopt, Mismatch,
         QMessageBox::Critical},
        {"blank inside one", "N3wPass", "N3w Pass", std::nullopt, Mismatch, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Shown.clear();
        TSysOption sysOption(IniFile);
        sysOption.Load();
        DriveModal([&] { ShowChangePassword(nullptr, sysOption); },
                   [&](QDialog& dialog) {
                       EXPECT_EQ(dialog.focusWidget(), &Control<QLineEdit>(dialog, "edtPswd"));
                       TypeInto(dialog, "edtPswd", c.First);
                       TypeInto(dialog, "edtConfirmPswd", c.Confirm);
                       Click(dialog, "btnOK");
                       EXPECT_EQ(dialog.isVisible(), !c.Stored.has_value());
                       if (dialog.isVisible()) {
                           EXPECT_EQ(Control<QLineEdit>(dialog, "edtPswd").text(), c.First);
                           EXPECT_EQ(Control<QLineEdit>(dialog, "edtConfirmPswd").text(),
                                     c.Confirm);
                           Click(dialog, "btnCancel");
                       }
                   });
        ASSERT_EQ(Messages.Shown.size(), 1u);
        EXPECT_EQ(Messages.Shown[0].Caption, Prompt);
        EXPECT_EQ(Messages.Shown[0].Text, c.Message);
        EXPECT_EQ(Messages.Shown[0].Icon, c.Icon);

        TSysOption reloaded(IniFile);
        reloaded.Load();
        const std::string expected = c.Stored.value_or("Secret");
        EXPECT_TRUE(sysOption.MatchesPassword(expected));
        EXPECT_TRUE(reloaded.MatchesPassword(expected));
        if (c.Stored) {
            EXPECT_FALSE(reloaded.MatchesPassword("Secret"));
            EXPECT_FALSE(reloaded.MatchesPassword(" " + expected));
            EXPECT_TRUE(reloaded.Password.starts_with("$argon2id$"));
            WriteFileBytes(IniFile, "[SysOption]\r\nPassword=Secret\r\n");
        }
    }
}

TEST_F(PasswordFormTest, EmptyNewPasswordIsThenAcceptedByThePrompt) {
    DriveModal([&] { ShowChangePassword(nullptr, SysOption); },
               [&](QDialog& dialog) {
                   TypeInto(dialog, "edtConfirmPswd", "   ");
                   Click(dialog, "btnOK");
               });
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, Changed);

    EXPECT_TRUE(Check([&](QDialog& dialog) { Click(dialog, "btnOK"); }));
    EXPECT_TRUE(Check([&](QDialog& dialog) {
        TypeInto(dialog, "edtPswd", " ");
        QTest::keyClick(&Control<QLineEdit>(dialog, "edtPswd"), Qt::Key_Return);
    }));
    EXPECT_FALSE(Check([&](QDialog& dialog) {
        TypeInto(dialog, "edtPswd", "Secret");
        Click(dialog, "btnOK");
        Click(dialog, "btnCancel");
    }));

    TSysOption reloaded(IniFile);
    reloaded.Load();
    EXPECT_TRUE(reloaded.MatchesPassword(""));
}

TEST_F(PasswordFormTest, ChangeThatCannotBeWrittenKeepsTheDialogOpen) {
    ASSERT_EQ(::chmod(IniFile.c_str(), 0444), 0);
    const std::string before = ReadFileBytes(IniFile);

    DriveModal([&] { ShowChangePassword(nullptr, SysOption); },
               [&](QDialog& dialog) {
                   TypeInto(dialog, "edtPswd", "N3w-Pass");
                   TypeInto(dialog, "edtConfirmPswd", "N3w-Pass");
                   Click(dialog, "btnOK");
                   EXPECT_TRUE(dialog.isVisible());
                   Click(dialog, "btnCancel");
               });

    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Caption, ApplicationTitle());
    EXPECT_EQ(Messages.Shown[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Messages.Shown[0].Text.contains(QString::fromStdString(IniFile)))
        << Messages.Shown[0].Text.toStdString();
    EXPECT_EQ(ReadFileBytes(IniFile), before);
    // The new password guards the running program; the old one returns at the next start.
    EXPECT_TRUE(SysOption.MatchesPassword("N3w-Pass"));
    TSysOption reloaded(IniFile);
    reloaded.Load();
    EXPECT_TRUE(reloaded.MatchesPassword("Secret"));
}

}  // namespace
}  // namespace doorlock::testing
