/*
 * Appends the application identifier to the per-user data directory, passing on its absence.
 */
#include "store/data_dir.hpp"

namespace orvix_lib::store {

std::optional<std::filesystem::path> app_data_dir(const Settings& settings) {
    if (auto base = user_data_dir()) return *base / settings.app_identifier;
    return std::nullopt;
}

}  // namespace orvix_lib::store
