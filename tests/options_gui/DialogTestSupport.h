#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MessageBoxesUnit.h"

namespace doorlock::testing {

// The message boxes the dialogs show while it lives, recorded instead of shown.
class TMessageRecorder {
public:
    TMessageRecorder() {
        SetMessageObserver([this](const TShownMessage& message) { Shown.push_back(message); });
    }
    ~TMessageRecorder() { SetMessageObserver(nullptr); }
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    std::vector<TShownMessage> Shown;
};

// Runs open(), which shows a modal dialog and waits for it, and hands the dialog to drive as
// soon as its own event loop runs. A dialog that drive leaves open is reported and cancelled,
// so a failing test ends instead of waiting for ever.
inline void DriveModal(const std::function<void()>& open,
                       const std::function<void(QDialog&)>& drive) {
    bool driven = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no modal dialog is open";
            return;
        }
        driven = true;
        drive(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog is still open after the test drove it";
            dialog->reject();
        }
    });
    open();
    EXPECT_TRUE(driven);
}

template <typename T>
T& Control(QDialog& dialog, const char* name) {
    T* control = dialog.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *control;
}

// Empties an entry and types text into it key by key.
inline void TypeInto(QDialog& dialog, const char* name, const QString& text) {
    QLineEdit& entry = Control<QLineEdit>(dialog, name);
    entry.clear();
    QTest::keyClicks(&entry, text);
}

inline void Click(QDialog& dialog, const char* name) {
    QTest::mouseClick(&Control<QPushButton>(dialog, name), Qt::LeftButton);
}

}  // namespace doorlock::testing
