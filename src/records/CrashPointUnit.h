#pragma once

namespace doorlock {

// The variable that names where the tests end the program: "POINT:N" ends it the N-th time it
// passes POINT.
inline constexpr const char* CrashPointVariable = "DOORLOCK_CRASH_AT";
// The exit code of such an end, as a shell shows a process killed by SIGKILL.
inline constexpr int CrashExitCode = 137;

// A step between two writes that must survive the program's end at any moment (the store
// written, its journal mark not yet): when the variable names it and its count is reached, the
// process ends at once, as a kill or a power cut ends it, with nothing flushed or destroyed.
// Without the variable, nothing happens; it is how the tests reach each such step for certain.
void CrashPoint(const char* point);

}  // namespace doorlock
