#include <winsock2.h>

#include <filesystem>

#include "DrawPort.h"
#include "FreePort.h"

namespace doorlock::testing {

namespace {

// Nothing is bound to the port on any address, as the programs under test take it, not even a
// socket that lets others share it. Winsock is started here for the probe's own socket.
bool Bindable(std::uint16_t port) {
    static const bool Started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const SOCKET probe = Started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    if (probe == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(probe);
    return bound;
}

// The port is this process's while it has the port's file open, shared with no one: the handle
// stays open, so the system closes it only when the process ends, however it ends, and the
// programs the tests start do not inherit it. Under wine, the wine server of the prefix keeps
// the sharing rule for all the processes it runs.
bool Reserve(std::uint16_t port) {
    const auto directory = std::filesystem::temp_directory_path() / "doorlock-test-ports";
    std::error_code ignored;
    std::filesystem::create_directory(directory, ignored);
    const HANDLE lock =
        ::CreateFileW((directory / std::to_wstring(port)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return false;
    if (Bindable(port)) return true;
    ::CloseHandle(lock);
    return false;
}

}  // namespace

std::uint16_t FreePort() { return DrawPort(WindowsTestPorts, Reserve); }

}  // namespace doorlock::testing
