#pragma once

namespace doorlock {

// Raises the process's soft limit of open files to its hard limit: every connection holds a
// descriptor, and the usual soft limit of 1024 would let a crowd of idle connections shut out
// the next request. Failing to raise it leaves the limit as it was.
void RaiseOpenFileLimit();

}  // namespace doorlock
