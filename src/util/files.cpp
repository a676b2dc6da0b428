/*
 * Looks up, reads and writes files through direct POSIX calls, and turns a failed call into text
 * straight away, while errno still belongs to it. Reads and writes that a signal interrupts are
 * tried again. Writing a whole file empties the target first, then leaves the looping to the
 * descriptor writer.
 */
#include "util/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "util/unique_fd.hpp"
#include "util/utf8_text.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::util {

bool exists(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

bool exists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    std::string content;
    struct stat info{};
    // The size just saves reallocations: the loop reads on to end of file, so a file that reports
    // size 0, as many under /proc do, still comes back whole.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    return content;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(last_os_error_text());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    // Closed by hand because some file systems report a failed write as late as close.
    if (fd.close() != 0) return fail(last_os_error_text());
    return {};
}

}  // namespace orvix_lib::util
