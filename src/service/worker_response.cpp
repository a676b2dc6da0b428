/*
 * Turns a received response into a JSON value with its status, or into one error text. The steps
 * run in a fixed order, from read error to decoding, error page and parse, so an HTML page gets a
 * message of its own instead of a parser complaint.
 */
#include "service/worker_response.hpp"

#include <fmt/core.h>

#include "service/text_decoder.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::service {

namespace {

// The HTML openings count only at the very start, the phrase anywhere.
bool is_error_page(std::string_view text) {
    return text.starts_with("<!") || text.starts_with("<html") || text.find("error code:") != std::string_view::npos;
}

}  // namespace

Result<WorkerReply> parse_worker_response(Received received) {
    if (!received) return fail(fmt::format("Failed to read response body: {}", received.error()));
    const auto status = static_cast<std::uint16_t>(received->status);
    const std::string text = service::decode_body(std::move(received->body), received->header("Content-Type"));
    if (is_error_page(text)) {
        return fail(fmt::format(
            "Server error (HTTP {}): Cloudflare returned an error page. The request may have timed out.", status));
    }
    auto value = util::read_json_bounded(text);
    if (!value) return fail(fmt::format("Failed to parse response (HTTP {}): {}", status, value.error()));
    return WorkerReply{status, std::move(*value)};
}

}  // namespace orvix_lib::service
