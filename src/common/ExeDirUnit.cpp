#include "ExeDirUnit.h"

#include <filesystem>

namespace doorlock {

std::string ExeDirectory() {
    std::string directory = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace doorlock
