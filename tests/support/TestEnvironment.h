#pragma once

#include <string>

namespace doorlock::testing {

// Sets or removes a variable of this process's environment, seen by the libraries it loaded.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

}  // namespace doorlock::testing
