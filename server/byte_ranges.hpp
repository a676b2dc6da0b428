#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvix_service {

// One range of a "bytes" Range header: "first-last", "first-" (last absent) or the suffix "-last"
// (first absent: the final `last` bytes).
struct ByteRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
};

// The ranges of a Range header value. None when the header is to be ignored: another unit than
// bytes, or text that is not a valid range set; the whole file is then the answer.
std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view value);

struct ByteSlice {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The part of a file of `size` bytes that a range names; none when it lies outside the file.
std::optional<ByteSlice> resolve_range(const ByteRange& range, std::uint64_t size);

}  // namespace orvix_service
