#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>
#include <QWidget>

namespace doorlock {

// A picture of the desktop's icon theme, or the style's own where the theme has none, so that
// no dialog shows a blank picture on a machine without an icon theme.
inline QIcon DialogPicture(const QWidget& widget, const QString& themeName,
                           QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(themeName, widget.style()->standardIcon(fallback, nullptr, &widget));
}

// Blanks and control characters (code points up to U+0020, and U+007F) dropped from both ends
// of an entry's text, as the password dialogs take it.
QString TrimBlanks(const QString& text);

}  // namespace doorlock
