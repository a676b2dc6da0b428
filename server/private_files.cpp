/*
 * Creates and checks files and folders that only the service's own user may reach, with explicit
 * modes rather than reliance on the umask. Creation sets the mode again once the object exists;
 * check_own_folder() judges a folder without changing it, and take_others_access() narrows what is
 * already there. Failures come back as text that names the path, except from check_own_folder(),
 * which leaves the path to its caller.
 */
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>

#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace orvix_service {

namespace fs = std::filesystem;
using orvix_lib::fail;

namespace {

constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;
constexpr mode_t others_access = 0077;

std::string os_error(const std::string& what, const fs::path& path, int error) {
    return what + " " + path.string() + ": " + orvix_lib::util::os_error_text(error);
}

}  // namespace

Result<void> create_private_folders(const fs::path& folder) {
    std::error_code ec;
    // A folder that exists is left as it is, whatever its mode; this also ends the recursion.
    if (fs::is_directory(folder, ec)) return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), folder_mode) != 0) {
        // Another process may have made the folder since the check above. A path with a trailing
        // slash gets here too: for "a/b/" the parent "a/b" is the same folder, just created.
        if (errno == EEXIST && fs::is_directory(folder, ec)) return {};
        return fail(os_error("Cannot create", folder, errno));
    }
    // The umask may have taken the owner's own access too.
    if (::chmod(folder.c_str(), folder_mode) != 0) return fail(os_error("Cannot make private", folder, errno));
    return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes open() fail when the last part of the path is a symbolic link, so no file
    // elsewhere is emptied through it.
    orvix_lib::util::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, file_mode));
    if (!fd) return fail(os_error("Cannot write", path, errno));
    // A file that was there already keeps its mode through open(); the umask may have narrowed it.
    if (::fchmod(fd.get(), file_mode) != 0) return fail(os_error("Cannot make private", path, errno));
    if (auto written = orvix_lib::util::write_all(fd.get(), bytes); !written)
        return fail("Cannot write " + path.string() + ": " + written.error());
    // Some file systems report a failed write only at close, so its result counts too.
    if (fd.close() != 0) return fail(os_error("Cannot write", path, errno));
    return {};
}

Result<void> check_own_folder(const fs::path& folder) {
    struct stat status {};
    // lstat() shows the link itself and its owner; for a link, stat() then replaces status with
    // what it names, and the checks below judge that.
    if (::lstat(folder.c_str(), &status) != 0)
        return fail("cannot be looked at (" + orvix_lib::util::os_error_text(errno) + ")");
    if (S_ISLNK(status.st_mode)) {
        // Only the link's owner (or whoever may write its folder) can point it elsewhere later.
        if (status.st_uid != ::geteuid())
            return fail(fmt::format("is a link that belongs to another user (uid {})", status.st_uid));
        if (::stat(folder.c_str(), &status) != 0)
            return fail("names nothing that can be looked at (" + orvix_lib::util::os_error_text(errno) + ")");
    }
    if (!S_ISDIR(status.st_mode)) return fail("is not a folder");
    const std::string mode = fmt::format("mode {:04o}", status.st_mode & 07777);
    // Reading by others does not fail the check: 0755 passes, while 0757 stops here, and so does
    // 1777, before its sticky bit is looked at.
    if ((status.st_mode & S_IWOTH) != 0) return fail("is open to every user's writing (" + mode + ")");
    // A group of the user's own (umask 002 makes such folders) holds no one else; any other group does.
    if ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid())
        return fail(fmt::format("is open to the writing of another group (gid {}, {})", status.st_gid, mode));
    if ((status.st_mode & S_ISVTX) != 0) return fail("is marked as shared (the sticky bit, " + mode + ")");
    if (status.st_uid != ::geteuid()) return fail(fmt::format("belongs to another user (uid {})", status.st_uid));
    return {};
}

Result<std::vector<fs::path>> take_others_access(const fs::path& folder, const std::vector<std::string>& own_entries) {
    std::vector<fs::path> changed;
    // lstat(): a link is never followed, so nothing outside the folder is touched through one.
    const auto tighten = [&](const fs::path& path) -> Result<bool> {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) return false;  // not there (yet)
            return fail(os_error("Cannot look at", path, errno));
        }
        if (S_ISLNK(status.st_mode)) return false;
        if ((status.st_mode & others_access) != 0) {
            // Only group and other bits go: 0755 becomes 0700 and 0644 becomes 0600.
            if (::chmod(path.c_str(), status.st_mode & 07777 & ~others_access) != 0)
                return fail(os_error("Cannot make private", path, errno));
            changed.push_back(path);
        }
        return S_ISDIR(status.st_mode);
    };
    // The top folder itself is closed but not walked: entries not named in own_entries keep their
    // modes.
    if (auto done = tighten(folder); !done) return fail(done.error());
    for (const auto& name : own_entries) {
        const fs::path entry = folder / name;
        auto is_folder = tighten(entry);
        if (!is_folder) return fail(is_folder.error());
        if (!*is_folder) continue;
        std::error_code ec;
        auto it = fs::recursive_directory_iterator(entry, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (auto done = tighten(it->path()); !done) return fail(done.error());
        // A failed step ends the loop as well, so ec tells a finished walk from a broken one.
        if (ec) return fail("Cannot read " + entry.string() + ": " + ec.message());
    }
    return changed;
}

}  // namespace orvix_service
