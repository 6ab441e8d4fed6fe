#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <string>

#include "PendingWritesRecordManagerUnit.h"

namespace doorlock {

// Passes the record store's lines about waiting writes to the operator's message pane. They
// come from connection threads and the store's retry thread, so each is handed to the window
// thread; a line that arrives after the pane has gone is dropped.
class TPaneStoreNotices final : public TStoreNotices {
public:
    explicit TPaneStoreNotices(QPlainTextEdit* pane) : Pane_(pane) {}
    void Notify(const std::string& line) override;

private:
    QPointer<QPlainTextEdit> Pane_;
};

}  // namespace doorlock
