/*
 * Sends each message through ShowMessage, which hands it to the observer if one is set and
 * otherwise runs a modal box; title and observer are shared by the whole process.
 */
#include "MessageBoxesUnit.h"

namespace doorlock {
namespace {

// A function-local static is built on first use, so callers in other static initialisers find it
// ready.
QString& Title() {
    static QString title;
    return title;
}

std::function<void(const TShownMessage&)>& Observer() {
    static std::function<void(const TShownMessage&)> observer;
    return observer;
}

}  // namespace

QString ApplicationTitle() { return Title(); }
void SetApplicationTitle(const QString& title) { Title() = title; }

void SetMessageObserver(std::function<void(const TShownMessage&)> observer) {
    Observer() = std::move(observer);
}

void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon) {
    if (Observer()) {
        Observer()({caption, text, icon});
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    ShowMessage(parent, ApplicationTitle(), text, QMessageBox::Critical);
}

}  // namespace doorlock
