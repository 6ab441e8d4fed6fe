#include <winsock2.h>

#include <stdexcept>

#include "FreePort.h"

namespace doorlock::testing {

// The probe asks the system for a port it gives to nobody else at the moment, as on Linux;
// Winsock is started here for the probe's own socket.
std::uint16_t FreePort() {
    static const bool Started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const SOCKET probe = Started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (probe == INVALID_SOCKET ||
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (probe != INVALID_SOCKET) ::closesocket(probe);
        throw std::runtime_error("no free port");
    }
    ::closesocket(probe);
    return ntohs(address.sin_port);
}

}  // namespace doorlock::testing
