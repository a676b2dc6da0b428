#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::util {

// How a reader's message names a JSON value that it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `0.5`", "string \"abc\"", "sequence" or "map".
std::string unexpected_text(const nlohmann::json& value);

// A double as the shortest decimal text that reads back as the same value, never in exponent
// form, with ".0" added when it would otherwise look like an integer ("1.0", "0.00001", "1e21"
// as "1000000000000000000000.0").
std::string float_text(double value);

// A text as a JSON string literal: in double quotes, with the standard escapes.
std::string json_quote(std::string_view text);

// How deep JSON from outside the program (a peer's reply, a file, the page's arguments) may nest.
// Copying, comparing and writing a value recurse once per level, so a text of a few hundred
// thousand brackets would overflow the stack; nothing the program exchanges comes near this.
inline constexpr int kMaxJsonDepth = 128;

// One JSON text, with white space around it and nothing else, nested at most kMaxJsonDepth levels.
// Every error of the library is answered, none thrown (a number beyond a double is not a parse
// error to it): the error is the library's message, or "nesting deeper than 128 levels".
Result<nlohmann::json> read_json_bounded(std::string_view text);

// Whether the text's brackets outside strings open more than `levels` containers inside each other,
// found without reading the text, so that a text too deep to read is turned away cheaply. The
// library takes a NUL byte outside a string for the end of the text, and so does this count.
bool brackets_deeper_than(std::string_view text, int levels);

// Whether a value nests deeper than `levels` (a scalar has no level, "[]" one); found without
// recursion, so that it can look at a value too deep to copy.
bool nests_deeper_than(const nlohmann::json& value, int levels);

// The message that refuses a value nested deeper than `levels`.
std::string too_deep_text(int levels = kMaxJsonDepth);

// The JSON library's message without its "[json.exception.parse_error.101] " tag; the rest names
// the problem and, for text that does not parse, its line and column.
std::string json_error_text(std::string_view what);

}  // namespace orvix_lib::util
