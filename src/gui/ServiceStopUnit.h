#pragma once

#include <QObject>
#include <memory>

namespace doorlock {

// Turns the system's requests to stop into a signal on the window thread, so that a service
// manager or Ctrl+C ends the program through its orderly shutdown: SIGTERM and SIGINT on POSIX
// systems, Ctrl+C and Ctrl+Break in the console the program was started from on Windows.
class TServiceStop : public QObject {
    Q_OBJECT

public:
    explicit TServiceStop(QObject* parent = nullptr);
    ~TServiceStop() override;

signals:
    void Requested();

private:
    // What the system needs to deliver the requests, one form per system.
    struct TWatch;
    std::unique_ptr<TWatch> Watch_;
};

}  // namespace doorlock
