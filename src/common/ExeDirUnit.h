#pragma once

#include <string>

namespace doorlock {

// The directory of the running executable with its trailing "/": every file of the system
// lies there, whatever the working directory.
std::string ExeDirectory();

}  // namespace doorlock
