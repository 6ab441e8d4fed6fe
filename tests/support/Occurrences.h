#pragma once

#include <cstddef>
#include <string>

namespace doorlock::testing {

// How many times the part stands in the text (a log, a journal), overlapping ones too.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

}  // namespace doorlock::testing
