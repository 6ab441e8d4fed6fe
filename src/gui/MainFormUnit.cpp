#include "MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <iostream>

#include "AboutFormUnit.h"
#include "BaseDoorlockUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DoorlockTestFormUnit.h"
#include "MessageBoxesUnit.h"
#include "ProgramIconUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

// Indexes into the window's image list.
enum TImageIndex { OptionImage = 0, ChangePasswordImage = 1, AboutImage = 2, ExitImage = 3 };

}  // namespace

QString InterfaceTitle(TInterfaceKind kind) {
    switch (kind) {
        case TInterfaceKind::Doorlock:
            return QStringLiteral("VennoxNorva门锁接口");
        case TInterfaceKind::PoliceReport:
            return QStringLiteral("VennoxNorva公安接口");
        case TInterfaceKind::MemberCard:
            return QStringLiteral("VennoxNorva会员卡接口");
    }
    return {};
}

TMainForm::TMainForm(TInterfaceKind kind, TDoorlockService& service)
    : Kind_(kind), Service_(service) {
    setObjectName("MainForm");
    setWindowIcon(ProgramIcon());
    resize(873, 500);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));

    CreateActions();
    CreateMenu();
    CreateToolBar();

    // The pane keeps its size when the window is resized.
    auto* centre = new QWidget(this);
    setCentralWidget(centre);
    InfoMemo_ = new QPlainTextEdit(centre);
    InfoMemo_->setObjectName("InfoMemo");
    InfoMemo_->setGeometry(0, 0, 857, 401);
    InfoMemo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusBar()->setObjectName("StatusBar");

#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &TMainForm::CommitDataRequest);
    connect(qGuiApp, &QGuiApplication::saveStateRequest, this, &TMainForm::SaveStateRequest);
#endif
    // The session manager ends the session by asking the application to quit.
    qApp->installEventFilter(this);

    FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

QAction* TMainForm::MakeAction(const char* name, const QString& caption,
                               void (TMainForm::*handler)()) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts({});
    connect(action, &QAction::triggered, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return action;
}

void TMainForm::CreateActions() {
    // The desktop's icon theme where there is one; the style's own pictures otherwise, so that
    // no button is blank on a bare machine.
    const auto image = [this](const char* themeName, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(QString::fromLatin1(themeName), style()->standardIcon(fallback));
    };
    ImageList_ = {image("preferences-system", QStyle::SP_FileDialogDetailedView),
                  image("dialog-password", QStyle::SP_DialogResetButton),
                  image("help-about", QStyle::SP_MessageBoxInformation),
                  image("application-exit", QStyle::SP_DialogCloseButton)};

    OptionAction_ =
        MakeAction("OptionAction", QStringLiteral("选项(&O)..."), &TMainForm::OptionActionExecute);
    OptionAction_->setIcon(ImageList_[OptionImage]);
    ChangePasswordAction_ = MakeAction("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"),
                                       &TMainForm::ChangePasswordActionExecute);
    ChangePasswordAction_->setIcon(ImageList_[ChangePasswordImage]);
    AboutAction_ =
        MakeAction("AboutAction", QStringLiteral("关于(&A)..."), &TMainForm::AboutActionExecute);
    AboutAction_->setIcon(ImageList_[AboutImage]);
    ExitAction_ =
        MakeAction("ExitAction", QStringLiteral("退出(&X)"), &TMainForm::ExitActionExecute);
    ExitAction_->setIcon(ImageList_[ExitImage]);
    TestAction_ =
        MakeAction("TestAction", QStringLiteral("测试(&T)"), &TMainForm::TestActionExecute);
}

void TMainForm::CreateMenu() {
    QMenuBar* MainMenu = menuBar();
    MainMenu->setObjectName("MainMenu");
    MainMenu->setContextMenuPolicy(Qt::PreventContextMenu);
    QMenu* fileMenu = MainMenu->addMenu(QStringLiteral("文件(&F)"));
    fileMenu->setObjectName("FileMenu");
    fileMenu->addAction(ExitAction_);
    QMenu* toolsMenu = MainMenu->addMenu(QStringLiteral("工具(&T)"));
    toolsMenu->setObjectName("ToolsMenu");
    toolsMenu->addAction(OptionAction_);
    toolsMenu->addAction(TestAction_);
    toolsMenu->addSeparator();
    toolsMenu->addAction(ChangePasswordAction_);
    QMenu* helpMenu = MainMenu->addMenu(QStringLiteral("帮助(&H)"));
    helpMenu->setObjectName("HelpMenu");
    helpMenu->addAction(AboutAction_);
}

void TMainForm::CreateToolBar() {
    ToolBar_ = new QToolBar(this);
    ToolBar_->setObjectName("ToolBar");
    ToolBar_->setMovable(false);
    ToolBar_->setFloatable(false);
    ToolBar_->setFixedHeight(25);
    ToolBar_->setIconSize(QSize(16, 16));
    ToolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The toolbar cannot be hidden from a context menu.
    ToolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, ToolBar_);
    const auto addButton = [this](QAction* action, const char* name) {
        ToolBar_->addAction(action);
        auto* button = qobject_cast<QToolButton*>(ToolBar_->widgetForAction(action));
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
    };
    addButton(OptionAction_, "OptionButton");
    addButton(ChangePasswordAction_, "ChangePasswordButton");
    ToolBar_->addSeparator();
    addButton(AboutAction_, "HelpButton");
    ToolBar_->addSeparator();
    addButton(ExitAction_, "ExitButton");
}

void TMainForm::FormCreate() {
    const QString title = InterfaceTitle(Kind_);
    SetApplicationTitle(title);
    // The caption alone: an application display name would be appended to every window's
    // title by the window system.
    setWindowTitle(title);
    try {
        Service_.StartListener(*this);
    } catch (const std::exception& error) {
        // Said in the day's log too, as the service says it, for whoever reads it later.
        Service_.LogStartFailure(error);
        ReportError(QString::fromStdString(error.what()));
        // The window runs on without a listener, and its pane must not leave the operator
        // thinking that requests are served.
        AppendLine(NotListeningLine);
    }
}

void TMainForm::FormDestroy() {
    try {
        Service_.StopListener();
    } catch (const EListenerError& error) {
        ReportError(QString::fromStdString(error.what()));
    }
}

// The listener's errors also go to standard error, so that a run without anybody at the screen
// shows why nothing listens. A service stop shows no box: nobody is there to close it.
void TMainForm::ReportError(const QString& text) {
    std::cerr << text.toStdString() << std::endl;
    if (!ServiceStop_) ShowErrorBox(this, text);
}

void TMainForm::AppendLine(const std::string& line) {
    InfoMemo_->appendPlainText(QString::fromStdString(line));
}

bool TMainForm::Guarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ShowErrorBox(this, QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox(this, QStringLiteral("未知错误"));
    }
    return false;
}

void TMainForm::OptionActionExecute() {
    if (!CheckAdminPassword(this, *Service_.SysOption())) return;
    const TDoorlockServices& services = Service_.Services();
    if (Kind_ == TInterfaceKind::Doorlock && services.Doorlock) services.Doorlock->ShowOptions();
}

void TMainForm::ChangePasswordActionExecute() {
    TSysOption& SysOption = *Service_.SysOption();
    if (CheckAdminPassword(this, SysOption)) ShowChangePassword(this, SysOption);
}

void TMainForm::AboutActionExecute() { ShowAbout(Kind_); }

void TMainForm::ExitActionExecute() { close(); }

void TMainForm::TestActionExecute() {
    if (Kind_ == TInterfaceKind::Doorlock && Service_.Services().Doorlock)
        ShowDoorlockTest(Service_.Services(), Service_.Rules());
}

bool TMainForm::FormCloseQuery() { return CheckAdminPassword(this, *Service_.SysOption()); }

bool TMainForm::QueryEndSession(bool mayInteract) {
    if (ServiceStop_) return true;
    if (!mayInteract) return false;
    bool agreed = false;
    Guarded([this, &agreed] { agreed = FormCloseQuery(); });
    return agreed;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != qApp || event->type() != QEvent::Quit) return QMainWindow::eventFilter(watched, event);
    // The log-on ends: no close check, no prompt; the run ends at once.
    emit SessionEnded();
    return true;
}

#if QT_CONFIG(sessionmanager)
// A program that holds a port must not come back with the next log-in: it would meet its own
// port taken by nobody and start with nothing listening, or with two copies at once.
void TMainForm::SaveStateRequest(QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
}

void TMainForm::CommitDataRequest(QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
    if (QueryEndSession(manager.allowsInteraction())) {
        // Done with the operator: the other programs may ask theirs now.
        manager.release();
        return;
    }
    // The interaction stays open: its end, once this answer is given, is what calls the
    // log-off off. Ending it here would tell the session manager to go on with the log-off,
    // and the refusal would need a second interaction of its own.
    manager.cancel();
}
#else
void TMainForm::SaveStateRequest(QSessionManager&) {}
void TMainForm::CommitDataRequest(QSessionManager&) {}
#endif

void TMainForm::CloseForServiceStop() {
    ServiceStop_ = true;
    QApplication::closeAllWindows();
    // Closed already unless it is in the middle of closing, where the close check that is
    // under way lets it go.
    if (isVisible()) close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool agreed = ServiceStop_;
    if (!agreed) Guarded([this, &agreed] { agreed = FormCloseQuery(); });
    // A service stop that came while the password prompt was open ends the run all the same.
    if (!agreed && !ServiceStop_) {
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

}  // namespace doorlock
