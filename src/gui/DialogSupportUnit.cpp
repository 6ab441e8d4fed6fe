#include "DialogSupportUnit.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>

namespace doorlock {
namespace {

bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

// The application's style, except that a password entry masks with "*" where the style would
// draw its own dot.
class TStarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style for every password entry, owned by the application object, which outlives every
// window.
QStyle& StarPasswordStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new TStarPasswordStyle;
        style->setParent(qApp);
    }
    return *style;
}

}  // namespace

QStringList WithChineseFallback(const QString& family) {
    return {family, QStringLiteral("SimSun"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
}

void SetDialogFont(QWidget& dialog, const QString& family, int pixelSize) {
    QFont font;
    font.setFamilies(WithChineseFallback(family));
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

QLineEdit* MakePasswordEntry(QWidget& parent, const QString& objectName) {
    auto* entry = new QLineEdit(&parent);
    entry->setObjectName(objectName);
    entry->setEchoMode(QLineEdit::Password);
    entry->setStyle(&StarPasswordStyle());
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
