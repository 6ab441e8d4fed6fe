#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "PlatformSocketEndpoint.h"
#include "PlatformSocketUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {
namespace {

// Winsock is started once for the whole process by the first call that needs it, and never
// cleaned up: connection threads may still hold sockets while the process ends.
void StartWinsock() {
    static const bool Started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    // When it could not start, the calls that follow fail with WSANOTINITIALISED, which
    // LastSocketErrorText names.
    static_cast<void>(Started);
}

SOCKET Native(TSocketHandle Socket) { return static_cast<SOCKET>(Socket); }

// A TCP socket that a program started by this one does not inherit, as POSIX's close-on-exec.
SOCKET NewTcpSocket() {
    StartWinsock();
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Closes a socket that failed to be set up, keeping the reason of the failure.
void CloseFailed(SOCKET Socket) {
    const int reason = ::WSAGetLastError();
    ::closesocket(Socket);
    ::WSASetLastError(reason);
}

int ClampedLength(std::size_t Size) {
    return static_cast<int>(std::min<std::size_t>(Size, INT_MAX));
}

}  // namespace

std::string LastSocketErrorText() {
    return WindowsErrorText(static_cast<unsigned long>(::WSAGetLastError()));
}

bool LastSocketErrorWasReset() { return ::WSAGetLastError() == WSAECONNRESET; }

TSocketHandle ListenTcp(std::uint16_t Port, int Backlog) {
    const SOCKET listening = NewTcpSocket();
    if (listening == INVALID_SOCKET) return InvalidSocket;
    // Windows would let a second socket with SO_REUSEADDR take the port from under this one;
    // exclusive use refuses it, as Linux refuses a second listener. A port left only to closing
    // connections is free again without it.
    const BOOL exclusive = TRUE;
    ::setsockopt(listening, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in endpoint = IPv4Endpoint(INADDR_ANY, Port);
    if (::bind(listening, AsSocketAddress(endpoint), sizeof endpoint) != 0 ||
        ::listen(listening, Backlog) != 0) {
        CloseFailed(listening);
        return InvalidSocket;
    }
    return listening;
}

TAcceptedConnection AcceptConnection(TSocketHandle Listening) {
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const SOCKET socket =
        ::accept(Native(Listening), reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (socket == INVALID_SOCKET) {
        const int reason = ::WSAGetLastError();
        const bool exhausted = reason == WSAEMFILE || reason == WSAENOBUFS;
        return {exhausted ? TAcceptOutcome::OutOfResources : TAcceptOutcome::NotAccepted};
    }
    // An accepted socket is not always made as its listening socket was; keep it from being
    // inherited all the same.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return {TAcceptOutcome::Accepted, socket, ntohl(peer.sin_addr.s_addr)};
}

TWaitOutcome WaitReadable(TSocketHandle Socket, std::chrono::milliseconds Timeout) {
    WSAPOLLFD waiting{Native(Socket), POLLRDNORM, 0};
    const int ready = ::WSAPoll(
        &waiting, 1, static_cast<INT>(std::clamp<std::int64_t>(Timeout.count(), 0, INT_MAX)));
    if (ready > 0) return TWaitOutcome::Readable;
    if (ready < 0) return TWaitOutcome::Failed;
    return TWaitOutcome::NotYet;
}

std::ptrdiff_t ReceiveSome(TSocketHandle Socket, char* Buffer, std::size_t Size) {
    return ::recv(Native(Socket), Buffer, ClampedLength(Size), 0);
}

// Windows raises no signal for a peer that has gone: the send just fails.
bool SendAll(TSocketHandle Socket, std::string_view Bytes) {
    while (!Bytes.empty()) {
        const int sent = ::send(Native(Socket), Bytes.data(), ClampedLength(Bytes.size()), 0);
        if (sent <= 0) return false;
        Bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Unlike Linux, Windows leaves a receive that is already waiting in place when the receiving
// side is shut down; cancelling the socket's pending calls ends it. A send under way at that
// moment is cancelled too, and its connection ends without the rest of its response.
void ShutdownReceiving(TSocketHandle Socket) {
    ::shutdown(Native(Socket), SD_RECEIVE);
    ::CancelIoEx(reinterpret_cast<HANDLE>(Native(Socket)), nullptr);
}

void ShutdownSending(TSocketHandle Socket) { ::shutdown(Native(Socket), SD_SEND); }

void CloseSocket(TSocketHandle Socket) { ::closesocket(Native(Socket)); }

std::optional<std::uint32_t> ResolveIPv4(const std::string& Host, std::string& Failure) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(Host.c_str(), nullptr, &hints, &found)) {
        Failure = WindowsErrorText(static_cast<unsigned long>(failed));
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    return ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
}

TSocketHandle ConnectTcp(std::uint32_t Address, std::uint16_t Port,
                         std::optional<std::uint32_t> Source) {
    const SOCKET socket = NewTcpSocket();
    if (socket == INVALID_SOCKET) return InvalidSocket;
    const sockaddr_in source = IPv4Endpoint(Source.value_or(INADDR_ANY), 0);
    const sockaddr_in target = IPv4Endpoint(Address, Port);
    if ((Source && ::bind(socket, AsSocketAddress(source), sizeof source) != 0) ||
        ::connect(socket, AsSocketAddress(target), sizeof target) != 0) {
        CloseFailed(socket);
        return InvalidSocket;
    }
    return socket;
}

std::optional<std::uint32_t> ParseIPv4Address(std::string_view Text) {
    StartWinsock();
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(Text).c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string IPv4AddressText(std::uint32_t Address) {
    StartWinsock();
    in_addr raw{};
    raw.s_addr = htonl(Address);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

}  // namespace doorlock
