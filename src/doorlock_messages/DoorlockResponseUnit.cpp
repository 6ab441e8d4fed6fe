#include "DoorlockResponseUnit.h"

namespace doorlock {

std::string BuildResponseXml(const TResponse& response) {
    std::string text;
    text += "<DoorResponse><RequestID>";
    text += response.RequestID;
    text += "</RequestID>";
    text += "<ResultCode>";
    text += response.ResultCode;
    text += "</ResultCode>";
    text += "<ResultMessage>";
    text += response.ResultMessage;
    text += "</ResultMessage>";
    text += "<CardNo>";
    text += std::to_string(response.CardNo);
    text += "</CardNo>";
    text += "</DoorResponse>";
    return text;
}

std::string EncodeResponseText(std::string_view responseText) {
    // Texts inside the program are UTF-8 already.
    std::string bytes(responseText);
    bytes += '\0';
    return bytes;
}

}  // namespace doorlock
