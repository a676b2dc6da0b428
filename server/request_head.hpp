#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "failure.hpp"
#include "http_message.hpp"
#include "router.hpp"

namespace orvix_service {

// How much of a head the service reads: enough for any real client, little enough that many
// connections at once cannot fill its memory.
struct HeadLimits {
    size_t max_header_bytes = 64 * 1024;  // names, values and their separators together
    size_t max_header_fields = 100;
};

// How a request says its body ends.
struct BodyFraming {
    bool chunked = false;
    std::uint64_t length = 0;  // the Content-Length; 0 when chunked or absent

    bool has_body() const { return chunked || length > 0; }
};

// The head's size (431), and a framing that a proxy in front could read otherwise than the
// service does: two Content-Length fields, Content-Length with Transfer-Encoding (400), a
// transfer coding other than chunked (501).
Outcome<BodyFraming> check_head(const Request& head, const HeadLimits& limits);

// What the route accepts of a body: no content coding, JSON where the route reads JSON (415), and
// no more than its limit when the length is known beforehand (413, with the reason phrase only).
std::optional<Failure> check_body_head(const Request& head, const BodyFraming& framing, const RouteRules& rules);

}  // namespace orvix_service
