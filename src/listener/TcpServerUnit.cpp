#include "TcpServerUnit.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace doorlock {

// What the listener and its connection threads share. Threads hold it by shared pointer, so
// a thread that outlives the listener still finds it.
class TConnectionRegistry {
public:
    void ThreadStarting(TSocketHandle socket, std::uint32_t address) {
        const std::lock_guard lock(Mutex_);
        ++Threads_;
        Sockets_.emplace(socket, address);
        ++PerAddress_[address];
    }

    void ThreadEnded() {
        const std::lock_guard lock(Mutex_);
        --Threads_;
        ThreadsChanged_.notify_all();
    }

    // Closes the socket unless it is already closed; the registry's lock keeps a stop from
    // shutting down a number that the system has meanwhile given to another file.
    void Close(TSocketHandle& socket) {
        const std::lock_guard lock(Mutex_);
        if (socket == InvalidSocket) return;
        const auto entry = Sockets_.find(socket);
        if (entry != Sockets_.end()) {
            const auto count = PerAddress_.find(entry->second);
            if (--count->second == 0) PerAddress_.erase(count);
            Sockets_.erase(entry);
        }
        CloseSocket(socket);
        socket = InvalidSocket;
    }

    // Ends every read that is waiting for a request: the receiving side alone is shut down,
    // so a request already being handled still sends its response. The owning threads close
    // the sockets.
    void ShutdownAll() {
        const std::lock_guard lock(Mutex_);
        for (const auto& [socket, address] : Sockets_) ShutdownReceiving(socket);
    }

    std::size_t ConnectionsFrom(std::uint32_t address) const {
        const std::lock_guard lock(Mutex_);
        const auto count = PerAddress_.find(address);
        return count == PerAddress_.end() ? 0 : count->second;
    }

    bool WaitForThreads() {
        std::unique_lock lock(Mutex_);
        for (int step = 0; step < StopWaitSteps && Threads_ > 0; ++step)
            ThreadsChanged_.wait_for(lock, StopWaitStep, [this] { return Threads_ == 0; });
        return Threads_ == 0;
    }

    void WaitUntilNoThreads() {
        std::unique_lock lock(Mutex_);
        ThreadsChanged_.wait(lock, [this] { return Threads_ == 0; });
    }

    std::size_t Running() const {
        const std::lock_guard lock(Mutex_);
        return Threads_;
    }

private:
    mutable std::mutex Mutex_;
    std::condition_variable ThreadsChanged_;
    std::unordered_map<TSocketHandle, std::uint32_t> Sockets_;  // open socket -> peer address
    std::unordered_map<std::uint32_t, std::size_t> PerAddress_;
    std::size_t Threads_ = 0;
};

// TConnection

TConnection::TConnection(TSocketHandle socket, std::shared_ptr<TConnectionRegistry> registry,
                         std::chrono::seconds requestTimeout)
    : Socket_(socket), Registry_(std::move(registry)) {
    if (requestTimeout.count() > 0)
        RequestDeadline_ = std::chrono::steady_clock::now() + requestTimeout;
}

TConnection::~TConnection() { Registry_->Close(Socket_); }

std::string TConnection::ReadRequest() {
    for (;;) {
        const auto nul = std::find(Buffer_.begin() + static_cast<std::ptrdiff_t>(Searched_),
                                   Buffer_.end(), '\0');
        if (nul != Buffer_.end()) {
            const auto length = static_cast<std::size_t>(nul - Buffer_.begin());
            if (length > MaxRequestLength) throw EConnectionError("Max line length exceeded.");
            std::string request = Buffer_.substr(0, length);
            Buffer_.erase(0, length + 1);
            Searched_ = 0;
            return request;
        }
        Searched_ = Buffer_.size();
        if (Buffer_.size() > MaxRequestLength) throw EConnectionError("Max line length exceeded.");
        if (PeerClosed_) throw EConnectionError("Connection Closed Gracefully.");
        if (Receive() == 0) PeerClosed_ = true;
    }
}

bool TConnection::WaitReadable(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const TWaitOutcome outcome = doorlock::WaitReadable(Socket_, left);
        if (outcome == TWaitOutcome::Readable) return true;
        if (outcome == TWaitOutcome::Failed)
            throw EConnectionError(std::string("Socket Error: ") + LastSocketErrorText());
    }
}

std::size_t TConnection::Receive() {
    if (RequestDeadline_ && !WaitReadable(*RequestDeadline_))
        throw EConnectionError("Read timed out.");
    const std::size_t old = Buffer_.size();
    Buffer_.resize(old + ReceiveSize);
    const std::ptrdiff_t received = ReceiveSome(Socket_, Buffer_.data() + old, ReceiveSize);
    if (received < 0) {
        const std::string reason = LastSocketErrorText();
        Buffer_.resize(old);
        throw EConnectionError("Socket Error: " + reason);
    }
    Buffer_.resize(old + static_cast<std::size_t>(received));
    return static_cast<std::size_t>(received);
}

void TConnection::Write(std::string_view bytes) {
    Answered_ = true;
    if (!SendAll(Socket_, bytes))
        throw EConnectionError(std::string("Socket Error: ") + LastSocketErrorText());
}

void TConnection::Disconnect() {
    if (Socket_ != InvalidSocket) {
        ShutdownSending(Socket_);
        if (Answered_) Drain();
    }
    Registry_->Close(Socket_);
}

// Reads and drops until the client closes, DrainLimit bytes have come or DrainTime has passed.
void TConnection::Drain() {
    const auto deadline = std::chrono::steady_clock::now() + DrainTime;
    char scratch[4096];
    std::size_t drained = 0;
    try {
        while (drained < DrainLimit && WaitReadable(deadline)) {
            const std::ptrdiff_t received = ReceiveSome(Socket_, scratch, sizeof scratch);
            if (received <= 0) return;
            drained += static_cast<std::size_t>(received);
        }
    } catch (const EConnectionError&) {
        // The socket failed; closing it is all that is left.
    }
}

// TTcpServer

namespace {

struct TConnectionThreadArgs {
    TSocketHandle Socket;
    std::shared_ptr<TConnectionRegistry> Registry;
    TTcpServer::TExecute Execute;
    std::chrono::seconds RequestTimeout;
};

void* RunConnection(void* raw) {
    std::unique_ptr<TConnectionThreadArgs> args(static_cast<TConnectionThreadArgs*>(raw));
    {
        TConnection connection(args->Socket, args->Registry, args->RequestTimeout);
        try {
            args->Execute(connection);
        } catch (...) {
            // A failed connection ends quietly; the listener goes on serving the others.
        }
        connection.Disconnect();
    }
    const auto registry = std::move(args->Registry);
    args.reset();  // everything the thread holds goes before it counts itself out
    registry->ThreadEnded();
    return nullptr;
}

// Why the port could not be taken, in words: the system's reason, read first, and who holds the
// port where the system tells it.
std::string BindFailureWords(std::uint16_t port) {
    const std::string reason = LastSocketErrorText();
    std::string words = "端口 " + std::to_string(port) + " 无法监听（" + reason + "）";
    if (const std::optional<TPortHolder> holder = ListeningProgram(port)) {
        words += "，占用该端口的程序：" + (holder->Name.empty() ? "?" : holder->Name) +
                 "（进程号 " + std::to_string(holder->Pid) + "）";
    }
    return words;
}

}  // namespace

TTcpServer::TTcpServer(TExecute execute)
    : Execute_(std::move(execute)), Registry_(std::make_shared<TConnectionRegistry>()) {}

TTcpServer::~TTcpServer() {
    try {
        if (Active()) Deactivate();
    } catch (const EListenerError&) {
        // Threads that outlived the wait keep what they use alive themselves.
    }
}

void TTcpServer::Activate() {
    if (Active()) return;
    const TSocketHandle listening = ListenTcp(Port_, ListenBacklog);
    if (listening == InvalidSocket) {
        std::string words = BindFailureWords(Port_);
        throw EListenerStartError(BindErrorText, std::move(words));
    }
    ListenSocket_ = listening;
    LastAcceptTurn_ = std::chrono::steady_clock::now().time_since_epoch().count();
    Acceptor_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) AcceptLoop();
    });
}

void TTcpServer::AcceptLoop() {
    LastAcceptTurn_ = std::chrono::steady_clock::now().time_since_epoch().count();
    if (WaitReadable(ListenSocket_, AcceptSlice) != TWaitOutcome::Readable) return;
    const TAcceptedConnection accepted = AcceptConnection(ListenSocket_);
    if (accepted.Outcome == TAcceptOutcome::OutOfResources) {
        // Let the slice pass instead of spinning on the backlog.
        std::this_thread::sleep_for(AcceptSlice);
        return;
    }
    if (accepted.Outcome != TAcceptOutcome::Accepted) return;
    if (!Admit(accepted.PeerAddress)) {
        CloseSocket(accepted.Socket);  // nothing is read from a refused peer
        return;
    }
    StartConnectionThread(accepted.Socket, accepted.PeerAddress);
}

bool TTcpServer::Admit(std::uint32_t address) {
    std::optional<TRefusal> refusal;
    if (Limits_.Admits && !Limits_.Admits(address))
        refusal = TRefusal::NotAllowed;
    else if (Limits_.MaxConnectionsPerClient > 0 &&
             Registry_->ConnectionsFrom(address) >= Limits_.MaxConnectionsPerClient)
        refusal = TRefusal::TooManyConnections;
    if (refusal && RefusalReport_) RefusalReport_(address, *refusal);
    return !refusal;
}

void TTcpServer::StartConnectionThread(TSocketHandle socket, std::uint32_t address) {
    Registry_->ThreadStarting(socket, address);
    auto args = std::make_unique<TConnectionThreadArgs>(
        TConnectionThreadArgs{socket, Registry_, Execute_, Limits_.RequestTimeout});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, ConnectionStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, RunConnection, args.get());
    pthread_attr_destroy(&attributes);
    if (failed == 0) {
        args.release();  // the thread owns it now
        return;
    }
    // No thread to be had: the client sees its connection closed without an answer.
    TSocketHandle unserved = socket;
    Registry_->Close(unserved);
    Registry_->ThreadEnded();
}

void TTcpServer::Deactivate() {
    if (!Active()) return;
    Acceptor_.request_stop();
    Acceptor_.join();
    CloseSocket(ListenSocket_);
    ListenSocket_ = InvalidSocket;
    Registry_->ShutdownAll();
    if (!Registry_->WaitForThreads()) throw EListenerError(StopTimeoutText);
}

void TTcpServer::WaitForConnections() { Registry_->WaitUntilNoThreads(); }

std::size_t TTcpServer::RunningConnections() const { return Registry_->Running(); }

std::chrono::steady_clock::time_point TTcpServer::LastAcceptTurn() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(LastAcceptTurn_.load()));
}

}  // namespace doorlock
