#pragma once

#include <string_view>

namespace doorlock {

// Writes one line (the text and a line break) to standard error, which a service manager
// keeps in its journal: for what cannot go to the log, or must be seen where the log is not.
// Never throws; a standard error that cannot be written loses the line.
void WriteStandardErrorLine(std::string_view line) noexcept;

}  // namespace doorlock
