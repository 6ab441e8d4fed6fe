#pragma once

#include <QDialog>

#include "InterfaceKindUnit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace doorlock {

// The About box: the interface's title, its version and the maker's notices.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(TInterfaceKind kind, QWidget* parent = nullptr);

private:
    void FormCreate(TInterfaceKind kind);

    QLabel* Image1;
    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QPlainTextEdit* mmo;
    QPushButton* btnOK;
};

// Shows the About box modally, without an owner, and frees it when it closes.
void ShowAbout(TInterfaceKind kind);

}  // namespace doorlock
