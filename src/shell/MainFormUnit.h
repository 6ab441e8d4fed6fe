#pragma once

#include <QMainWindow>
#include <memory>

#include "DoorlockListenerUnit.h"

class QPlainTextEdit;

namespace doorlock {

enum class TInterfaceKind { Doorlock = 1, PoliceReport = 2, MemberCard = 3 };

// The operator's window: it names the interface, shows the message pane and runs the
// request listener from its creation to its destruction.
class TMainForm : public QMainWindow, private TMessagePane {
    Q_OBJECT

public:
    TMainForm(TInterfaceKind kind, TDoorlockServices services,
              std::shared_ptr<TCardIssueRules> rules);
    // Stops the listener; a stop that times out is reported and destruction goes on.
    ~TMainForm() override;

    // Ends the run without asking for the administrator password: a service stop.
    void CloseForServiceStop();

    QPlainTextEdit* InfoMemo() const { return InfoMemo_; }

signals:
    // The window has agreed to close; the run ends.
    void Closed();
    // The listener's stop left connection threads running (sent while being destroyed).
    void ConnectionsOutlivedStop();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void AppendLine(const std::string& line) override;
    void ReportError(const QString& text);

    TInterfaceKind Kind_;
    QPlainTextEdit* InfoMemo_;
    std::unique_ptr<TDoorlockListener> Listener_;
    bool ServiceStop_ = false;
};

// The interface's title: the window caption and the title of error boxes.
QString InterfaceTitle(TInterfaceKind kind);

}  // namespace doorlock
