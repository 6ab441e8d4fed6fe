// The windows as the window system shows them, on a real X server or on Windows: the titles it
// holds, the fonts Qt picks for the texts, the password masks, Qt's own texts in Chinese. With
// DOORLOCK_SCREENSHOT_DIR set, each window is also captured into a PNG there.

#include <QAction>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <memory>

#include "MainFormUnit.h"
#include "ShellGuiFixture.h"
#include "NativeWindowView.h"

namespace doorlock::testing {
namespace {

struct TShownText {
    QString Text;
    QFont Font;
    QString Where;
};

// Every text a window draws with its own font: labels, buttons, entries, group titles, menus.
std::vector<TShownText> ShownTexts(QWidget& window) {
    std::vector<TShownText> texts;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        const QString where = widget->objectName() + " (" + widget->metaObject()->className() + ")";
        const auto add = [&](const QString& text) {
            if (!text.isEmpty()) texts.push_back({text, widget->font(), where});
        };
        if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
        if (auto* entry = qobject_cast<QLineEdit*>(widget)) add(entry->displayText());
        if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
        if (qobject_cast<QMenuBar*>(widget) || qobject_cast<QMenu*>(widget)) {
            for (const QAction* action : widget->actions()) add(action->text());
        }
    }
    return texts;
}

// How many glyphs of the text come out as the font's empty box (glyph 0) in the fonts that
// Qt actually picks for it, fallbacks included; the picked families are named in families.
int MissingGlyphs(const TShownText& shown, QStringList& families) {
    QString text = shown.Text;
    text.remove(QLatin1Char('&'));  // mnemonic markers are not drawn
    QTextLayout layout(text, shown.Font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families << run.rawFont().familyName();
        for (const quint32 glyph : run.glyphIndexes()) missing += glyph == 0 ? 1 : 0;
    }
    return missing;
}

// Writes the window, as the screen shows it, into DOORLOCK_SCREENSHOT_DIR/name.png.
void Capture(QWidget& window, const char* name) {
    const QString directory = qEnvironmentVariable("DOORLOCK_SCREENSHOT_DIR");
    if (directory.isEmpty()) return;
    window.repaint();
    // Lets the window's last drawing reach the screen before it is read back.
    QTest::qWait(300);
    EXPECT_EQ(CaptureNativeWindow(window, directory + "/" + QString::fromLatin1(name) + ".png"),
              QString());
}

class WindowSystemTest : public ShellGuiFixture {
protected:
    // Checks a window that is on the screen as the operator sees it.
    void Inspect(QWidget& window, const QString& caption, const char* picture) {
        SCOPED_TRACE(caption.toStdString());
        Seen.push_back(caption);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(NativeCaption(window), caption)
            << "exactly the caption, nothing appended";

        for (auto* entry : window.findChildren<QLineEdit*>()) {
            if (entry->echoMode() != QLineEdit::Password) continue;
            const QString typed = entry->text();
            entry->setText(QStringLiteral("abc"));
            EXPECT_EQ(entry->displayText(), QStringLiteral("***")) << entry->objectName().toStdString();
            entry->setText(typed);
        }
        for (const TShownText& shown : ShownTexts(window)) {
            QStringList families;
            EXPECT_EQ(MissingGlyphs(shown, families), 0)
                << shown.Where.toStdString() << " \"" << shown.Text.toStdString() << "\" in "
                << families.join(", ").toStdString();
        }
        Capture(window, picture);
    }

    std::vector<QString> Seen;
};

TEST_F(WindowSystemTest, EveryWindowAsTheOperatorSeesIt) {
    Start(Standalone);
    SetMessageObserver(nullptr);  // the real message boxes
    TMainForm form(TInterfaceKind::Doorlock, *Service);
    form.show();
    Inspect(form, QStringLiteral("VennoxNorva门锁接口"), "main-window");

    const auto inspectAndClose = [this](const char* caption, const char* picture) {
        return [=, this](QDialog& dialog) {
            Inspect(dialog, QString::fromUtf8(caption), picture);
            dialog.reject();
        };
    };
    {
        TModalAnswers answers({inspectAndClose("关于 VennoxNorva门锁接口", "about")});
        form.findChild<QAction*>("AboutAction")->trigger();
    }
    {
        TModalAnswers answers({
            [this](QDialog& prompt) {
                prompt.findChild<QLineEdit*>("edtPswd")->setText(QStringLiteral("wrong"));
                Inspect(prompt, QStringLiteral("请输入管理员密码"), "password-prompt");
                // Pressed from the prompt's own loop, where the error box then waits.
                QMetaObject::invokeMethod(prompt.findChild<QPushButton*>("btnOK"),
                                          &QPushButton::click, Qt::QueuedConnection);
            },
            [this](QDialog& box) {
                Inspect(box, QStringLiteral("提示"), "wrong-password");
                const auto buttons = box.findChildren<QPushButton*>();
                ASSERT_EQ(buttons.size(), 1);
                EXPECT_EQ(buttons[0]->text(), QStringLiteral("确定")) << "Qt's own text in Chinese";
                box.accept();
            },
            TypePassword(Password),
            inspectAndClose("DravikV11(M1V2)智能锁接口配置", "lock-options"),
        });
        form.findChild<QAction*>("OptionAction")->trigger();
    }
    {
        TModalAnswers answers(
            {TypePassword(Password), inspectAndClose("更改管理员密码", "change-password")});
        form.findChild<QAction*>("ChangePasswordAction")->trigger();
    }
    {
        TModalAnswers answers({inspectAndClose("测试", "lock-test")});
        form.findChild<QAction*>("TestAction")->trigger();
    }
    EXPECT_EQ(Seen, (std::vector<QString>{"VennoxNorva门锁接口", "关于 VennoxNorva门锁接口",
                                          "请输入管理员密码", "提示", "DravikV11(M1V2)智能锁接口配置",
                                          "更改管理员密码", "测试"}));
}

TEST(QtTextsTest, StandardButtonsReadChinese) {
    struct {
        QMessageBox::StandardButton button;
        QString text;
    } cases[] = {{QMessageBox::Ok, "确定"},
                 {QMessageBox::Cancel, "取消"},
                 {QMessageBox::Yes, "是"},
                 {QMessageBox::No, "否"}};
    QMessageBox box;
    for (const auto& c : cases) box.addButton(c.button);
    for (const auto& c : cases) {
        QString text = box.button(c.button)->text();
        // The mnemonic, where the translation has one, is not part of the word.
        text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace doorlock::testing
