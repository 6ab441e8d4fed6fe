#pragma once

#include <string>
#include <vector>

namespace doorlock::testing {

// The rows a query gives on a database file opened read-only, each row's columns as texts
// (empty for NULL). Throws when the file cannot be opened or the query not run.
std::vector<std::vector<std::string>> QueryRows(const std::string& database, const std::string& sql);

// The same rows with each row's columns joined by "|", for comparing whole rows at a glance.
std::vector<std::string> QueryJoinedRows(const std::string& database, const std::string& sql);

}  // namespace doorlock::testing
