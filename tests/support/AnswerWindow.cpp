// The operator at a Windows desktop's keyboard, for the tests that drive a window program:
//
//     answer-window TITLE TEXT KEY
//
// waits up to a minute for a window with exactly that title, brings it to the front, types the
// text (letters and digits) and presses KEY ("return" or "escape"), as keys pressed on the
// keyboard, which reach the window whose turn it is; with KEY "none" it only waits for the
// window. Exits 0 when the window came up and the keys were sent, 1 when not, 2 on a wrong
// command line.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PlatformProcessUnit.h"
#include "WindowsTextUnit.h"

namespace {

HWND WaitForWindow(const std::wstring& title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const HWND window = FindWindowW(nullptr, title.c_str());
        if (window && IsWindowVisible(window)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

void AddKeyPress(std::vector<INPUT>& keys, WORD virtualKey) {
    INPUT press{};
    press.type = INPUT_KEYBOARD;
    press.ki.wVk = virtualKey;
    keys.push_back(press);
    press.ki.dwFlags = KEYEVENTF_KEYUP;
    keys.push_back(press);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = doorlock::ProgramArguments(argc, argv);
    if (arguments.size() != 3 ||
        (arguments[2] != "return" && arguments[2] != "escape" && arguments[2] != "none")) {
        std::fputs("usage: answer-window TITLE TEXT return|escape|none\n", stderr);
        return 2;
    }
    const HWND window = WaitForWindow(doorlock::Utf8ToWide(arguments[0]));
    if (!window) return 1;
    if (arguments[2] == "none") return 0;
    SetForegroundWindow(window);
    // Lets the window take the keyboard before the first key arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<INPUT> keys;
    for (const char character : arguments[1])
        AddKeyPress(keys, static_cast<WORD>(LOBYTE(VkKeyScanA(character))));
    AddKeyPress(keys, arguments[2] == "return" ? VK_RETURN : VK_ESCAPE);
    const UINT sent = SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
    return sent == keys.size() ? 0 : 1;
}
