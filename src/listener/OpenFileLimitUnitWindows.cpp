#include "OpenFileLimitUnit.h"

namespace doorlock {

// Nothing to raise: a Windows socket is a kernel handle, not a C runtime descriptor, and a
// process's handles have no soft limit below their hard one (about sixteen million).
void RaiseOpenFileLimit() {}

}  // namespace doorlock
