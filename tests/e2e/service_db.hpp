#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvix_e2e {

// Runs one statement on the service's database while the service runs (SQLite's WAL lets both
// write) and answers the first row's columns as text.
std::vector<std::string> service_sql(const std::filesystem::path& database, const std::string& statement);

}  // namespace orvix_e2e
