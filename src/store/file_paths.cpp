/*
 * Joins fixed file names to the application data folder, and every path passes through
 * data_file_path, which makes the folder first and turns a failure there into an error text.
 */
#include "store/file_paths.hpp"

#include <fmt/core.h>

#include "store/data_dir.hpp"

namespace orvix_lib::store {

Result<std::filesystem::path> data_file_path(const std::optional<std::filesystem::path>& folder,
                                             std::string_view name) {
    if (!folder) return fail("Could not determine config directory");
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    // The call also returns false when the folder already exists, so the error code, not the
    // return value, decides whether it failed.
    if (error) return fail(fmt::format("Failed to create config dir: {}", error.message()));
    return *folder / name;
}

Result<std::filesystem::path> credentials_file_path(const Settings& settings) {
    return store::data_file_path(app_data_dir(settings), "credentials.json");
}

Result<std::filesystem::path> history_file_path(const Settings& settings) {
    return store::data_file_path(app_data_dir(settings), "history.json");
}

Result<std::filesystem::path> pending_jobs_file_path(const Settings& settings) {
    return store::data_file_path(app_data_dir(settings), "pending-jobs.json");
}

}  // namespace orvix_lib::store
