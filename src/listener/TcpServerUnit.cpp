#include "TcpServerUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace doorlock {

// What the listener and its connection threads share. Threads hold it by shared pointer, so
// a thread that outlives the listener still finds it.
class TConnectionRegistry {
public:
    void ThreadStarting(int socket, std::uint32_t address) {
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
    void Close(int& socket) {
        const std::lock_guard lock(Mutex_);
        if (socket < 0) return;
        const auto entry = Sockets_.find(socket);
        if (entry != Sockets_.end()) {
            const auto count = PerAddress_.find(entry->second);
            if (--count->second == 0) PerAddress_.erase(count);
            Sockets_.erase(entry);
        }
        ::close(socket);
        socket = -1;
    }

    // Ends every read that is waiting for a request: the receiving side alone is shut down,
    // so a request already being handled still sends its response. The owning threads close
    // the sockets.
    void ShutdownAll() {
        const std::lock_guard lock(Mutex_);
        for (const auto& [socket, address] : Sockets_) ::shutdown(socket, SHUT_RD);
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
    std::unordered_map<int, std::uint32_t> Sockets_;  // open socket -> peer address
    std::unordered_map<std::uint32_t, std::size_t> PerAddress_;
    std::size_t Threads_ = 0;
};

// TConnection

TConnection::TConnection(int socket, std::shared_ptr<TConnectionRegistry> registry,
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
        pollfd waiting{Socket_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(
                                                  left.count(), std::numeric_limits<int>::max())));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR)
            throw EConnectionError(std::string("Socket Error: ") + std::strerror(errno));
    }
}

std::size_t TConnection::Receive() {
    if (RequestDeadline_ && !WaitReadable(*RequestDeadline_))
        throw EConnectionError("Read timed out.");
    const std::size_t old = Buffer_.size();
    Buffer_.resize(old + ReceiveSize);
    ssize_t received;
    do {
        received = ::recv(Socket_, Buffer_.data() + old, ReceiveSize, 0);
    } while (received < 0 && errno == EINTR);
    Buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(received, 0)));
    if (received < 0) throw EConnectionError(std::string("Socket Error: ") + std::strerror(errno));
    return static_cast<std::size_t>(received);
}

void TConnection::Write(std::string_view bytes) {
    Answered_ = true;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(Socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) throw EConnectionError(std::string("Socket Error: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TConnection::Disconnect() {
    if (Socket_ >= 0) {
        ::shutdown(Socket_, SHUT_WR);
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
            const ssize_t received = ::recv(Socket_, scratch, sizeof scratch, 0);
            if (received < 0 && errno == EINTR) continue;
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
    int Socket;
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
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) throw EListenerError(BindErrorText);
    const int reuse = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(Port_);
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, ListenBacklog) != 0) {
        ::close(listening);
        throw EListenerError(BindErrorText);
    }
    ListenSocket_ = listening;
    Acceptor_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) AcceptLoop();
    });
}

void TTcpServer::AcceptLoop() {
    pollfd waiting{ListenSocket_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(AcceptSlice.count())) <= 0) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int socket =
        ::accept4(ListenSocket_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (socket < 0) {
        // Out of descriptors or memory: let the slice pass instead of spinning on the backlog.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(AcceptSlice);
        return;
    }
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (!Admit(address)) {
        ::close(socket);  // nothing is read from a refused peer
        return;
    }
    StartConnectionThread(socket, address);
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

void TTcpServer::StartConnectionThread(int socket, std::uint32_t address) {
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
    int unserved = socket;
    Registry_->Close(unserved);
    Registry_->ThreadEnded();
}

void TTcpServer::Deactivate() {
    if (!Active()) return;
    Acceptor_.request_stop();
    Acceptor_.join();
    ::close(ListenSocket_);
    ListenSocket_ = -1;
    Registry_->ShutdownAll();
    if (!Registry_->WaitForThreads()) throw EListenerError(StopTimeoutText);
}

void TTcpServer::WaitForConnections() { Registry_->WaitUntilNoThreads(); }

std::size_t TTcpServer::RunningConnections() const { return Registry_->Running(); }

}  // namespace doorlock
