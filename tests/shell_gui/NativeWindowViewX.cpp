/*
 * Asks the X server for a window's title over a connection of its own, and captures its picture by
 * piping xwd into convert through a shell.
 */
#include <QProcess>
#include <QWidget>

#include "NativeWindowView.h"
#include "XWindows.h"

namespace doorlock::testing {

QString NativeCaption(const QWidget& window) {
    const TXConnection connection = ConnectToX();
    return QString::fromStdString(
        WindowText(connection.get(), static_cast<xcb_window_t>(window.winId()), "_NET_WM_NAME")
            .value_or("<none>"));
}

QString CaptureNativeWindow(const QWidget& window, const QString& pngFile) {
    const QString command = QStringLiteral("xwd -silent -id %1 | convert xwd:- '%2'")
                                .arg(window.winId())
                                .arg(pngFile);
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0) return {};
    return QStringLiteral("failed: ") + command;
}

}  // namespace doorlock::testing
