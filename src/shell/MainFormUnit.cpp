#include "MainFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <iostream>

#include "MessageBoxesUnit.h"

namespace doorlock {

QString InterfaceTitle(TInterfaceKind kind) {
    switch (kind) {
        case TInterfaceKind::Doorlock: return QStringLiteral("VennoxNorva门锁接口");
        case TInterfaceKind::PoliceReport: return QStringLiteral("VennoxNorva公安接口");
        case TInterfaceKind::MemberCard: return QStringLiteral("VennoxNorva会员卡接口");
    }
    return {};
}

TMainForm::TMainForm(TInterfaceKind kind, TDoorlockServices services,
                     std::shared_ptr<TCardIssueRules> rules)
    : Kind_(kind),
      InfoMemo_(new QPlainTextEdit(this)),
      Listener_(std::make_unique<TDoorlockListener>(std::move(services), std::move(rules),
                                                     static_cast<TMessagePane&>(*this))) {
    setObjectName("MainForm");
    resize(873, 500);
    InfoMemo_->setObjectName("InfoMemo");
    auto* centre = new QWidget(this);
    setCentralWidget(centre);
    // The pane keeps its size when the window is resized.
    InfoMemo_->setParent(centre);
    InfoMemo_->setGeometry(0, 0, 857, 401);
    InfoMemo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusBar()->setObjectName("StatusBar");
    FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::FormCreate() {
    SetFormatSettings(DoorlockFormatSettings());
    const QString title = InterfaceTitle(Kind_);
    SetApplicationTitle(title);
    QApplication::setApplicationDisplayName(title);
    setWindowTitle(title);
    try {
        Listener_->StartServer();
    } catch (const std::exception& error) {
        ReportError(QString::fromStdString(error.what()));
    }
}

void TMainForm::FormDestroy() {
    try {
        Listener_->StopServer();
    } catch (const EListenerError& error) {
        emit ConnectionsOutlivedStop();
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

bool TMainForm::FormCloseQuery() { return true; }

void TMainForm::CloseForServiceStop() {
    ServiceStop_ = true;
    QApplication::closeAllWindows();
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!ServiceStop_ && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

}  // namespace doorlock
