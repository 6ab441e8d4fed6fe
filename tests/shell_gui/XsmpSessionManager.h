#pragma once

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace doorlock::testing {

// A session manager of the test's own, speaking XSMP over ICE on a local socket the way a
// desktop's session manager does: it registers a client and asks it for its first save, grants
// every interaction the client asks for, calls the log-off off when the client cancels it, and
// sends the saves and the end that the test asks for. It runs only inside ProcessUntil, on the
// test's thread. What the client says is kept in order as short texts, for example
// "InteractDone(cancel)".
class TXsmpSessionManager {
public:
    TXsmpSessionManager();
    ~TXsmpSessionManager();
    TXsmpSessionManager(const TXsmpSessionManager&) = delete;
    TXsmpSessionManager& operator=(const TXsmpSessionManager&) = delete;

    // The value for SESSION_MANAGER: the local socket alone.
    const std::string& Address() const { return Address_; }

    // Takes connections and handles their messages until `done` holds; false when the wait ran
    // out first.
    bool ProcessUntil(const std::function<bool()>& done, std::chrono::seconds wait);

    // To the registered client.
    void SaveYourself(int saveType, bool shutdown, int interactStyle);
    void Die();

    // Whether the client has said this since the last TakeMessages.
    bool Said(const std::string& message) const;
    // What the client has said since the last call, in order.
    std::vector<std::string> TakeMessages();
    // The values of a property the client has set, as bytes.
    std::optional<std::vector<std::string>> Property(const std::string& name) const;

private:
    static Status NewClient(SmsConn connection, SmPointer self, unsigned long* mask,
                            SmsCallbacks* callbacks, char** failureReason);
    void Accept(IceListenObj listener);
    void Process(IceConn connection);
    void Forget(IceConn connection);
    void Note(std::string message) { Messages_.push_back(std::move(message)); }

    int ListenerCount_ = 0;
    IceListenObj* Listeners_ = nullptr;
    std::string Address_;
    std::vector<IceConn> Connections_;
    SmsConn Client_ = nullptr;
    bool Shutdown_ = false;
    std::vector<std::string> Messages_;
    std::map<std::string, std::vector<std::string>> Properties_;
};

}  // namespace doorlock::testing
