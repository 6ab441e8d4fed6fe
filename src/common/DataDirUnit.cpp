#include "DataDirUnit.h"

#include "ExeDirUnit.h"

namespace doorlock {

std::string DataDirectory() { return DataDirectoryBeside(ExeDirectory()); }

}  // namespace doorlock
