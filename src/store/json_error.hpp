#pragma once

#include <string>
#include <string_view>

namespace orvix_lib::store {

// The JSON library's message without its "[json.exception.parse_error.101] " tag; the rest names
// the problem and, for text that does not parse, its line and column.
inline std::string json_error_text(std::string_view what) {
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

}  // namespace orvix_lib::store
