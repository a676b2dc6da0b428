#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "http_message.hpp"
#include "router.hpp"

namespace orvix_service {

// How much of a head the service reads: enough for any real client, little enough that many
// connections at once cannot fill its memory.
struct HeadLimits {
    size_t max_target_bytes = 8 * 1024;
    size_t max_header_bytes = 64 * 1024;  // names, values and their separators together
    size_t max_header_fields = 100;
};

// How a request says its body ends.
struct BodyFraming {
    bool chunked = false;
    std::uint64_t length = 0;  // the Content-Length; 0 when chunked or absent

    bool has_body() const { return chunked || length > 0; }
};

// The refusal text of a head past the limits (431).
std::string head_too_large(const HeadLimits& limits);

// The head's size (431), a missing (HTTP/1.1) or second Host (400), and a framing that a proxy in
// front could read otherwise than the service does: two Content-Length fields, Content-Length
// with Transfer-Encoding (400), a transfer coding other than chunked (501).
Outcome<BodyFraming> check_head(const Request& head, const HeadLimits& limits, bool http11 = true);

// The path of a request target: the part before any query, percent-decoded. A control character,
// as sent or decoded, is refused (400): a file name cut at a NUL is another file.
Outcome<std::string> target_path(std::string_view target);

// A request target as the service reads it: the path that routes it and, for the absolute form
// ("http://host:port/path?query", RFC 9112, section 3.2.2), the site it names.
struct RequestTarget {
    std::string path;
    std::optional<TargetSite> site;
};

// The origin form ("/path?query") and the absolute form; "*" is read as a path, which no route
// takes. Any other target is refused (400): one that names a scheme without a host ("mailto:x",
// "http:///path"), the authority form ("127.0.0.1:8787", "[::1]:8787"), and one that decoding or
// cutting its query would make a path ("%2Fcredits", "?x").
Outcome<RequestTarget> read_target(std::string_view target);

// What the route accepts of a body: no content coding, JSON where the route reads JSON (415), and
// no more than its limit when the length is known beforehand (413, with the reason phrase only).
std::optional<Failure> check_body_head(const Request& head, const BodyFraming& framing, const RouteRules& rules);

}  // namespace orvix_service
