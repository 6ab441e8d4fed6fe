#pragma once

// TCP over IPv4 as the listener and the tools use it: listen, accept, wait, receive, send,
// shut down, close and connect, with the system's own reason when a call fails. Calls that fail
// return InvalidSocket, a negative count or false, and LastSocketErrorText() then says why.
// On Windows, Winsock is started on first use, for the whole process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformSocketHandle.h"

namespace doorlock {

// The system's text for the last socket call on this thread that failed.
std::string LastSocketErrorText();
// Whether that call failed because the peer reset the connection.
bool LastSocketErrorWasReset();

// A socket listening on every local IPv4 address at Port, with Backlog pending connections.
// A port that another socket listens on is refused, while a port held only by connections that
// are closing may be taken again, so that a restarted program gets its port back at once.
TSocketHandle ListenTcp(std::uint16_t Port, int Backlog);

enum class TAcceptOutcome {
    Accepted,
    NotAccepted,     // the connection went away or the call failed
    OutOfResources,  // no descriptor or memory for one more connection
};

struct TAcceptedConnection {
    TAcceptOutcome Outcome = TAcceptOutcome::NotAccepted;
    TSocketHandle Socket = InvalidSocket;
    std::uint32_t PeerAddress = 0;  // IPv4, host byte order
};

// Takes the next connection waiting on a listening socket (blocking when none waits).
TAcceptedConnection AcceptConnection(TSocketHandle Listening);

enum class TWaitOutcome {
    Readable,  // data, the peer's close or an error is there to be received
    NotYet,    // the time passed first, or the wait was interrupted
    Failed,
};

// Waits at most Timeout until the socket has something to receive or, when it listens, a
// connection to accept.
TWaitOutcome WaitReadable(TSocketHandle Socket, std::chrono::milliseconds Timeout);

// Receives up to Size bytes, waiting for at least one: the count, 0 when the peer has closed
// its side, negative on failure.
std::ptrdiff_t ReceiveSome(TSocketHandle Socket, char* Buffer, std::size_t Size);

// Sends every byte, without a signal when the peer has gone; false on failure.
bool SendAll(TSocketHandle Socket, std::string_view Bytes);

// Ends receiving on the socket, also a receive that another thread is waiting in.
void ShutdownReceiving(TSocketHandle Socket);
// Tells the peer that nothing more will be sent.
void ShutdownSending(TSocketHandle Socket);
void CloseSocket(TSocketHandle Socket);

// The program that listens on a local TCP port: its name and process identifier.
struct TPortHolder {
    std::string Name;
    unsigned long Pid = 0;
};

// Who listens on the TCP port, where the system tells it to this process (on Linux another
// user's processes are hidden from it): nothing when it cannot be told.
std::optional<TPortHolder> ListeningProgram(std::uint16_t Port);

// The first IPv4 address of Host, a name or a dotted address, in host byte order; nothing when
// it cannot be resolved, with Failure set to the resolver's reason.
std::optional<std::uint32_t> ResolveIPv4(const std::string& Host, std::string& Failure);

// A connection to Address at Port (host byte order), from the local address Source when given.
TSocketHandle ConnectTcp(std::uint32_t Address, std::uint16_t Port,
                         std::optional<std::uint32_t> Source = std::nullopt);

// A dotted IPv4 address ("192.0.2.7") in host byte order; nothing when Text is no such address.
std::optional<std::uint32_t> ParseIPv4Address(std::string_view Text);
// The dotted form of an IPv4 address in host byte order.
std::string IPv4AddressText(std::uint32_t Address);

}  // namespace doorlock
