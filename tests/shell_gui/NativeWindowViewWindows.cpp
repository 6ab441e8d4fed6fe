/*
 * Reads a window's caption and picture through Win32 calls on its HWND instead of asking Qt for
 * them. The capture copies the window's rectangle from the screen into a bitmap in memory and
 * saves that through QImage, so anything covering the window at that moment is in the picture too.
 */
#include <windows.h>

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>
#include <type_traits>

#include "NativeWindowView.h"

namespace doorlock::testing {
namespace {

HWND WindowHandle(const QWidget& window) { return reinterpret_cast<HWND>(window.winId()); }

}  // namespace

QString NativeCaption(const QWidget& window) {
    const HWND handle = WindowHandle(window);
    // The length leaves out the closing null, so one character is added: "abc" gets 4.
    // GetWindowTextW then returns 3, and the resize drops the null.
    std::wstring caption(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
    caption.resize(static_cast<std::size_t>(
        GetWindowTextW(handle, caption.data(), static_cast<int>(caption.size()))));
    return QString::fromStdWString(caption);
}

// The whole window, title bar and frame included, copied from the screen as the system drew it.
QString CaptureNativeWindow(const QWidget& window, const QString& pngFile) {
    const HWND handle = WindowHandle(window);
    RECT bounds{};
    if (!GetWindowRect(handle, &bounds)) return QStringLiteral("no window rectangle");
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const std::unique_ptr<std::remove_pointer_t<HDC>, void (*)(HDC)> screen(
        GetDC(nullptr), [](HDC dc) { ReleaseDC(nullptr, dc); });
    const std::unique_ptr<std::remove_pointer_t<HDC>, decltype(&DeleteDC)> copy(
        CreateCompatibleDC(screen.get()), &DeleteDC);
    const std::unique_ptr<std::remove_pointer_t<HBITMAP>, decltype(&DeleteObject)> bitmap(
        CreateCompatibleBitmap(screen.get(), width, height), &DeleteObject);
    const HGDIOBJ previous = SelectObject(copy.get(), bitmap.get());
    const bool copied =
        BitBlt(copy.get(), 0, 0, width, height, screen.get(), bounds.left, bounds.top, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a device context, and bitmap is
    // destroyed before copy.
    SelectObject(copy.get(), previous);
    if (!copied) return QStringLiteral("the screen could not be copied");
    if (!QImage::fromHBITMAP(bitmap.get()).save(pngFile)) return QStringLiteral("cannot write ") + pngFile;
    return {};
}

}  // namespace doorlock::testing
