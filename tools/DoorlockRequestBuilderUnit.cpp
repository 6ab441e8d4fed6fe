#include "DoorlockRequestBuilderUnit.h"

#include "DoorlockRequestUnit.h"
#include "DoorlockXmlUnit.h"

namespace doorlock {
namespace {

std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::string Element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + Escaped(value) + "</" + name + ">";
}

}  // namespace

// The server reads the fields by their position; the first child is not read.
std::string BuildIssueCardRequest(const TIssueCardRequest& r) {
    return "<DoorRequest type=\"IssueCard\"><Version>1</Version>" +
           Element("RegisterId", r.RegisterId) + Element("BuildingCode", r.BuildingCode) +
           Element("FloorCode", r.FloorCode) + Element("RoomNo", r.RoomNo) +
           Element("GuestName", r.GuestName) + Element("CheckInDate", r.CheckInDate) +
           Element("CheckInTime", r.CheckInTime) + Element("CheckOutDate", r.CheckOutDate) +
           Element("CheckOutTime", r.CheckOutTime) + Element("IsCopy", r.IsCopy ? "1" : "0") +
           "</DoorRequest>";
}

std::string BuildReadCardRequest() { return "<DoorRequest type=\"ReadCard\"/>"; }
std::string BuildEraseCardRequest() { return "<DoorRequest type=\"EraseCard\"/>"; }

std::optional<TParsedResponse> ParseResponse(const std::string& received) {
    if (received.empty() || received.back() != '\0') return std::nullopt;
    try {
        const TXmlDocument document(std::string_view(received).substr(0, received.size() - 1));
        const TXmlNode root = document.Root();
        // RequestID, ResultCode, ResultMessage, CardNo
        return TParsedResponse{ChildValue(root, 1), ChildValue(root, 2), ChildValue(root, 3)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace doorlock
