/*
 * Plays the manager's half of a session on a single thread. Incoming messages are handled only
 * inside ProcessUntil, which polls the listeners and connections and passes the ready ones to
 * Accept and Process; from there ICE calls back into the lambdas that NewClient installed, and
 * these record what was said and answer at once. Client_ is set by NewClient and cleared by
 * Forget, and Shutdown_ remembers whether the save asked for last belongs to a log-off.
 * SaveYourself and Die need a client, so ProcessUntil has to let one in first and has to run again
 * afterwards to collect the replies.
 */
#include "XsmpSessionManager.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace doorlock::testing {
namespace {

// Only connections over the local socket are let in, without any cookie: the listening
// sockets of another transport that ICE also opens take nobody.
bool IsLocalTransport(std::string_view address) {
    // "local/host:/tmp/.ICE-unix/7" passes, "tcp/host:4000" does not.
    return address.starts_with("local/") || address.starts_with("unix/");
}

// Null is turned away first, because a string_view must not be built from it.
Bool AcceptLocalPeer(char* peer) { return peer != nullptr && IsLocalTransport(peer); }

// The peer went away: the connection is dropped when its messages are next handled, instead
// of ICE's default of ending the whole test program.
void IgnoreIoError(IceConn) {}

// Replaces the library's own handler, which ends the process on a fatal error.
void IgnoreProtocolError(SmsConn, Bool, int, unsigned long, int, int, SmPointer) {}

// Each value is copied by its stated length, so zero bytes inside it survive. A property without
// values gives an empty list.
std::vector<std::string> PropertyValues(const SmProp& property) {
    std::vector<std::string> values;
    for (int i = 0; i < property.num_vals; ++i)
        values.emplace_back(static_cast<const char*>(property.vals[i].value),
                            static_cast<std::size_t>(property.vals[i].length));
    return values;
}

}  // namespace

TXsmpSessionManager::TXsmpSessionManager() {
    char error[256] = "";
    IceSetIOErrorHandler(IgnoreIoError);
    SmsSetErrorHandler(IgnoreProtocolError);
    // The library keeps `this` and hands it back to NewClient as managerData, so the object must
    // stay at one address; the header forbids copying for that reason too.
    if (!SmsInitialize("doorlock-test", "1.0", &TXsmpSessionManager::NewClient, this,
                       AcceptLocalPeer, sizeof error, error))
        throw std::runtime_error(std::string("SmsInitialize: ") + error);
    if (!IceListenForConnections(&ListenerCount_, &Listeners_, sizeof error, error))
        throw std::runtime_error(std::string("IceListenForConnections: ") + error);
    for (int i = 0; i < ListenerCount_; ++i) {
        // Set on each listener before ProcessUntil can accept anything, so no peer gets in
        // unchecked by AcceptLocalPeer.
        IceSetHostBasedAuthProc(Listeners_[i], AcceptLocalPeer);
        char* address = IceGetListenConnectionString(Listeners_[i]);
        // Two local sockets are joined as "local/...,unix/...", the comma-separated form that
        // SESSION_MANAGER takes; other transports stay out of the address.
        if (IsLocalTransport(address)) Address_ += (Address_.empty() ? "" : ",") + std::string(address);
        std::free(address);
    }
    if (Address_.empty()) throw std::runtime_error("ICE opened no local socket");
}

TXsmpSessionManager::~TXsmpSessionManager() {
    // Walks a copy, because Forget erases from Connections_ while the loop runs.
    for (IceConn connection : std::vector<IceConn>(Connections_)) Forget(connection);
    IceFreeListenObjs(ListenerCount_, Listeners_);
}

// Called by the SM library when a peer sets up the session protocol. Returning 0 refuses the peer,
// and the library then frees the reason, which is why it is allocated with strdup. Once Forget has
// cleared Client_, another client can be taken.
Status TXsmpSessionManager::NewClient(SmsConn connection, SmPointer managerData,
                                      unsigned long* mask, SmsCallbacks* callbacks,
                                      char** failureReason) {
    auto* manager = static_cast<TXsmpSessionManager*>(managerData);
    if (manager->Client_ != nullptr) {
        *failureReason = ::strdup("this session manager keeps one client");
        return 0;
    }
    // Each bit in the mask promises a callback that is filled in below, so a new one needs both
    // its bit and its entry.
    manager->Client_ = connection;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;

    callbacks->register_client.manager_data = manager;
    callbacks->register_client.callback = [](SmsConn client, SmPointer data, char* previousId) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        // The previous id belongs to this callback and is dropped unused: a returning client gets
        // a fresh id as well.
        std::free(previousId);
        char* id = SmsGenerateClientID(client);
        const Status replied = id != nullptr && SmsRegisterClientReply(client, id);
        std::free(id);
        if (!replied) return Status(0);
        self->Note("RegisterClient");
        // A new client saves once right away, so that the session knows how to bring it back.
        SmsSaveYourself(client, SmSaveLocal, False, SmInteractStyleNone, False);
        return Status(1);
    };
    callbacks->interact_request.manager_data = manager;
    callbacks->interact_request.callback = [](SmsConn client, SmPointer data, int dialogType) {
        static_cast<TXsmpSessionManager*>(data)->Note(
            dialogType == SmDialogError ? "InteractRequest(error)" : "InteractRequest(normal)");
        // The only client: its turn to interact is now.
        SmsInteract(client);
    };
    callbacks->interact_done.manager_data = manager;
    callbacks->interact_done.callback = [](SmsConn client, SmPointer data, Bool cancelShutdown) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        self->Note(cancelShutdown ? "InteractDone(cancel)" : "InteractDone(go on)");
        // The flag falls before the answer goes out, so a SaveYourselfDone that comes after the
        // cancel is completed like a checkpoint. A cancel outside a log-off is only noted.
        if (cancelShutdown && self->Shutdown_) {
            self->Shutdown_ = false;
            SmsShutdownCancelled(client);
        }
    };
    callbacks->save_yourself_request.manager_data = manager;
    callbacks->save_yourself_request.callback = [](SmsConn, SmPointer data, int, Bool, int, Bool,
                                                   Bool) {
        static_cast<TXsmpSessionManager*>(data)->Note("SaveYourselfRequest");
    };
    callbacks->save_yourself_phase2_request.manager_data = manager;
    callbacks->save_yourself_phase2_request.callback = [](SmsConn client, SmPointer data) {
        // Phase 2 exists to let other clients finish phase 1 first; with a single client there is
        // nobody to wait for.
        static_cast<TXsmpSessionManager*>(data)->Note("SaveYourselfPhase2Request");
        SmsSaveYourselfPhase2(client);
    };
    callbacks->save_yourself_done.manager_data = manager;
    callbacks->save_yourself_done.callback = [](SmsConn client, SmPointer data, Bool success) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        self->Note(success ? "SaveYourselfDone(success)" : "SaveYourselfDone(failure)");
        // A checkpoint is complete once its one client has saved; a log-off waits for Die.
        if (!self->Shutdown_) SmsSaveComplete(client);
    };
    callbacks->close_connection.manager_data = manager;
    callbacks->close_connection.callback = [](SmsConn client, SmPointer data, int count,
                                              char** reasons) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        SmFreeReasons(count, reasons);
        self->Note("CloseConnection");
        // This runs inside IceProcessMessages, so ICE puts off freeing the connection until the
        // dispatch ends. Neither the client nor the connection may be used after this call.
        self->Forget(SmsGetIceConnection(client));
    };
    callbacks->set_properties.manager_data = manager;
    callbacks->set_properties.callback = [](SmsConn, SmPointer data, int count,
                                            SmProp** properties) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        // The array, the properties and their contents are the callback's to free, so the values
        // are copied out first. Setting a name again replaces its whole list.
        for (int i = 0; i < count; ++i) {
            self->Properties_[properties[i]->name] = PropertyValues(*properties[i]);
            SmFreeProperty(properties[i]);
        }
        std::free(properties);
    };
    callbacks->delete_properties.manager_data = manager;
    callbacks->delete_properties.callback = [](SmsConn, SmPointer data, int count, char** names) {
        auto* self = static_cast<TXsmpSessionManager*>(data);
        for (int i = 0; i < count; ++i) {
            // A name that was never set is simply ignored.
            self->Properties_.erase(names[i]);
            std::free(names[i]);
        }
        std::free(names);
    };
    callbacks->get_properties.manager_data = manager;
    callbacks->get_properties.callback = [](SmsConn client, SmPointer) {
        SmsReturnProperties(client, 0, nullptr);
    };
    return 1;
}

bool TXsmpSessionManager::ProcessUntil(const std::function<bool()>& done,
                                       std::chrono::seconds wait) {
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // wait of zero.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::vector<pollfd> watched;
        for (int i = 0; i < ListenerCount_; ++i)
            watched.push_back({IceGetListenConnectionNumber(Listeners_[i]), POLLIN, 0});
        // Accept and Process change Connections_, so the round works on a copy that keeps the
        // order of `watched`. With 2 listeners, connections[0] is watched[2]; a connection
        // accepted in this round is polled in the next.
        const std::vector<IceConn> connections = Connections_;
        for (IceConn connection : connections)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // A timeout or an interrupted poll leads back to the condition and the deadline; the 100
        // ms limit keeps a quiet socket from holding up either check.
        if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
        const auto listeners = static_cast<std::size_t>(ListenerCount_);
        for (std::size_t i = 0; i < listeners; ++i)
            if (watched[i].revents != 0) Accept(Listeners_[i]);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // An earlier message in this round may have closed it.
            if (watched[listeners + i].revents != 0 &&
                std::ranges::find(Connections_, connections[i]) != Connections_.end())
                Process(connections[i]);
        }
    }
    return true;
}

void TXsmpSessionManager::Accept(IceListenObj listener) {
    IceAcceptStatus status = IceAcceptSuccess;
    IceConn connection = IceAcceptConnection(listener, &status);
    // The connection is still being set up here: its handshake goes on through Process, and
    // NewClient runs only later.
    if (connection != nullptr && status == IceAcceptSuccess) Connections_.push_back(connection);
}

void TXsmpSessionManager::Process(IceConn connection) {
    switch (IceProcessMessages(connection, nullptr, nullptr)) {
        case IceProcessMessagesSuccess:
            break;
        case IceProcessMessagesIOError:
            // Compared before Forget, which clears Client_. A lost connection that is not the
            // client's leaves no message.
            if (Client_ != nullptr && SmsGetIceConnection(Client_) == connection)
                Note("ConnectionLost");
            Forget(connection);
            break;
        case IceProcessMessagesConnectionClosed:
            // Closed by ICE itself, which has freed it.
            std::erase(Connections_, connection);
            break;
    }
}

// The session layer is cleaned up before the ICE connection under it is closed. With shutdown
// negotiation off, closing does not ask the peer for consent, which a peer that has gone could not
// give.
void TXsmpSessionManager::Forget(IceConn connection) {
    if (Client_ != nullptr && SmsGetIceConnection(Client_) == connection) {
        SmsCleanUp(Client_);
        Client_ = nullptr;
    }
    std::erase(Connections_, connection);
    IceSetShutdownNegotiation(connection, False);
    IceCloseConnection(connection);
}

void TXsmpSessionManager::SaveYourself(int saveType, bool shutdown, int interactStyle) {
    if (Client_ == nullptr) throw std::logic_error("no client to save");
    // Set before the request is sent, since the callbacks choose their answers by it: with true,
    // SaveYourselfDone gets no SmsSaveComplete and InteractDone(cancel) calls the log-off off.
    Shutdown_ = shutdown;
    SmsSaveYourself(Client_, saveType, shutdown ? True : False, interactStyle, False);
}

void TXsmpSessionManager::Die() {
    if (Client_ == nullptr) throw std::logic_error("no client to end");
    // Only sends the message; Client_ stays set until a later ProcessUntil sees the connection
    // close.
    SmsDie(Client_);
}

bool TXsmpSessionManager::Said(const std::string& message) const {
    return std::ranges::find(Messages_, message) != Messages_.end();
}

std::vector<std::string> TXsmpSessionManager::TakeMessages() { return std::exchange(Messages_, {}); }

// Returns a copy; a property set without values gives an empty list, not nullopt.
std::optional<std::vector<std::string>> TXsmpSessionManager::Property(const std::string& name) const {
    const auto found = Properties_.find(name);
    if (found == Properties_.end()) return std::nullopt;
    return found->second;
}

}  // namespace doorlock::testing
