/*
 * Returns what the platform layer's ExecutableDirectory gives, unchanged.
 */
#include "ExeDirUnit.h"

#include "PlatformProcessUnit.h"

namespace doorlock {

std::string ExeDirectory() {
    return ExecutableDirectory();
}

}  // namespace doorlock
