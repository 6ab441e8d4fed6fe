#include "DoorlockMessageHandlerUnit.h"

#include "BaseDoorlockUnit.h"
#include "ConvertUnit.h"
#include "DoorlockRequestUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {
namespace {

// Field positions of an IssueCard request; position 0 is not read.
enum TIssueCardField : std::size_t {
    RegisterIdField = 1,
    BuildingCodeField,
    FloorCodeField,
    RoomNoField,
    GuestNameField,
    CheckInDateField,
    CheckInTimeField,
    CheckOutDateField,
    CheckOutTimeField,
    IsCopyField,
};

TDateTime ReadDateTime(const TXmlNode& root, std::size_t datePosition, std::size_t timePosition) {
    const std::string date = ChildValue(root, datePosition);
    const std::string time = ChildValue(root, timePosition);
    return StrToDateTime(date + " " + time);
}

void SetResult(TResponse& response, bool succeeded, std::string_view succeededMessage,
               std::string_view failedMessage) {
    response.ResultCode = succeeded ? ResultCodeSucceeded : ResultCodeFailed;
    response.ResultMessage = succeeded ? succeededMessage : failedMessage;
}

}  // namespace

TDoorlockMessageHandler::TDoorlockMessageHandler(TDoorlockServices services,
                                                 std::shared_ptr<TCardIssueRules> rules)
    : Services_(std::move(services)), Rules_(std::move(rules)) {}

void TDoorlockMessageHandler::Log(std::string_view message) const {
    Services_.LogFile->WriteLog(message);
}

void TDoorlockMessageHandler::HandleMessage(TResponseSink& connection,
                                            const std::string& RequestText) {
    Log("收到消息: \r\n" + RequestText);
    const TXmlDocument document(RequestText);
    const TXmlNode root = document.Root();
    const std::string type = RequestType(root);
    Log("执行操作->");

    TResponse response;
    std::int64_t cardNo = 0;
    if (type == "IssueCard") {
        const bool written = DoIssueCard(root, cardNo);
        SetResult(response, written, IssueCardSucceededMessage, IssueCardFailedMessage);
        response.CardNo = cardNo;
        Log("房间(" + ChildValue(root, RoomNoField) + (written ? ")发卡成功" : ")发卡失败"));
        SendResponse(connection, response);
    } else if (type == "ReadCard") {
        const bool read = DoReadCard(cardNo);
        SetResult(response, read, ReadCardSucceededMessage, ReadCardFailedMessage);
        if (read) response.CardNo = cardNo;
        Log(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败"));
        SendResponse(connection, response);
    } else if (type == "EraseCard") {
        const bool erased = DoEraseCard();
        SetResult(response, erased, EraseCardSucceededMessage, EraseCardFailedMessage);
        Log(erased ? "注销卡成功" : "注销卡失败");
        SendResponse(connection, response);
    }
    Log("完成一次操作");
}

bool TDoorlockMessageHandler::DoIssueCard(const TXmlNode& Root, std::int64_t& CardNo) {
    const TSysOption& options = *Services_.SysOption;
    TCardIssue issue;
    issue.RegisterId = ChildValue(Root, RegisterIdField);
    issue.BuildingCode = ChildValue(Root, BuildingCodeField);
    issue.FloorCode = ChildValue(Root, FloorCodeField);
    issue.RoomNo = ChildValue(Root, RoomNoField);
    issue.GuestName = ChildValue(Root, GuestNameField);
    const TDateTime checkInTime = ReadDateTime(Root, CheckInDateField, CheckInTimeField);
    issue.RequestedStart = DecMinute(checkInTime, options.DelayMinutes);
    const TDateTime checkOutTime = ReadDateTime(Root, CheckOutDateField, CheckOutTimeField);
    issue.EndTime = IncMinute(checkOutTime, options.DelayMinutes2);
    issue.IsCopy = StrToFlag(ChildValue(Root, IsCopyField));
    issue.RecordCheckInTime = issue.RequestedStart;
    issue.RecordCheckOutTime = issue.EndTime;
    return Rules_->Issue(issue, CardNo);
}

bool TDoorlockMessageHandler::DoReadCard(std::int64_t& CardNo) {
    return Services_.Doorlock && Services_.Doorlock->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::DoEraseCard() {
    return Services_.Doorlock && Services_.Doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(TResponseSink& connection, const TResponse& Response) {
    try {
        connection.Write(EncodeResponseText(BuildResponseXml(Response)));
    } catch (const std::exception&) {
        // The front desk has gone; the request is done all the same.
    }
}

}  // namespace doorlock
