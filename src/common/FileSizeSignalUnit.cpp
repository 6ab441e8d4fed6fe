/*
 * Sets SIGXFSZ to be ignored for the whole process.
 */
#include "FileSizeSignalUnit.h"

#include <csignal>

namespace doorlock {

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace doorlock
