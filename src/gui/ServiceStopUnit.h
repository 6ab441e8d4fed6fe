#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace doorlock {

// Turns SIGTERM and SIGINT into a signal on the window thread, so that a service manager or
// Ctrl+C ends the program through its orderly shutdown.
class TServiceStop : public QObject {
    Q_OBJECT

public:
    explicit TServiceStop(QObject* parent = nullptr);
    ~TServiceStop() override;

signals:
    void Requested();

private:
    std::unique_ptr<QSocketNotifier> Notifier_;
};

}  // namespace doorlock
