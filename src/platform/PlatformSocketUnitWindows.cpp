// winsock2.h brings in windows.h after itself; the other order would bring in the old Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the types of the socket headers before it.
// clang-format off
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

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

// Windows has no call that ends a receive or a wait already under way on a socket while leaving
// the socket as it is: its shutdown of the receiving side neither wakes them nor lets the bytes
// already come be read, as Linux's does. So this process keeps which sockets it has shut for
// receiving, and waits on a socket run in slices that look here between them.
constexpr std::chrono::milliseconds ShutdownCheckSlice{50};

class TReceiveShutdowns {
public:
    void Add(SOCKET Socket) {
        const std::lock_guard lock(Mutex_);
        Sockets_.insert(Socket);
    }

    void Remove(SOCKET Socket) {
        const std::lock_guard lock(Mutex_);
        Sockets_.erase(Socket);
    }

    bool Contains(SOCKET Socket) const {
        const std::lock_guard lock(Mutex_);
        return Sockets_.contains(Socket);
    }

private:
    mutable std::mutex Mutex_;
    std::unordered_set<SOCKET> Sockets_;
};

// Never destroyed: a connection thread may still be waiting on its socket while the process
// ends.
TReceiveShutdowns& ReceiveShutdowns() {
    static TReceiveShutdowns* const Shutdowns = new TReceiveShutdowns;
    return *Shutdowns;
}

// 1 when the socket has something to receive, 0 when the time passed first, -1 on failure.
int PollReadable(SOCKET Socket, std::chrono::milliseconds Timeout) {
    WSAPOLLFD waiting{Socket, POLLRDNORM, 0};
    const int ready = ::WSAPoll(
        &waiting, 1, static_cast<INT>(std::clamp<std::int64_t>(Timeout.count(), 0, INT_MAX)));
    return ready > 0 ? 1 : ready;
}

// The process listening on the IPv4 port, from the system's table of TCP listeners.
std::optional<unsigned long> ListeningProcessId(std::uint16_t Port) {
    std::vector<char> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        result = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // A holder the system does not know is given as process 0, the idle process.
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == Port && row.dwOwningPid != 0)
            return row.dwOwningPid;
    }
    return std::nullopt;
}

// The file name of a process's executable; empty when the system does not tell it.
std::string ProcessName(unsigned long Pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH + 1]{};
    DWORD length = MAX_PATH + 1;
    const BOOL named = ::QueryFullProcessImageNameW(process, 0, path, &length);
    ::CloseHandle(process);
    if (!named) return {};
    const std::wstring_view full(path, length);
    return WideToUtf8(full.substr(full.find_last_of(L"\\/") + 1));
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
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        // A socket shut for receiving is readable at once, as on Linux.
        if (ReceiveShutdowns().Contains(Native(Socket))) return TWaitOutcome::Readable;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = PollReadable(Native(Socket), std::min(left, ShutdownCheckSlice));
        if (ready > 0) return TWaitOutcome::Readable;
        if (ready < 0) return TWaitOutcome::Failed;
        if (left <= ShutdownCheckSlice) return TWaitOutcome::NotYet;
    }
}

std::ptrdiff_t ReceiveSome(TSocketHandle Socket, char* Buffer, std::size_t Size) {
    for (;;) {
        const bool shut = ReceiveShutdowns().Contains(Native(Socket));
        const int ready =
            PollReadable(Native(Socket), shut ? std::chrono::milliseconds{0} : ShutdownCheckSlice);
        if (ready > 0) return ::recv(Native(Socket), Buffer, ClampedLength(Size), 0);
        if (ready < 0) return -1;
        // Shut and nothing left: the receive ends as at the peer's close, as on Linux.
        if (shut) return 0;
    }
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

void ShutdownReceiving(TSocketHandle Socket) { ReceiveShutdowns().Add(Native(Socket)); }

void ShutdownSending(TSocketHandle Socket) { ::shutdown(Native(Socket), SD_SEND); }

void CloseSocket(TSocketHandle Socket) {
    ReceiveShutdowns().Remove(Native(Socket));
    ::closesocket(Native(Socket));
}

std::optional<TPortHolder> ListeningProgram(std::uint16_t Port) {
    const std::optional<unsigned long> pid = ListeningProcessId(Port);
    if (!pid) return std::nullopt;
    return TPortHolder{ProcessName(*pid), *pid};
}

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
