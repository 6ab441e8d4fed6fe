#include "AllowedClientsUnit.h"

#include <algorithm>
#include <optional>

#include "PlatformSocketUnit.h"

namespace doorlock {
namespace {

constexpr std::string_view Blanks = " \t";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// A prefix length of one or two decimal digits, 0 to 32.
std::optional<int> ReadPrefixLength(std::string_view text) {
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int length = std::stoi(std::string(text));
    if (length > 32) return std::nullopt;
    return length;
}

}  // namespace

TAllowedClients TAllowedClients::Parse(std::string_view text) {
    TAllowedClients allowed;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = Trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (entry.empty()) continue;

        const std::size_t slash = entry.find('/');
        const auto address = ParseIPv4Address(entry.substr(0, slash));
        const auto length =
            slash == std::string_view::npos ? std::optional<int>(32) : ReadPrefixLength(entry.substr(slash + 1));
        if (!address || !length) {
            allowed.Unreadable_.emplace_back(entry);
            continue;
        }
        const std::uint32_t mask = *length == 0 ? 0 : ~std::uint32_t{0} << (32 - *length);
        allowed.Ranges_.push_back({*address & mask, mask});
    }
    return allowed;
}

bool TAllowedClients::Admits(std::uint32_t address) const {
    if (AdmitsEveryone()) return true;
    return std::any_of(Ranges_.begin(), Ranges_.end(), [address](const TRange& range) {
        return (address & range.Mask) == range.Network;
    });
}

}  // namespace doorlock
