#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/encoding_labels.hpp"

namespace orvix_lib::service {

// Bytes as UTF-8 text. A byte-order mark at the start (EF BB BF, FF FE, FE FF) overrides
// `encoding` and is dropped; bytes that do not decode become U+FFFD.
std::string decode_text(std::string bytes, const Encoding& encoding);

// A response body as text, in the encoding that the Content-Type's charset names, UTF-8 when it
// names none (no header, no charset, an unknown label, a value that is no media type).
std::string decode_body(std::string bytes, std::optional<std::string_view> content_type);

}  // namespace orvix_lib::service
