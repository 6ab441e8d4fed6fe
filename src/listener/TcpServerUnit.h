#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "PlatformSocketUnit.h"

namespace doorlock {

// Limits of the door-lock listener.
inline constexpr std::size_t MaxRequestLength = 16384;   // bytes before the terminating NUL
inline constexpr std::size_t ReceiveSize = 32768;        // bytes asked for per receive
inline constexpr int ListenBacklog = 15;
inline constexpr std::chrono::milliseconds AcceptSlice{100};
inline constexpr std::chrono::milliseconds StopWaitStep{250};
inline constexpr int StopWaitSteps = 20;                 // 5 s in all
// Each connection runs on a thread of its own; a request needs little stack, and many idle
// connections must not cost much memory.
inline constexpr std::size_t ConnectionStackSize = 256 * 1024;
// After its response a connection reads and drops what the client still sends, so that closing
// it with unread data does not reset the connection under the response. Bounded, so that a
// client that never closes costs a thread only briefly.
inline constexpr std::chrono::milliseconds DrainTime{2000};
inline constexpr std::size_t DrainLimit = 65536;

inline constexpr const char* BindErrorText =
    "Could not bind socket. Address and port are already in use.";
inline constexpr const char* StopTimeoutText = "Terminate Thread Timeout";

// A failure of the listener itself: taking the port, or connection threads outliving the stop.
class EListenerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The listener could not start. what() is the listener's own text, which the operator's box
// shows; Explanation() says in words why, for the log and the system's records of the service:
// the port, the system's reason and, where the system tells it, the program that holds the port.
class EListenerStartError : public EListenerError {
public:
    EListenerStartError(const std::string& what, std::string explanation)
        : EListenerError(what), Explanation_(std::move(explanation)) {}
    const std::string& Explanation() const noexcept { return Explanation_; }

private:
    std::string Explanation_;
};

// A failure on one connection: the peer went away, the request was too long, a socket error.
class EConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TConnectionRegistry;

// Which peers may connect and how long and how often: set before the listener is activated.
struct TListenerLimits {
    // Whether a peer (IPv4 address in host byte order) may connect; empty admits every peer.
    std::function<bool(std::uint32_t)> Admits;
    // Time from accepting a connection until its request must have arrived; 0 waits for ever.
    std::chrono::seconds RequestTimeout{0};
    // Connections one peer address may hold open at once; 0 sets no limit.
    std::size_t MaxConnectionsPerClient = 0;
};

// Why a connection was closed before anything was read from it.
enum class TRefusal { NotAllowed, TooManyConnections };
// Told of each refused connection on the accepting thread.
using TRefusalReport = std::function<void(std::uint32_t address, TRefusal reason)>;

// One accepted connection, used by the thread that serves it.
class TConnection {
public:
    TConnection(TSocketHandle socket, std::shared_ptr<TConnectionRegistry> registry,
                std::chrono::seconds requestTimeout = std::chrono::seconds{0});
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Reads up to the first NUL and gives the bytes before it; throws EConnectionError when
    // more than MaxRequestLength bytes come first, the peer closes before the NUL, or the
    // request timeout passes first.
    std::string ReadRequest();
    // Writes every byte; throws EConnectionError when the peer has gone.
    void Write(std::string_view bytes);
    // Shuts down the sending side and closes the socket; after a response it first drains
    // what the client still sends (DrainTime, DrainLimit). Later calls do nothing.
    void Disconnect();

private:
    std::size_t Receive();
    // Waits until the socket is readable; false when the deadline passes first.
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) const;
    void Drain();

    TSocketHandle Socket_;
    std::shared_ptr<TConnectionRegistry> Registry_;
    std::optional<std::chrono::steady_clock::time_point> RequestDeadline_;
    std::string Buffer_;
    std::size_t Searched_ = 0;
    bool PeerClosed_ = false;
    bool Answered_ = false;
};

// The TCP listener: every local IPv4 address at one port, one thread per connection.
class TTcpServer {
public:
    using TExecute = std::function<void(TConnection&)>;

    explicit TTcpServer(TExecute execute);
    // Stops an active listener; a stop timeout is not reported from here.
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    void SetPort(std::uint16_t port) { Port_ = port; }
    void SetLimits(TListenerLimits limits) { Limits_ = std::move(limits); }
    void SetRefusalReport(TRefusalReport report) { RefusalReport_ = std::move(report); }
    std::uint16_t Port() const { return Port_; }
    bool Active() const { return ListenSocket_ != InvalidSocket; }

    // Opens the listening endpoint and starts accepting; throws EListenerStartError with
    // BindErrorText when the port cannot be taken.
    void Activate();
    // Stops accepting, ends every connection still waiting for its request, lets requests
    // already being handled send their responses, and waits for the threads; throws
    // EListenerError with StopTimeoutText when some are still running after the wait.
    void Deactivate();
    // Waits without a limit until every connection thread has ended, also those that outlived
    // a stop: for the end of the program, once nothing they wait on can block for long.
    void WaitForConnections();
    // Connection threads still running, including any that outlived a stop.
    std::size_t RunningConnections() const;
    // When the accepting thread last began a wait for the next connection: it begins one at
    // least every AcceptSlice while nothing holds it up.
    std::chrono::steady_clock::time_point LastAcceptTurn() const;

private:
    void AcceptLoop();
    // Whether a connection from the peer may be served; reports it when not.
    bool Admit(std::uint32_t address);
    void StartConnectionThread(TSocketHandle socket, std::uint32_t address);

    TExecute Execute_;
    TListenerLimits Limits_;
    TRefusalReport RefusalReport_;
    std::shared_ptr<TConnectionRegistry> Registry_;
    std::uint16_t Port_ = 0;
    TSocketHandle ListenSocket_ = InvalidSocket;
    std::atomic<std::chrono::steady_clock::rep> LastAcceptTurn_{0};
    std::jthread Acceptor_;
};

}  // namespace doorlock
