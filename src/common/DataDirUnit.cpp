#include "DataDirUnit.h"

#include "ExeDirUnit.h"
#include "PlatformProcessUnit.h"

namespace doorlock {

std::string DataDirectory() { return DataDirectoryBeside(ExeDirectory()); }

}  // namespace doorlock
