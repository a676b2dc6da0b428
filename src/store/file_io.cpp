#include "store/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8_text.hpp"

namespace orvix_lib::store {

namespace {

using util::UniqueFd;

FileStamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::unexpected<std::string> os_failure() { return fail(util::last_os_error_text()); }

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure();
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Temporary names are unique within the process by the counter and across processes by the id.
std::filesystem::path temp_name(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    return fmt::format("{}.tmp-{}-{}", target.string(), ::getpid(), counter.fetch_add(1) + 1);
}

}  // namespace

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return stamp_of(info);
}

Result<std::optional<FileText>> read_text_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::optional<FileText>();

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_failure();
    if (::fstat(fd.get(), &info) != 0) return os_failure();

    FileText file;
    file.stamp = stamp_of(info);
    // The size is a hint only: the file may grow or shrink while it is read.
    file.text.resize(static_cast<size_t>(info.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == file.text.size()) file.text.resize(file.text.size() * 2 + 4096);
        const ssize_t n = ::read(fd.get(), file.text.data() + used, file.text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure();
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    file.text.resize(used);
    if (!util::is_utf8(file.text)) return fail("stream did not contain valid UTF-8");
    return std::optional<FileText>(std::move(file));
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& target, std::string_view text) {
    std::filesystem::path temp;
    int raw_fd = -1;
    // A name left behind by an earlier process with the same id is skipped, never reused.
    for (int attempt = 0; raw_fd < 0; ++attempt) {
        temp = temp_name(target);
        // The ordinary permissions of a new file: 0666 less the process's umask.
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw_fd < 0 && (errno != EEXIST || attempt >= 100)) return os_failure();
    }
    UniqueFd fd(raw_fd);
    StagedFile staged(temp, target, {});  // from here on, any failure removes the temporary file

    struct stat info {};
    if (auto written = write_all(fd.get(), text); !written) return std::unexpected(written.error());
    if (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &info) != 0) return os_failure();
    if (fd.close() != 0) return os_failure();
    staged.stamp_ = stamp_of(info);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)), stamp_(other.stamp_) {
    other.temp_.clear();
}

StagedFile::~StagedFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> StagedFile::commit() {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_failure();
    temp_.clear();
    // Makes the rename itself survive a power loss; the content is already on disk.
    UniqueFd folder(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

}  // namespace orvix_lib::store
