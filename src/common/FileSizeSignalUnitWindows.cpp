#include "FileSizeSignalUnit.h"

namespace doorlock {

// Windows has no file-size signal: a write beyond a limit or quota fails as a full disk does.
void IgnoreFileSizeSignal() {}

}  // namespace doorlock
