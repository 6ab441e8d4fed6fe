#include "XWindows.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

extern char** environ;

namespace doorlock::testing {
namespace {

template <typename TReply>
using TReplyPtr = std::unique_ptr<TReply, decltype(&std::free)>;

template <typename TReply>
TReplyPtr<TReply> Owned(TReply* reply) {
    return TReplyPtr<TReply>(reply, &std::free);
}

bool Viewable(xcb_connection_t* connection, xcb_window_t window) {
    const auto attributes = Owned(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The windows on the screen that have a title, from the top of the stack down. Without a window
// manager the program's windows are the root's children, listed from the bottom of the stack
// to its top; a window just shown lies on top, and the one under it comes back to the top when
// it closes.
std::vector<std::pair<xcb_window_t, std::string>> TitledWindowsFromTheTop(
    xcb_connection_t* connection) {
    std::vector<std::pair<xcb_window_t, std::string>> windows;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto tree =
        Owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        if (!Viewable(connection, children[i])) continue;
        const auto title = WindowText(connection, children[i], "_NET_WM_NAME");
        if (title && !title->empty()) windows.emplace_back(children[i], *title);
    }
    return windows;
}

// Looks at the screen until `seen` holds for what is on it; false when the wait ran out first.
bool WaitForScreen(
    xcb_connection_t* connection, std::chrono::seconds wait,
    const std::function<bool(const std::vector<std::pair<xcb_window_t, std::string>>&)>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!seen(TitledWindowsFromTheTop(connection))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool RunXdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TXConnection ConnectToX() { return TXConnection(xcb_connect(nullptr, nullptr), &xcb_disconnect); }

std::optional<std::string> WindowText(xcb_connection_t* connection, xcb_window_t window,
                                      const char* property) {
    const auto atom = Owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(property)), property), nullptr));
    if (!atom) return std::nullopt;
    const auto value = Owned(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!value || value->type == XCB_NONE) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

bool AnswerWindow(xcb_connection_t* connection, const std::string& title, const std::string& text,
                  const std::string& key, std::chrono::seconds wait) {
    xcb_window_t window = XCB_NONE;
    const bool onTop = WaitForScreen(connection, wait, [&](const auto& windows) {
        if (windows.empty() || windows.front().second != title) return false;
        window = windows.front().first;
        return true;
    });
    if (!onTop) return false;
    // The focus is the server's before the keys are: the window learns it has the keyboard
    // before the first key reaches it, whether or not it had asked for the focus itself.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    const auto focus =
        Owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus != window) return false;
    if (!text.empty() && !RunXdotool({"type", "--delay", "50", "--", text})) return false;
    return RunXdotool({"key", "--delay", "50", key});
}

bool WaitUntilClosed(xcb_connection_t* connection, const std::string& title,
                     std::chrono::seconds wait) {
    return WaitForScreen(connection, wait, [&title](const auto& windows) {
        return std::ranges::none_of(windows, [&title](const auto& w) { return w.second == title; });
    });
}

}  // namespace doorlock::testing
