#pragma once

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "DoorlockServiceUnit.h"
#include "InterfaceKindUnit.h"

class QAction;
class QPlainTextEdit;
class QSessionManager;
class QToolBar;

namespace doorlock {

// The operator's window: it names the interface, shows the message pane, offers the lock
// options, the lock test, the password change, the About box and exit, and runs the service's
// request listener from its creation to its destruction. Closing it, like the lock options and
// the password change, needs the administrator password.
class TMainForm : public QMainWindow, private TMessagePane {
    Q_OBJECT

public:
    // The service must have its driver made; it outlives the window.
    TMainForm(TInterfaceKind kind, TDoorlockService& service);
    // Stops the listener; a stop that times out is reported and destruction goes on.
    ~TMainForm() override;

    // Ends the run without asking for the administrator password: a service stop. Dialogs
    // that are open meanwhile are closed.
    void CloseForServiceStop();

    // The answer to the session's query before log-off or shut-down: false refuses it. Only the
    // administrator password lets it go; when the session does not let the program ask for it,
    // the log-off is refused, as a close without the password would be.
    bool QueryEndSession(bool mayInteract);

    QPlainTextEdit* InfoMemo() const { return InfoMemo_; }

    // The pane's line when the listener could not start.
    static constexpr const char* NotListeningLine = "门锁接口监听服务器没有启动，没有端口在监听。";

signals:
    // The window has agreed to close; the run ends.
    void Closed();
    // The session manager ends the log-on, after the log-off query agreed: the process ends at
    // once, without a close check and without this window's destruction.
    void SessionEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateMenu();
    void CreateToolBar();
    QAction* MakeAction(const char* name, const QString& caption, void (TMainForm::*handler)());

    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void CommitDataRequest(QSessionManager& manager);
    void SaveStateRequest(QSessionManager& manager);

    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();
    void TestActionExecute();

    // Runs a handler; an error that escapes it is shown and the window stays open.
    bool Guarded(const std::function<void()>& handler);
    void AppendLine(const std::string& line) override;
    void ReportError(const QString& text);

    TInterfaceKind Kind_;
    TDoorlockService& Service_;
    // The images of the actions: options, password change, About, exit.
    QList<QIcon> ImageList_;
    QToolBar* ToolBar_ = nullptr;
    QAction* OptionAction_ = nullptr;
    QAction* ChangePasswordAction_ = nullptr;
    QAction* AboutAction_ = nullptr;
    QAction* ExitAction_ = nullptr;
    QAction* TestAction_ = nullptr;
    QPlainTextEdit* InfoMemo_ = nullptr;
    bool ServiceStop_ = false;
};

}  // namespace doorlock
