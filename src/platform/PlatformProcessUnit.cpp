/*
 * Splits what ExecutablePath returns at its last "/" into directory and file name.
 */
#include "PlatformProcessUnit.h"

#include <stdexcept>

namespace doorlock {

std::string ExecutableDirectory() {
    const std::string exe = ExecutablePath();
    // Without a "/", npos + 1 wraps to 0, giving an empty directory here and the whole text in
    // ExecutableName.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string ExecutableName() {
    try {
        const std::string exe = ExecutablePath();
        return exe.substr(exe.rfind('/') + 1);
    } catch (const std::runtime_error&) {
        return {};
    }
}

}  // namespace doorlock
