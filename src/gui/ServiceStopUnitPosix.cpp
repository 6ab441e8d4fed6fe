#include "ServiceStopUnit.h"

#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace doorlock {
namespace {

// The signal handler may only write to a descriptor; the window thread reads the other end.
int SignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(SignalPipe[1], &byte, 1);
}

}  // namespace

struct TServiceStop::TWatch {
    std::unique_ptr<QSocketNotifier> Notifier;
};

TServiceStop::TServiceStop(QObject* parent) : QObject(parent), Watch_(std::make_unique<TWatch>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        throw std::runtime_error("cannot watch for stop signals");
    Watch_->Notifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
    connect(Watch_->Notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const ssize_t ignored = ::read(SignalPipe[0], &byte, 1);
        emit Requested();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TServiceStop::~TServiceStop() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    Watch_->Notifier.reset();
    ::close(SignalPipe[0]);
    ::close(SignalPipe[1]);
    SignalPipe[0] = SignalPipe[1] = -1;
}

}  // namespace doorlock
