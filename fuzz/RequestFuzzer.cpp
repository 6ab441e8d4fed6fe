// Request bytes as they come off the connection, through everything the handler does with
// them before it touches the lock: decoding, parsing, the type, the ten fields with their
// date-times and flag, the text the log gets, and the response the request would be answered
// with. Only the documented failures of a bad request may end the reading; any other
// exception, a crash or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ConvertUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockRequestUnit.h"
#include "DoorlockResponseUnit.h"
#include "DoorlockXmlUnit.h"
#include "FuzzCheck.h"
#include "RequestDecoderUnit.h"
#include "TextCodecUnit.h"

namespace {

using namespace doorlock;

constexpr std::size_t LongestRequest = 16384;  // the listener refuses anything longer

const TFormatSettings& Settings() {
    static const TFormatSettings settings = DoorlockFormatSettings();
    return settings;
}

// The response a request of this type would get, built and read back the way a front desk
// reads it.
void CheckResponse(const std::string& type, std::int64_t cardNo) {
    TResponse response;
    const bool succeeded = (cardNo & 1) == 0;
    response.ResultCode = succeeded ? ResultCodeSucceeded : ResultCodeFailed;
    if (type == "IssueCard") {
        response.ResultMessage = succeeded ? IssueCardSucceededMessage : IssueCardFailedMessage;
    } else if (type == "ReadCard") {
        response.ResultMessage = succeeded ? ReadCardSucceededMessage : ReadCardFailedMessage;
    } else {
        response.ResultMessage = succeeded ? EraseCardSucceededMessage : EraseCardFailedMessage;
    }
    response.CardNo = cardNo;
    const std::string text = BuildResponseXml(response);
    const std::string bytes = EncodeResponseText(text);
    FUZZ_CHECK(bytes.size() == text.size() + 1 && bytes.back() == '\0');
    FUZZ_CHECK(bytes.find('\0') == text.size());
    const TXmlDocument document(text);
    const TXmlNode root = document.Root();
    FUZZ_CHECK(root.ChildCount() == 4);
    FUZZ_CHECK(ChildValue(root, 0).empty());
    FUZZ_CHECK(ChildValue(root, 1) == response.ResultCode);
    FUZZ_CHECK(ChildValue(root, 2) == response.ResultMessage);
    FUZZ_CHECK(ChildValue(root, 3) == std::to_string(cardNo));
}

void ReadFields(const TXmlNode& root, std::int64_t& cardNo) {
    std::string values[11];
    for (std::size_t position = 1; position <= 10; ++position) {
        values[position] = ChildValue(root, position);
        cardNo = cardNo * 31 + static_cast<std::int64_t>(values[position].size());
    }
    for (std::size_t date : {6u, 8u}) {
        const std::string text = values[date] + " " + values[date + 1];
        if (const auto value = TryStrToDateTime(text, Settings(), 2024)) {
            const TDateTimeParts parts = DecodeDateTime(*value);
            FUZZ_CHECK(parts.Month >= 1 && parts.Month <= 12 && parts.Day >= 1 && parts.Day <= 31);
        }
    }
    (void)StrToFlag(values[10], Settings());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > LongestRequest) return -1;  // never reaches the handler
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeRequestText(bytes);
    (void)Utf8ToAnsi("收到消息: \r\n" + text);

    std::int64_t cardNo = 0;
    std::string type;
    try {
        const TXmlDocument document(text);
        const TXmlNode root = document.Root();
        FUZZ_CHECK(root && root.IsElement());
        type = RequestType(root);
        FUZZ_CHECK(type.empty() || (static_cast<unsigned char>(type.front()) > 0x20 &&
                                    static_cast<unsigned char>(type.back()) > 0x20));
        const std::size_t children = root.ChildCount();
        FUZZ_CHECK(!root.ChildAt(children));
        for (std::size_t position = 0; position < children && position < 64; ++position)
            FUZZ_CHECK(root.ChildAt(position));
        ReadFields(root, cardNo);
    } catch (const EXmlParseError&) {
        FUZZ_CHECK(type.empty());
    } catch (const EMissingNodeError&) {
    }
    CheckResponse(type, cardNo);
    return 0;
}
