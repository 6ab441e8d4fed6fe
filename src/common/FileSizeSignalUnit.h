#pragma once

namespace doorlock {

// A file that reaches the process's file-size limit (ulimit -f, a quota) makes the write fail
// with EFBIG, like a full disk, instead of ending the process by SIGXFSZ under a request whose
// card may already be written. Called once at the start of each program.
void IgnoreFileSizeSignal();

}  // namespace doorlock
