#include "DialogSupportUnit.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace doorlock {
namespace {

bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

}  // namespace

void SetDialogFont(QWidget& dialog, const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    dialog.setFont(font);
}

QLabel* MakePasswordPicture(QWidget& dialog, int size) {
    auto* picture = new QLabel(&dialog);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setFixedSize(size, size);
    picture->setPixmap(DialogPicture(dialog, QStringLiteral("dialog-password"),
                                     QStyle::SP_MessageBoxQuestion)
                           .pixmap(size, size));
    return picture;
}

QLineEdit* MakePasswordEntry(QWidget& dialog, const QString& objectName) {
    auto* entry = new QLineEdit(&dialog);
    entry->setObjectName(objectName);
    entry->setEchoMode(QLineEdit::Password);
    return entry;
}

QPushButton* MakeOkButton(QWidget& dialog, const QString& objectName) {
    auto* button = new QPushButton(
        DialogPicture(dialog, QStringLiteral("dialog-ok"), QStyle::SP_DialogOkButton),
        QStringLiteral("确定"), &dialog);
    button->setObjectName(objectName);
    button->setDefault(true);
    return button;
}

QPushButton* MakeCancelButton(QWidget& dialog, const QString& objectName) {
    auto* button = new QPushButton(
        DialogPicture(dialog, QStringLiteral("dialog-cancel"), QStyle::SP_DialogCancelButton),
        QStringLiteral("取消"), &dialog);
    button->setObjectName(objectName);
    return button;
}

QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlankOrControl(text.at(first))) ++first;
    while (last > first && IsBlankOrControl(text.at(last - 1))) --last;
    return text.mid(first, last - first);
}

}  // namespace doorlock
