#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvix_lib::files {

// One satisfiable byte range of a file, inclusive at both ends.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of `size` bytes: none when the whole file is meant (no
// header, another unit, several ranges, or a header that does not parse, which RFC 9110 says to
// ignore); an unset range inside the optional when it cannot be satisfied (answer 416).
struct RangeRequest {
    bool whole = true;
    std::optional<ByteRange> range;
};
RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace orvix_lib::files
