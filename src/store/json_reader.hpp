#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvix_lib::store {

// Reads one JSON value from UTF-8 text, with nothing but white space after it, into the same value
// that nlohmann::json::parse would build (integers as it types them, the last of two equal keys
// kept) in a fraction of its time: strings are copied in runs, and members that come in key order,
// as every file this program writes has them, are appended to their object without a search.
// None for text that is not JSON, and for the rare forms left to the library (numbers out of
// range, nesting deeper than util::kMaxJsonDepth): the caller then reads it with
// util::read_json_bounded, which also words the error.
std::optional<nlohmann::json> read_json_fast(std::string_view utf8_text);

}  // namespace orvix_lib::store
