/*
 * Swaps the names of two existing paths through Linux's renameat2, whose exchange flag makes the
 * kernel do it as one atomic operation.
 */
#include "update/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include "util/os_error.hpp"

namespace orvix_lib::update {

Result<void> exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        return fail(util::last_os_error_text());
    }
    return {};
}

}  // namespace orvix_lib::update
