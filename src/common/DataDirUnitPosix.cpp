#include "DataDirUnit.h"

namespace doorlock {

// Installed or not, the program's files lie beside it: the packages make the executable's
// directory writable by the service's group.
std::string DataDirectoryBeside(const std::string& ExecutableDirectory) {
    return ExecutableDirectory;
}

}  // namespace doorlock
