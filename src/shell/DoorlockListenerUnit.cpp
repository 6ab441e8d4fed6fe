#include "DoorlockListenerUnit.h"

#include "DoorlockMessageHandlerUnit.h"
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
TTcpServer::TExecute MakeExecute(TDoorlockServices services,
                                 std::shared_ptr<TCardIssueRules> rules) {
    return [services = std::move(services), rules = std::move(rules)](TConnection& connection) {
        TDoorlockMessageHandler handler(services, rules);
        const std::string request = connection.ReadRequest();
        TConnectionSink sink(connection);
        handler.HandleMessage(sink, DecodeRequestText(request));
    };
}

}  // namespace

TDoorlockListener::TDoorlockListener(TDoorlockServices services,
                                     std::shared_ptr<TCardIssueRules> rules,
                                     TMessagePane& infoMemo)
    : Services_(services),
      InfoMemo_(infoMemo),
      TCPServer_(MakeExecute(std::move(services), std::move(rules))) {}

void TDoorlockListener::StartServer() {
    const std::int32_t port = Services_.SysOption->DoorlockPortNo;
    const bool portExists = port >= 0 && port <= 65535;
    if (portExists) TCPServer_.SetPort(static_cast<std::uint16_t>(port));
    InfoMemo_.AppendLine("门锁接口监听服务器已经启动...");
    // A port number that no port has cannot be taken either.
    if (!portExists) throw EListenerError(BindErrorText);
    TCPServer_.Activate();
}

void TDoorlockListener::StopServer() {
    TCPServer_.Deactivate();
    InfoMemo_.AppendLine("接口监听服务器已经停止。");
}

}  // namespace doorlock
