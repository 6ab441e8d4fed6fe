#pragma once

#include <QString>

class QWidget;

namespace doorlock::testing {

// A window as the window system holds and shows it, read the way another program reads it.

// The caption the window system shows in the window's title bar.
QString NativeCaption(const QWidget& window);

// Writes the window as the screen shows it into the PNG file; an empty text when it did, else
// what went wrong.
QString CaptureNativeWindow(const QWidget& window, const QString& pngFile);

}  // namespace doorlock::testing
