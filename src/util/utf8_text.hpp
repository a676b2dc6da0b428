#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix_lib::util {

// The one UTF-8 codec of the program: checking, lossy reading, stepping through code points and
// writing them. Every reader of outside bytes (child processes, files, paths, response bodies)
// goes through it, so that all of them agree on what is well formed and on where a U+FFFD goes.

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step through UTF-8 bytes. A well-formed sequence gives its code point; an ill-formed one
// gives U+FFFD, and `length` is then the maximal invalid subpart: the lead byte and the
// continuation bytes that could still have begun a valid sequence, which one U+FFFD stands for.
struct Utf8Step {
    char32_t code = 0;
    std::size_t length = 0;  // at least 1
    bool valid = false;
};

// The step at the front of `bytes`, which must not be empty.
Utf8Step read_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code);

// Whether the bytes are UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view bytes);

// Bytes read as UTF-8 text: every ill-formed sequence becomes one U+FFFD per maximal invalid
// subpart, the usual "lossy" reading. Output of child processes and path bytes go through it before
// they reach a message, since the page's JSON must be valid UTF-8.
std::string lossy_utf8(std::string_view bytes);
// The same, keeping the buffer when the bytes are already well formed (the usual case).
std::string lossy_utf8(std::string&& bytes);

}  // namespace orvix_lib::util
