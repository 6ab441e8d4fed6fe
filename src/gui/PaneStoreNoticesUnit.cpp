#include "PaneStoreNoticesUnit.h"

#include <QMetaObject>

namespace doorlock {

void TPaneStoreNotices::Notify(const std::string& line) {
    QPlainTextEdit* pane = Pane_.data();
    if (pane == nullptr) {
        return;
    }
    // Queued to the pane's own thread; Qt drops the call if the pane is destroyed first.
    QMetaObject::invokeMethod(
        pane, [pane, text = QString::fromStdString(line)] { pane->appendPlainText(text); },
        Qt::QueuedConnection);
}

}  // namespace doorlock
