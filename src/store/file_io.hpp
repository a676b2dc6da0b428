#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::store {

// Tells one version of a file from another without reading it: a rename keeps all of it, while
// any rewrite changes the inode, the size or the modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path` (symbolic links followed); none for anything else.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

struct FileText {
    std::string text;
    FileStamp stamp;  // of the version that was read
};

// The whole file as UTF-8 text. None when its metadata cannot be read (it does not exist or
// cannot be reached): the caller treats it as absent. A failure carries the system's error text,
// or says that the bytes are not UTF-8.
Result<std::optional<FileText>> read_text_file(const std::filesystem::path& path);

// New content for a file, written whole to a temporary file beside it and flushed to disk, that
// then replaces the file in one rename: a reader, or the file after a crash, holds either the old
// content or the new, never a part. A staged file that is never committed is removed.
class StagedFile {
public:
    static Result<StagedFile> write(const std::filesystem::path& target, std::string_view text);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the new content over the target; the stamp it had when written stays valid.
    Result<void> commit();
    const FileStamp& stamp() const { return stamp_; }

private:
    StagedFile(std::filesystem::path temp, std::filesystem::path target, FileStamp stamp)
        : temp_(std::move(temp)), target_(std::move(target)), stamp_(stamp) {}

    std::filesystem::path temp_;  // empty once committed or moved from
    std::filesystem::path target_;
    FileStamp stamp_;
};

}  // namespace orvix_lib::store
