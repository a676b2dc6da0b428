#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

#include "files/byte_range.hpp"
#include "result.hpp"

namespace orvix_lib::files {

// The bytes of one range of a file.
Result<std::string> read_slice(const std::filesystem::path& path, ByteRange range);

// A local file as an HTTP-like answer to a request with an optional Range header: 200 with the
// whole file, 206 with one range, 416 when the range cannot be satisfied.
struct FileAnswer {
    int status = 200;
    std::string body;
    std::uint64_t file_size = 0;
    std::optional<ByteRange> range;  // set for 206

    std::string content_range() const;  // "bytes 0-9/100", or "bytes */100" for 416
};
Result<FileAnswer> answer_file(const std::filesystem::path& path, std::string_view range_header);

}  // namespace orvix_lib::files
