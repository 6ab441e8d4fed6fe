#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace doorlock::testing {

// A connection of the test's own to the X server named by DISPLAY, as any other client of
// that server sees the windows.
using TXConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
TXConnection ConnectToX();

// A text property of a window (for example _NET_WM_NAME) as the server holds it, UTF-8;
// nothing when the window has no such property.
std::optional<std::string> WindowText(xcb_connection_t* connection, xcb_window_t window,
                                      const char* property);

// The operator at the server's keyboard: waits until the window on top of the screen is the
// one with the title, gives it the keyboard as a click into it would, then types the text and
// presses the key (an xdotool key name) into it. False when no such window came up on top
// within the wait or the keys could not be sent.
bool AnswerWindow(xcb_connection_t* connection, const std::string& title, const std::string& text,
                  const std::string& key, std::chrono::seconds wait);

// Waits until no window with the title is on the screen; false when one still is after the wait.
bool WaitUntilClosed(xcb_connection_t* connection, const std::string& title,
                     std::chrono::seconds wait);

}  // namespace doorlock::testing
