/*
 * Drives the main window on the GUI thread against a real service, TCP port and simulated encoder,
 * and checks both what the operator sees and whether requests are still served. A test calls Start
 * first, because the form is built on the service it makes. The form starts the listener, and
 * destroying the form stops it. Triggering an action blocks while a modal dialog is open, so the
 * answers are scripted in TModalAnswers beforehand. Error boxes are collected in Messages, and
 * ClosedCount counts the closes the form agreed to.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <QTest>
#include <optional>
#include <thread>

#include "CardEncoderLibraryUnit.h"
#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "MainFormUnit.h"
#include "ShellGuiFixture.h"
#include "TextCodecUnit.h"

namespace doorlock::testing {
namespace {

const QString StartedLine = QStringLiteral("门锁接口监听服务器已经启动...");
const QString PromptCaption = QStringLiteral("请输入管理员密码");

// What a menu or toolbar holds: each action's object name, "-" for a separator.
std::vector<QString> Entries(const QList<QAction*>& actions) {
    std::vector<QString> entries;
    for (const QAction* action : actions)
        entries.push_back(action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return entries;
}

class MainFormTest : public ShellGuiFixture {
protected:
    // The main window as the program runs it, shown, counting how often it agreed to close.
    std::unique_ptr<TMainForm> MakeMainForm() {
        auto form =
            std::make_unique<TMainForm>(TInterfaceKind::Doorlock, *Service);
        // The connection ends with the form, and the form is a local of the test body, so the
        // captured fixture outlives it.
        QObject::connect(form.get(), &TMainForm::Closed, [this] { ++ClosedCount; });
        form->show();
        return form;
    }

    static QAction* Action(const TMainForm& form, const char* name) {
        auto* action = form.findChild<QAction*>(name);
        EXPECT_TRUE(action) << name;
        return action;
    }

    // True when a request sent now over TCP gets its response.
    bool RequestAnswered() const {
        // A reply that does not parse gives false. An exchange that breaks off can throw instead,
        // which fails the calling test too.
        return ParseResponse(ExchangeRequest("127.0.0.1", Port, BuildReadCardRequest()))
            .has_value();
    }

    // Adds up over every form a test makes, so tests that loop over cases set it back to 0 for
    // each one.
    int ClosedCount = 0;
};

TEST_F(MainFormTest, ComponentsCaptionsAndActions) {
    Start(Standalone);
    auto form = MakeMainForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VennoxNorva门锁接口"));
    EXPECT_EQ(ApplicationTitle(), form->windowTitle()) << "error boxes carry the title";
    EXPECT_EQ(form->size(), QSize(873, 500));
    EXPECT_NE(form->minimumSize(), form->maximumSize()) << "resizable";
    EXPECT_FALSE(form->windowIcon().isNull());

    auto* toolBar = form->findChild<QToolBar*>("ToolBar");
    ASSERT_TRUE(toolBar);
    EXPECT_EQ(toolBar->height(), 25);
    EXPECT_EQ(Entries(toolBar->actions()),
              (std::vector<QString>{"OptionAction", "ChangePasswordAction", "-", "AboutAction", "-",
                                    "ExitAction"}));
    struct {
        const char* button;
        const char* action;
    } buttons[] = {{"OptionButton", "OptionAction"},
                   {"ChangePasswordButton", "ChangePasswordAction"},
                   {"HelpButton", "AboutAction"},
                   {"ExitButton", "ExitAction"}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        auto* button = toolBar->findChild<QToolButton*>(b.button);
        ASSERT_TRUE(button);
        // The button has to carry the very QAction found under that name. The other tests can then
        // trigger the action alone and still cover what a click on the button does.
        EXPECT_EQ(button->defaultAction(), Action(*form, b.action));
        EXPECT_TRUE(button->autoRaise()) << "flat";
    }

    auto* MainMenu = form->findChild<QMenuBar*>("MainMenu");
    ASSERT_TRUE(MainMenu);
    struct {
        QString title;
        std::vector<QString> entries;
    } menus[] = {
        {"文件(&F)", {"ExitAction"}},
        {"工具(&T)", {"OptionAction", "TestAction", "-", "ChangePasswordAction"}},
        {"帮助(&H)", {"AboutAction"}},
    };
    const QList<QAction*> menuActions = MainMenu->actions();
    // Asserted before the loop, which indexes the form's menus by the position of the expected
    // ones and would run past the end if one were absent.
    ASSERT_EQ(menuActions.size(), std::size(menus));
    for (std::size_t i = 0; i < std::size(menus); ++i) {
        SCOPED_TRACE(menus[i].title.toStdString());
        EXPECT_EQ(menuActions[static_cast<qsizetype>(i)]->text(), menus[i].title);
        ASSERT_TRUE(menuActions[static_cast<qsizetype>(i)]->menu());
        EXPECT_EQ(Entries(menuActions[static_cast<qsizetype>(i)]->menu()->actions()),
                  menus[i].entries);
    }

    struct {
        const char* name;
        QString caption;
        bool image;
    } actions[] = {
        {"OptionAction", "选项(&O)...", true}, {"ChangePasswordAction", "更改管理员密码(&C)", true},
        {"AboutAction", "关于(&A)...", true},  {"ExitAction", "退出(&X)", true},
        {"TestAction", "测试(&T)", false},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.name);
        const QAction* action = Action(*form, a.name);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->text(), a.caption);
        EXPECT_EQ(!action->icon().isNull(), a.image);
        EXPECT_TRUE(action->shortcuts().isEmpty()) << "only the menu's underlined letters";
    }

    auto* InfoMemo = form->findChild<QPlainTextEdit*>("InfoMemo");
    ASSERT_TRUE(InfoMemo);
    EXPECT_EQ(InfoMemo->size(), QSize(857, 401));
    // QRect::bottom() is top + height - 1, so the 1 is added to reach the first free row. A
    // toolbar of height 25 at y 21 has its bottom at 45, and the pane must start at 46.
    EXPECT_EQ(InfoMemo->mapTo(form.get(), QPoint(0, 0)).y(), toolBar->geometry().bottom() + 1)
        << "right under the toolbar";
    EXPECT_FALSE(InfoMemo->isReadOnly());
    EXPECT_EQ(InfoMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(InfoMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    form->resize(1000, 700);
    EXPECT_EQ(InfoMemo->size(), QSize(857, 401)) << "the pane does not follow the window";
    EXPECT_EQ(InfoMemo->toPlainText(), StartedLine);
    EXPECT_TRUE(form->findChild<QStatusBar*>("StatusBar"));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, ClosingNeedsTheAdministratorPassword) {
    Start(Standalone);
    struct {
        const char* name;
        // The close box is reached through the native window, as a click in the title bar is, and
        // Exit through its action. Both ways must meet the same single prompt.
        bool closeBox;
        TModalAnswers::TAnswer answer;
        bool closes;
    } cases[] = {
        {"Exit, prompt cancelled", false, CancelPrompt(), false},
        {"Exit, wrong password", false,
         [](QDialog& prompt) {
             // Differs from the fixture's password only in case. The reject that follows ends the
             // prompt, so this one scripted answer is enough for the whole case.
             TypePassword("SECRET")(prompt);
             prompt.reject();
         },
         false},
        {"close box, prompt cancelled", true, CancelPrompt(), false},
        {"Exit, right password", false, TypePassword(Password), true},
        {"close box, right password", true, TypePassword(Password), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClosedCount = 0;
        Messages.clear();
        // Each case gets a form of its own, since some cases close theirs. The form of the
        // previous case is destroyed at the end of its pass, which frees the port for this one's
        // listener.
        auto form = MakeMainForm();
        // Must exist before the close is asked for: the prompt runs its own event loop inside that
        // call, and only this object's timer can answer it there.
        TModalAnswers answers({c.answer});
        if (c.closeBox)
            form->windowHandle()->close();
        else
            Action(*form, "ExitAction")->trigger();
        // Exactly one caption also proves that neither a refused nor an agreed close asks a second
        // time.
        EXPECT_EQ(answers.Captions, std::vector<QString>{PromptCaption});
        EXPECT_EQ(ClosedCount, c.closes ? 1 : 0);
        EXPECT_EQ(form->isVisible(), !c.closes);
        if (!c.closes) {
            EXPECT_TRUE(RequestAnswered()) << "requests go on being served";
        }
    }
}

TEST_F(MainFormTest, ActionsAndTheirGuards) {
    Start(Standalone);
    auto form = MakeMainForm();
    const QString options = QStringLiteral("DravikV11(M1V2)智能锁接口配置");
    // The captions may outnumber the answers, because a dialog without a scripted answer is noted
    // and cancelled. With OptionAction and the right password, the one answer goes to the prompt,
    // and the options dialog that follows is cancelled, which gives two captions. TestAction and
    // AboutAction have no prompt in their lists, so they must open their dialogs directly.
    struct {
        const char* action;
        std::vector<TModalAnswers::TAnswer> answers;
        std::vector<QString> captions;
    } cases[] = {
        {"OptionAction", {CancelPrompt()}, {PromptCaption}},
        {"OptionAction", {TypePassword(Password)}, {PromptCaption, options}},
        {"ChangePasswordAction", {CancelPrompt()}, {PromptCaption}},
        {"ChangePasswordAction", {TypePassword(Password)}, {PromptCaption, "更改管理员密码"}},
        {"TestAction", {}, {"测试"}},
        {"AboutAction", {}, {"关于 VennoxNorva门锁接口"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        TModalAnswers answers(c.answers);
        Action(*form, c.action)->trigger();
        EXPECT_EQ(answers.Captions, c.captions);
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ClosedCount, 0);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, RequestsAreAnsweredWhileTheAboutBoxIsOpen) {
    Start(Standalone);
    auto form = MakeMainForm();
    std::optional<bool> answered;
    TModalAnswers answers({[&](QDialog& about) {
        answered = RequestAnswered();
        about.accept();
    }});
    Action(*form, "AboutAction")->trigger();
    // The optional stays empty if the box never opens, so that fails here just as an unanswered
    // request does. The request is sent from inside the box's event loop, before the box is
    // accepted.
    EXPECT_EQ(answered, true);
}

// The box keeps the listener's own text; the pane never claims a listener there is not.
TEST_F(MainFormTest, ThePortTakenIsReportedAndThePaneSaysThatNothingListens) {
    Start(Standalone);
    auto serving = MakeMainForm();
    // Makes sure that the one message counted below comes from the second copy.
    EXPECT_TRUE(Messages.empty());
    // A second copy of the program: a service of its own on the same port.
    TDoorlockService secondService(Dir.Prefix(), Clock);
    // The second service reads the same directory and so the same Option.ini, which is how it
    // comes to the port the first form already holds.
    secondService.OpenDoorlock(nullptr);
    auto second = std::make_unique<TMainForm>(TInterfaceKind::Doorlock, secondService);
    second->show();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text,
              QStringLiteral("Could not bind socket. Address and port are already in use."));
    EXPECT_EQ(Messages[0].Caption, QStringLiteral("VennoxNorva门锁接口"));
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(second->InfoMemo()->toPlainText(), QString::fromUtf8(TMainForm::NotListeningLine));
    const std::string log =
        AnsiToUtf8(ReadFileBytes(secondService.Services().LogFile->FileName()));
    EXPECT_NE(log.find("门锁接口服务未能启动：端口 " + std::to_string(Port) + " 无法监听"),
              std::string::npos)
        << "the day's log says why as the service does: " << log;
    EXPECT_EQ(serving->InfoMemo()->toPlainText(), StartedLine);
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(RequestAnswered()) << "the first copy still serves";
}

TEST_F(MainFormTest, ACardEncoderLibraryThatCannotBeLoadedIsShownAndNothingIsServed) {
    // Prepares the directory and the port only. No form is made on the fixture's own service, so
    // nothing listens for it, and the connection attempt at the end of the test can rely on that.
    Start(Standalone);
    TDoorlockService service(Dir.Prefix(), Clock);
    const std::string library = Dir.File(CardEncoderLibraryFileName());
    // The failure outlives this exception: the form built on the same service afterwards has to
    // show its text and must not start listening.
    EXPECT_THROW(service.OpenDoorlock(nullptr, library), ECardEncoderLibrary);
    auto form = std::make_unique<TMainForm>(TInterfaceKind::Doorlock, service);
    form->show();
    const QString said = QString::fromStdString("门锁发卡器库无法加载：" + library +
                                                ": the file does not exist");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, said);
    EXPECT_EQ(Messages[0].Caption, QStringLiteral("VennoxNorva门锁接口"));
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(form->InfoMemo()->toPlainText(), QString::fromUtf8(TMainForm::NotListeningLine));
    EXPECT_THROW(TClientSocket("127.0.0.1", Port), EClientError) << "nothing listens on the port";
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainFormTest, AnErrorEscapingAnActionIsShownAndTheWindowStays) {
    // Stands in for the options dialog and throws once the password has been accepted. Exceptions
    // must not travel through Qt's signal dispatch, so the form has to catch this one within the
    // action and turn it into an error box.
    class TBrokenOptionsDialog : public TOptionsDialogHost {
        void ShowOptionsDialog() override { throw std::runtime_error("选项对话框无法打开"); }
    };
    Start(Standalone, std::make_unique<TBrokenOptionsDialog>());
    auto form = MakeMainForm();
    TModalAnswers answers({TypePassword(Password)});
    Action(*form, "OptionAction")->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("选项对话框无法打开"));
    EXPECT_EQ(Messages[0].Caption, QStringLiteral("VennoxNorva门锁接口"));
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ClosedCount, 0);
    EXPECT_TRUE(RequestAnswered());
}

TEST_F(MainFormTest, AServiceStopClosesWithoutAPromptAlsoUnderADialog) {
    Start(Standalone);
    for (const char* opened : {"AboutAction", "TestAction", "ExitAction"}) {
        SCOPED_TRACE(opened);
        ClosedCount = 0;
        auto form = MakeMainForm();
        // The stop arrives while the dialog's own event loop is running, so the form has to end
        // that dialog as well as itself. For ExitAction the open dialog is the password prompt,
        // and its being dismissed must neither keep the window open nor count as a second close.
        TModalAnswers answers({[&form](QDialog&) { form->CloseForServiceStop(); }});
        Action(*form, opened)->trigger();
        EXPECT_EQ(answers.Captions.size(), 1u) << "no prompt after the stop";
        EXPECT_EQ(ClosedCount, 1);
        EXPECT_FALSE(form->isVisible());
        // A dialog left open here would block the input of the form made for the next case.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(MainFormTest, TheLogOffQueryNeedsThePassword) {
    Start(Standalone);
    auto form = MakeMainForm();
    // When no interaction is allowed, nobody can give the password, so the query must refuse
    // without opening a prompt. One form serves all the cases because a query leaves it open
    // whatever the answer.
    struct {
        const char* name;
        bool mayInteract;
        std::vector<TModalAnswers::TAnswer> answers;
        bool agreed;
        std::size_t prompts;
    } cases[] = {
        {"prompt cancelled", true, {CancelPrompt()}, false, 1},
        {"right password", true, {TypePassword(Password)}, true, 1},
        {"no interaction allowed", false, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TModalAnswers answers(c.answers);
        EXPECT_EQ(form->QueryEndSession(c.mayInteract), c.agreed);
        EXPECT_EQ(answers.Captions.size(), c.prompts);
    }
    EXPECT_EQ(ClosedCount, 0) << "the query itself closes nothing";
    EXPECT_TRUE(RequestAnswered());
}

TEST_F(MainFormTest, TheEndOfTheSessionEndsTheRunWithoutAPrompt) {
    Start(Standalone);
    auto form = MakeMainForm();
    int sessionEnded = 0;
    QObject::connect(form.get(), &TMainForm::SessionEnded, [&sessionEnded] { ++sessionEnded; });
    // Has no answers on purpose: a prompt that did open would be cancelled and leave its caption,
    // so the test would fail instead of hanging.
    TModalAnswers answers;
    // The session manager's end of the log-on reaches the application as a request to quit.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event before it returns, so the counter can be checked straight away
    // without running an event loop.
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_EQ(sessionEnded, 1);
    EXPECT_TRUE(answers.Captions.empty()) << "no second password prompt";
    EXPECT_EQ(ClosedCount, 0) << "no close check";
    EXPECT_TRUE(RequestAnswered()) << "the listener is left as it is";
}

TEST_F(MainFormTest, TheStoppedLineFollowsAnOrderlyStopOnly) {
    struct {
        const char* name;
        // A request whose encoder call outlasts the listener's stop wait is under way.
        bool requestOutlastsStop;
        QString lastLine;
        std::vector<QString> errors;
    } cases[] = {
        {"stop timeout", true, StartedLine, {"Terminate Thread Timeout"}},
        {"orderly stop", false, "接口监听服务器已经停止。", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the service anew for each case, so the orderly stop does not start from a listener
        // that has already timed out.
        Start(Standalone);
        Messages.clear();
        auto form = MakeMainForm();
        QString paneText = form->InfoMemo()->toPlainText();
        // The pane is destroyed together with the form, so its text is copied at every change. The
        // copy still holds the last line written during the form's destruction.
        QObject::connect(form->InfoMemo(), &QPlainTextEdit::textChanged,
                         [&paneText, pane = form->InfoMemo()] { paneText = pane->toPlainText(); });
        std::thread client;
        if (c.requestOutlastsStop) {
            // The delay of 9000 ms keeps the handler in the encoder for longer than the stop
            // waits, which forces the timeout.
            WriteFileBytes(Dir.File("EncoderSim.state"), "DelayMs = 9000\n");
            client = std::thread([port = Port] {
                try {
                    (void)ExchangeRequest("127.0.0.1", port, BuildReadCardRequest());
                } catch (const std::exception&) {
                    // The stop closes the connection: no response comes.
                }
            });
            // The handler logs the request before it reaches the encoder.
            ASSERT_TRUE(QTest::qWaitFor([this] { return !ReadFileBytes(Log->FileName()).empty(); },
                                        30000));
        }
        // Destroying the form stops the listener. If the handler does not end in time, the pane
        // keeps the started line and an error is reported; otherwise the stopped line is added and
        // no error appears.
        form.reset();
        EXPECT_EQ(paneText.split('\n').last(), c.lastLine);
        std::vector<QString> errors;
        for (const TShownMessage& message : Messages) errors.push_back(message.Text);
        EXPECT_EQ(errors, c.errors);
        // The client thread has to be joined before it goes out of scope, since destroying a
        // joinable std::thread terminates the program. It is joined only after the stop, which is
        // what releases it from its exchange.
        if (client.joinable()) client.join();
        // The handler still at the encoder ends before the next case's objects replace its own.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !EncoderJournal().empty(); }, 30000) ||
                    !c.requestOutlastsStop);
    }
}

}  // namespace
}  // namespace doorlock::testing
