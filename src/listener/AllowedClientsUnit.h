#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doorlock {

// The hosts that may connect, as the setting lists them: IPv4 addresses and CIDR ranges
// ("192.168.1.20", "10.0.0.0/24") separated by commas, blanks around them dropped. A list with
// no entries admits every host; a list with entries admits only what they name, so an entry
// that cannot be read narrows the list instead of opening it.
class TAllowedClients {
public:
    static TAllowedClients Parse(std::string_view text);

    bool AdmitsEveryone() const { return Ranges_.empty() && Unreadable_.empty(); }
    // address in host byte order.
    bool Admits(std::uint32_t address) const;
    // The entries that are no address or range, as written.
    const std::vector<std::string>& Unreadable() const { return Unreadable_; }

private:
    struct TRange {
        std::uint32_t Network;
        std::uint32_t Mask;
    };

    std::vector<TRange> Ranges_;
    std::vector<std::string> Unreadable_;
};

}  // namespace doorlock
