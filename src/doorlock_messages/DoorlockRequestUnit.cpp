#include "DoorlockRequestUnit.h"

#include <string_view>

namespace doorlock {
namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string RequestType(const TXmlNode& root) {
    const std::string type = root.AttributeByName("type");
    std::string_view trimmed = type;
    while (!trimmed.empty() && IsBlankOrControl(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsBlankOrControl(trimmed.back())) trimmed.remove_suffix(1);
    return std::string(trimmed);
}

std::string ChildValue(const TXmlNode& root, std::size_t position) {
    const TXmlNode node = root.ChildAt(position);
    if (!node) {
        throw EMissingNodeError("the request has no child node at position " +
                                std::to_string(position));
    }
    return node.Value();
}

}  // namespace doorlock
