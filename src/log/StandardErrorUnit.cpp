#include "StandardErrorUnit.h"

#include <unistd.h>

#include <cerrno>

namespace doorlock {
namespace {

bool WriteAllToStandardError(const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void WriteStandardErrorLine(std::string_view line) noexcept {
    if (WriteAllToStandardError(line.data(), line.size())) WriteAllToStandardError("\n", 1);
}

}  // namespace doorlock
