/*
 * Finds the user's home and data folders from the environment first, with the password database as
 * the fallback for home; neither folder is created or checked for existence.
 */
#include "store/data_dir.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvix_lib::store {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);

    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to suggest.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path path(xdg);
        // The XDG rules ignore a relative value.
        if (path.is_absolute()) return path;
    }
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace orvix_lib::store
