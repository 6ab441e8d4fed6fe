#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace doorlock {

// The title of the running interface: the main window's caption and the title of error boxes.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

struct TShownMessage {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon;
};

// Shows a message box with one OK button and waits for it.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon);
// The box for an error that escaped a window's handler: the error's text, titled with the
// application title. The window it came from stays open.
void ShowErrorBox(QWidget* parent, const QString& text);

// While set, message boxes are handed to the observer instead of being shown, so that tests
// and unattended runs see them without anybody to press OK.
void SetMessageObserver(std::function<void(const TShownMessage&)> observer);

}  // namespace doorlock
