/*
 * Keeps a list of resolved paths under a mutex and tests queries, resolved the same way, against
 * it.
 */
#include "files/picked_paths.hpp"

#include <algorithm>
#include <system_error>

namespace orvix_lib::files {

namespace {

// weakly_canonical also takes a path whose tail does not exist yet, such as a file about to be
// saved; if it fails, only the text is normalized.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

// Compares whole path elements, so "/a/b" holds "/a/b/c" but not "/a/bc".
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto [folder_end, path_end] = std::ranges::mismatch(folder, path);
    return folder_end == folder.end();
}

}  // namespace

void PickedPaths::add(const std::filesystem::path& path) {
    auto real = resolved(path);
    std::scoped_lock lock(mutex_);
    if (std::ranges::find(paths_, real) == paths_.end()) paths_.push_back(std::move(real));
}

bool PickedPaths::allows(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return false;
    const auto real = resolved(path);
    std::scoped_lock lock(mutex_);
    return std::ranges::any_of(paths_, [&](const std::filesystem::path& picked) {
        if (picked == real) return true;
        std::error_code error;
        // Whether a pick is a folder is looked up at each call, and an error counts as no.
        return std::filesystem::is_directory(picked, error) && inside(picked, real);
    });
}

}  // namespace orvix_lib::files
