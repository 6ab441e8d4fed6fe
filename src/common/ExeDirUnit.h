#pragma once

#include <string>

namespace doorlock {

// The directory of the running executable with its trailing "/", whatever the working
// directory: the programs and the card encoder library lie there, and on every system but an
// installed Windows one also the files they keep (DataDirectory()).
std::string ExeDirectory();

}  // namespace doorlock
