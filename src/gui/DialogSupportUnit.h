#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace doorlock {

// A picture of the desktop's icon theme, or the style's own where the theme has none, so that
// no dialog shows a blank picture on a machine without an icon theme.
inline QIcon DialogPicture(const QWidget& widget, const QString& themeName,
                           QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(themeName, widget.style()->standardIcon(fallback, nullptr, &widget));
}

// The font family followed by the families that hold Chinese where a machine lacks it: the
// Windows fonts (SimSun, Microsoft YaHei), then the Debian ones the installation brings.
QStringList WithChineseFallback(const QString& family);

// The dialog's font, by family and size in pixels, with the Chinese fallback.
void SetDialogFont(QWidget& dialog, const QString& family, int pixelSize);

// A square picture at the left of a password dialog.
QLabel* MakePasswordPicture(QWidget& dialog, int size);

// An entry that shows "*" for every character typed.
QLineEdit* MakePasswordEntry(QWidget& parent, const QString& objectName);

// The "确定" button with its picture, the default button (Enter), and the "取消" button.
QPushButton* MakeOkButton(QWidget& dialog, const QString& objectName);
QPushButton* MakeCancelButton(QWidget& dialog, const QString& objectName);

// Blanks and control characters (code points up to U+0020, and U+007F) dropped from both ends
// of an entry's text, as the password dialogs take it.
QString TrimBlanks(const QString& text);

}  // namespace doorlock
