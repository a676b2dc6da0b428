#pragma once

#include <string_view>

namespace orvix_lib::service {

// How an encoding's bytes become text: the Unicode forms, the two single-byte tables of our own
// and the "replacement" encoding are decoded here; every other legacy encoding goes to iconv.
enum class Decoder { utf8, utf16le, utf16be, windows1252, x_user_defined, replacement, iconv };

struct Encoding {
    std::string_view name;   // the Encoding Standard's name, e.g. "Shift_JIS"
    Decoder decoder;
    const char* iconv_name;  // glibc's name for it when decoder is iconv
};

// The encoding that a label of the WHATWG Encoding Standard names ("latin1", " UTF-8 "): ASCII
// whitespace around it is ignored and letters match in either case. None when it names none.
const Encoding* encoding_for_label(std::string_view label);

const Encoding& utf8_encoding();

}  // namespace orvix_lib::service
