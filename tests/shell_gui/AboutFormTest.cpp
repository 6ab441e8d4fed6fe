#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "AboutFormUnit.h"
#include "ShellGuiFixture.h"

namespace doorlock::testing {
namespace {

TEST(AboutFormTest, ComponentsAndCaptions) {
    struct {
        TInterfaceKind kind;
        QString caption;
        QString title;
    } cases[] = {
        {TInterfaceKind::Doorlock, "关于 VennoxNorva门锁接口", "VennoxNorva门锁接口"},
        {TInterfaceKind::PoliceReport, "关于 VennoxNorva公安接口", "VennoxNorva公安接口"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        TAboutForm form(c.kind);
        EXPECT_EQ(form.windowTitle(), c.caption);
        EXPECT_EQ(form.findChild<QLabel*>("lblAppTitle")->text(), c.title);
        EXPECT_EQ(form.size(), QSize(413, 262));
        EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed";
        const auto* Image1 = form.findChild<QLabel*>("Image1");
        ASSERT_TRUE(Image1);
        EXPECT_EQ(Image1->geometry(), QRect(12, 12, 132, 238));
        EXPECT_FALSE(Image1->pixmap().isNull());
        EXPECT_EQ(form.findChild<QLabel*>("lblVersion")->text(), QStringLiteral("版本 1.0.0.0"));
        EXPECT_FALSE(form.findChild<QLabel*>("lblCopyright")->text().isEmpty());
        EXPECT_FALSE(form.findChild<QLabel*>("lblCompany")->text().isEmpty());
        const auto* mmo = form.findChild<QPlainTextEdit*>("mmo");
        ASSERT_TRUE(mmo);
        EXPECT_EQ(mmo->size(), QSize(245, 125));
        EXPECT_TRUE(mmo->toPlainText().isEmpty());
        EXPECT_FALSE(mmo->isEnabled());
        EXPECT_EQ(mmo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        auto* btnOK = form.findChild<QPushButton*>("btnOK");
        ASSERT_TRUE(btnOK);
        EXPECT_EQ(btnOK->text(), QStringLiteral("确定(&O)"));
        form.show();
        btnOK->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_FALSE(form.isVisible());
    }
}

}  // namespace
}  // namespace doorlock::testing
