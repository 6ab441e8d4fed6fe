#pragma once

#include <optional>
#include <string>

namespace doorlock {

// The fields of an IssueCard request as the front desk fills them in.
struct TIssueCardRequest {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    std::string CheckInDate;   // "2024-05-01"
    std::string CheckInTime;   // "14:00:00"
    std::string CheckOutDate;
    std::string CheckOutTime;
    bool IsCopy = false;
};

std::string BuildIssueCardRequest(const TIssueCardRequest& request);
std::string BuildReadCardRequest();
std::string BuildEraseCardRequest();

// The fields of a DoorResponse as the server sent them.
struct TParsedResponse {
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
};

// Reads the bytes the server sent (the response text and its zero byte); empty when there are
// none or they are no DoorResponse.
std::optional<TParsedResponse> ParseResponse(const std::string& received);

}  // namespace doorlock
