#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DialogTestSupport.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {
namespace {

struct TControl {
    const char* Name;
    const char* Kind;
    QString Text;   // the caption of a button, or the text of the label that names an entry
    bool Masked;
};

// The control's own caption, or for an entry or list the label whose buddy it is.
QString Caption(QDialog& dialog, QWidget& control) {
    if (auto* button = qobject_cast<QAbstractButton*>(&control)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(&control)) return label->text();
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() == &control) return label->text();
    }
    return {};
}

// The focus chain from the dialog round to itself, as names of the given controls.
std::vector<std::string> TabOrder(QDialog& dialog, const std::vector<std::string>& names) {
    std::vector<std::string> order;
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        const std::string name = w->objectName().toStdString();
        if (std::find(names.begin(), names.end(), name) != names.end()) order.push_back(name);
    }
    return order;
}

TEST(DialogLayoutTest, DialogsAreBuiltAsDesigned) {
    TTempDirectory directory;
    TSysOption sysOption(directory.File("Option.ini"));
    TSharedOption option(TOption(directory.File("Option.ini")));

    const struct {
        const char* Name;
        std::function<std::unique_ptr<QDialog>()> Make;
        QString Caption;
        QSize Size;
        QString FontFamily;
        int FontPixels;
        int ImageSize;  // of Image1; 0 for none
        const char* DefaultButton;
        const char* CancelButton;
        std::vector<TControl> Controls;
        std::vector<std::string> TabOrder;
    } cases[] = {
        {"password prompt",
         [&] { return std::make_unique<TCheckPasswordForm>(nullptr, sysOption); },
         QStringLiteral("请输入管理员密码"), {306, 140}, QStringLiteral("宋体"), 12, 32, "btnOK",
         "btnCancel",
         {{"Label1", "QLabel", QStringLiteral("密码："), false},
          {"edtPswd", "QLineEdit", QStringLiteral("密码："), true},
          {"btnOK", "QPushButton", QStringLiteral("确定"), false},
          {"btnCancel", "QPushButton", QStringLiteral("取消"), false}},
         {"edtPswd", "btnOK", "btnCancel"}},
        {"password change",
         [&] { return std::make_unique<TChangePasswordForm>(nullptr, sysOption); },
         QStringLiteral("更改管理员密码"), {346, 163}, QStringLiteral("宋体"), 12, 48, "btnOK",
         "btnCancel",
         {{"Label1", "QLabel", QStringLiteral("新密码："), false},
          {"Label2", "QLabel", QStringLiteral("新密码确认："), false},
          {"edtPswd", "QLineEdit", QStringLiteral("新密码："), true},
          {"edtConfirmPswd", "QLineEdit", QStringLiteral("新密码确认："), true},
          {"btnOK", "QPushButton", QStringLiteral("确定"), false},
          {"btnCancel", "QPushButton", QStringLiteral("取消"), false}},
         {"edtPswd", "edtConfirmPswd", "btnOK", "btnCancel"}},
        {"lock options",
         [&] { return std::make_unique<TOptionForm>(option); },
         QStringLiteral("DravikV11(M1V2)智能锁接口配置"), {406, 451},
         QStringLiteral("MS Sans Serif"), 11, 0, "OKBtn", "CancelBtn",
         {{"RadioButton1", "QRadioButton", QStringLiteral("网络版(network)设置"), false},
          {"GroupBox1", "QGroupBox", QString(), false},
          {"NPortNameCmb", "QComboBox", QStringLiteral("通讯端口："), false},
          {"RemoteIPEdit", "QLineEdit", QStringLiteral("门锁主机IP地址："), false},
          {"RemotePortEdit", "QLineEdit", QStringLiteral("门锁主机端口："), false},
          {"UserNameEdit", "QLineEdit", QStringLiteral("用户名："), false},
          {"PasswordEdit", "QLineEdit", QStringLiteral("密码："), true},
          {"ConnectPublicDoorEdit", "QLineEdit", QStringLiteral("公共通道："), false},
          {"RadioButton2", "QRadioButton", QStringLiteral("单机版(standalone)设置"), false},
          {"GroupBox2", "QGroupBox", QString(), false},
          {"SPortNameCmb", "QComboBox", QStringLiteral("通讯端口："), false},
          {"HotelIdEdit", "QLineEdit", QStringLiteral("酒店标识："), false},
          {"OKBtn", "QPushButton", QStringLiteral("确定"), false},
          {"CancelBtn", "QPushButton", QStringLiteral("取消"), false}},
         {"RadioButton1", "NPortNameCmb", "RemoteIPEdit", "RemotePortEdit", "UserNameEdit",
          "PasswordEdit", "ConnectPublicDoorEdit", "RadioButton2", "HotelIdEdit", "SPortNameCmb",
          "OKBtn", "CancelBtn"}},
    };
    TMessageRecorder messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<QDialog> dialog = c.Make();
        EXPECT_EQ(dialog->windowTitle(), c.Caption);
        EXPECT_EQ(dialog->size(), c.Size);
        EXPECT_EQ(dialog->minimumSize(), c.Size);
        EXPECT_EQ(dialog->maximumSize(), c.Size);
        EXPECT_EQ(dialog->font().family(), c.FontFamily);
        EXPECT_EQ(dialog->font().pixelSize(), c.FontPixels);

        for (const TControl& control : c.Controls) {
            SCOPED_TRACE(control.Name);
            auto* widget = dialog->findChild<QWidget*>(QString::fromLatin1(control.Name));
            ASSERT_NE(widget, nullptr);
            EXPECT_STREQ(widget->metaObject()->className(), control.Kind);
            EXPECT_EQ(Caption(*dialog, *widget), control.Text);
            if (auto* entry = qobject_cast<QLineEdit*>(widget)) {
                EXPECT_EQ(entry->echoMode() == QLineEdit::Password, control.Masked);
            }
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_FALSE(button->icon().isNull());
                EXPECT_EQ(button->isDefault(), std::string(control.Name) == c.DefaultButton);
            }
            if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
                EXPECT_EQ(radio->palette().color(radio->foregroundRole()), QColor(Qt::red));
            }
            if (auto* list = qobject_cast<QComboBox*>(widget)) {
                EXPECT_FALSE(list->isEditable());
                ASSERT_EQ(list->count(), 8);
                for (int i = 0; i < 8; ++i) EXPECT_EQ(list->itemText(i), QStringLiteral("COM%1").arg(i + 1));
            }
        }
        if (c.ImageSize > 0) {
            auto& image = Control<QLabel>(*dialog, "Image1");
            EXPECT_EQ(image.size(), QSize(c.ImageSize, c.ImageSize));
            EXPECT_FALSE(image.pixmap().isNull());
        }
        EXPECT_EQ(TabOrder(*dialog, c.TabOrder), c.TabOrder);

        // Esc acts as the cancel button.
        dialog->show();
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        dialog->show();
        Click(*dialog, c.CancelButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(messages.Shown.empty());
}

}  // namespace
}  // namespace doorlock::testing
