#include "DoorlockListenerUnit.h"

#include <algorithm>

#include "AllowedClientsUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "LogFileUnit.h"
#include "RequestDecoderUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

class TConnectionSink : public TResponseSink {
public:
    explicit TConnectionSink(TConnection& connection) : Connection_(connection) {}
    void Write(std::string_view bytes) override { Connection_.Write(bytes); }

private:
    TConnection& Connection_;
};

// What each connection's thread runs. It holds the shared objects by value, never the
// listener, so a thread that outlives the stop still has everything it uses.
TTcpServer::TExecute MakeExecute(TDoorlockServices services, std::shared_ptr<TCardIssueRules> rules,
                                 std::shared_ptr<TRequestsAtWork> atWork) {
    return [services = std::move(services), rules = std::move(rules),
            atWork = std::move(atWork)](TConnection& connection) {
        TDoorlockMessageHandler handler(services, rules);
        const std::string request = connection.ReadRequest();
        const TRequestsAtWork::TAtWork working(*atWork);
        TConnectionSink sink(connection);
        handler.HandleMessage(sink, DecodeRequestText(request));
    };
}

}  // namespace

TRequestsAtWork::TAtWork::TAtWork(TRequestsAtWork& requests) : Requests_(requests) {
    const std::lock_guard lock(Requests_.Mutex_);
    Began_ = Requests_.Began_.insert(TClock::now());
}

TRequestsAtWork::TAtWork::~TAtWork() {
    const std::lock_guard lock(Requests_.Mutex_);
    Requests_.Began_.erase(Began_);
}

std::optional<TRequestsAtWork::TClock::time_point> TRequestsAtWork::OldestBegan() const {
    const std::lock_guard lock(Mutex_);
    if (Began_.empty()) return std::nullopt;
    return *Began_.begin();
}

TDoorlockListener::TDoorlockListener(TDoorlockServices services,
                                     std::shared_ptr<TCardIssueRules> rules, TMessagePane& infoMemo)
    : Services_(services),
      InfoMemo_(infoMemo),
      AtWork_(std::make_shared<TRequestsAtWork>()),
      TCPServer_(MakeExecute(std::move(services), std::move(rules), AtWork_)) {}

void TDoorlockListener::StartServer() {
    const std::int32_t port = Services_.SysOption->DoorlockPortNo;
    if (port < 1 || port > 65535) {
        const std::string words = "门锁接口端口号 " + std::to_string(port) +
                                  " 无效：Option.ini 中 [SysOption] 的 DoorlockPortNo 应在 1 到 "
                                  "65535 之间";
        throw EListenerStartError(words, words);
    }
    TCPServer_.SetPort(static_cast<std::uint16_t>(port));
    ApplyListenerLimits();
    TCPServer_.Activate();
    // Only a listener that has its port says it started.
    InfoMemo_.AppendLine(StartedLine);
}

bool TDoorlockListener::Healthy(TRequestsAtWork::TClock::time_point now) const {
    if (!TCPServer_.Active() || now - TCPServer_.LastAcceptTurn() > StuckRequestBound) return false;
    const auto oldest = AtWork_->OldestBegan();
    return !oldest || now - *oldest <= StuckRequestBound;
}

void TDoorlockListener::ApplyListenerLimits() {
    const TSysOption& options = *Services_.SysOption;
    auto allowed = std::make_shared<const TAllowedClients>(
        TAllowedClients::Parse(options.AllowedClients));
    // An entry that cannot be read admits nobody; the operator learns which at each start.
    if (!allowed->Unreadable().empty()) {
        std::string entries;
        for (const std::string& entry : allowed->Unreadable())
            entries += (entries.empty() ? "" : ", ") + entry;
        Services_.LogFile->WriteLog("AllowedClients 中无法识别的项(不允许任何主机): " + entries);
    }
    TListenerLimits limits;
    if (!allowed->AdmitsEveryone())
        limits.Admits = [allowed](std::uint32_t address) { return allowed->Admits(address); };
    limits.RequestTimeout = std::chrono::seconds(std::max(options.RequestTimeoutSeconds, 0));
    limits.MaxConnectionsPerClient =
        static_cast<std::size_t>(std::max(options.MaxConnectionsPerClient, 0));
    RefusalLog_ =
        std::make_unique<TRefusalLog>(*Services_.LogFile, limits.MaxConnectionsPerClient);
    TCPServer_.SetLimits(std::move(limits));
    TCPServer_.SetRefusalReport([log = RefusalLog_.get()](std::uint32_t address,
                                                          TRefusal reason) {
        log->Refused(address, reason);
    });
}

void TDoorlockListener::StopServer() {
    TCPServer_.Deactivate();
    InfoMemo_.AppendLine(StoppedLine);
}

}  // namespace doorlock
