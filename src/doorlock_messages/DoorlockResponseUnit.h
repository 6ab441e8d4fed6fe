#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorlock {

// The four fields of a door-lock response. Nothing ever sets RequestID: its element is always
// sent empty.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::int64_t CardNo = 0;
};

inline constexpr std::string_view ResultCodeSucceeded = "200";
inline constexpr std::string_view ResultCodeFailed = "500";

inline constexpr std::string_view IssueCardSucceededMessage = "发卡成功";
inline constexpr std::string_view IssueCardFailedMessage = "发卡失败";
inline constexpr std::string_view ReadCardSucceededMessage = "读卡成功";
inline constexpr std::string_view ReadCardFailedMessage = "读卡失败";
// The front desks receive the two erase messages with their trailing blank.
inline constexpr std::string_view EraseCardSucceededMessage = "注销卡成功 ";
inline constexpr std::string_view EraseCardFailedMessage = "注销卡失败 ";

// The DoorResponse text: the fields inserted as they are (none of them ever needs escaping),
// CardNo in signed decimal; no declaration, no white space.
std::string BuildResponseXml(const TResponse& response);

// The bytes that go on the wire for a response text: its UTF-8, then one zero byte.
std::string EncodeResponseText(std::string_view responseText);

}  // namespace doorlock
