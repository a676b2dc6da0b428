/*
 * Answers a request for a local file by taking its size, having parse_range settle the range
 * against that size, and loading just those bytes into memory.
 */
#include "files/file_slice.hpp"
#include "util/os_error.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace orvix_lib::files {

Result<std::string> read_slice(const std::filesystem::path& path, ByteRange range) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("{}: {}", path.native(), util::last_os_error_text()));
    std::string bytes(range.length(), '\0');
    in.seekg(std::streamoff(range.first));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file that shrank after its size was taken ends here as an error, not as a body padded with
    // zeros.
    if (in.gcount() != std::streamsize(bytes.size())) return fail(fmt::format("{}: short read", path.native()));
    return bytes;
}

std::string FileAnswer::content_range() const {
    if (!range) return fmt::format("bytes */{}", file_size);
    return fmt::format("bytes {}-{}/{}", range->first, range->last, file_size);
}

Result<FileAnswer> answer_file(const std::filesystem::path& path, std::string_view range_header) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail(fmt::format("{}: {}", path.native(), error.message()));
    FileAnswer answer;
    answer.file_size = size;
    const auto asked = parse_range(range_header, size);
    // Has to come before the range is dereferenced below, as it is unset in this case.
    if (!asked.whole && !asked.range) {
        answer.status = 416;
        return answer;
    }
    const ByteRange range = asked.whole ? ByteRange{0, size == 0 ? 0 : size - 1} : *asked.range;
    // An empty file skips the read: its range {0, 0} has length 1, so read_slice would fail with a
    // short read.
    if (size > 0) {
        auto bytes = read_slice(path, range);
        if (!bytes) return fail(bytes.error());
        answer.body = std::move(*bytes);
    }
    if (!asked.whole) {
        answer.status = 206;
        answer.range = range;
    }
    return answer;
}

}  // namespace orvix_lib::files
