#include <cstdlib>

#include "TestEnvironment.h"

namespace doorlock::testing {

// The C runtime's copy of the environment, which getenv reads, in every module of the process.
void SetEnvironment(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void UnsetEnvironment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

}  // namespace doorlock::testing
