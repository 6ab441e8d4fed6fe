#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "CardIssueRulesUnit.h"
#include "DoorlockServicesUnit.h"
#include "RefusalLogUnit.h"
#include "TcpServerUnit.h"

namespace doorlock {

// The operator's message pane; written on the window thread only.
class TMessagePane {
public:
    virtual ~TMessagePane() = default;
    virtual void AppendLine(const std::string& line) = 0;
};

// The message pane's lines of the listener's start and stop.
inline constexpr const char* StartedLine = "门锁接口监听服务器已经启动...";
inline constexpr const char* StoppedLine = "接口监听服务器已经停止。";

// The longest a request may be at work once it has come (at the encoder, the lock host or the
// record store) before the service counts it stuck: far beyond the second or so that one card
// and its records take, so that only a hung encoder, lock host or store reaches it. The
// accepting thread, which turns every AcceptSlice, is counted stuck after as long.
inline constexpr std::chrono::seconds StuckRequestBound{10};

// When each request now at work began, from when it has been read until it is answered.
class TRequestsAtWork {
public:
    using TClock = std::chrono::steady_clock;

    // Counts one request at work for as long as it lives.
    class TAtWork {
    public:
        explicit TAtWork(TRequestsAtWork& requests);
        ~TAtWork();
        TAtWork(const TAtWork&) = delete;
        TAtWork& operator=(const TAtWork&) = delete;

    private:
        TRequestsAtWork& Requests_;
        std::multiset<TClock::time_point>::iterator Began_;
    };

    // When the request longest at work began; nothing when none is.
    std::optional<TClock::time_point> OldestBegan() const;

private:
    mutable std::mutex Mutex_;
    std::multiset<TClock::time_point> Began_;
};

// The door-lock listener as the main window runs it: the port from the system options, the
// pane lines at start and stop, and each connection served by a fresh request handler.
class TDoorlockListener {
public:
    // The issue rules are shared with the lock test dialog, so that issues for one room are
    // held apart wherever they come from.
    TDoorlockListener(TDoorlockServices services, std::shared_ptr<TCardIssueRules> rules,
                      TMessagePane& infoMemo);

    // Takes the port, then writes the started line; throws EListenerStartError when the port
    // number is none that a port has (1 to 65535) or the port cannot be taken.
    void StartServer();
    // Stops the listener and writes the stopped line; throws EListenerError (and writes no
    // line) when connection threads are still running after the wait.
    void StopServer();
    // Waits, without a limit, for connection threads that outlived the stop.
    void WaitForConnections() { TCPServer_.WaitForConnections(); }
    // Whether it serves as it should at the moment: it listens, the accepting thread has
    // turned and no request has been at work, within StuckRequestBound.
    bool Healthy(TRequestsAtWork::TClock::time_point now) const;

private:
    // Who may connect and for how long, from the system options; refused peers are logged.
    void ApplyListenerLimits();

    TDoorlockServices Services_;
    TMessagePane& InfoMemo_;
    // Used by the accepting thread, so it is made before the listener and outlives it.
    std::unique_ptr<TRefusalLog> RefusalLog_;
    // Held by every connection's thread too, which may outlive the listener.
    std::shared_ptr<TRequestsAtWork> AtWork_;
    TTcpServer TCPServer_;
};

}  // namespace doorlock
