#include "StandardErrorUnit.h"

#include <cstdio>

namespace doorlock {

void WriteStandardErrorLine(std::string_view line) noexcept {
    // Standard error is unbuffered; the flush is for a stream a caller made buffered.
    if (std::fwrite(line.data(), 1, line.size(), stderr) == line.size()) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace doorlock
