// What a client sends on one connection, read as the connection reads it but without a socket:
// each head scanned as it arrives, then parsed, its target and framing checked, its site and route
// found, and its body read (Content-Length or chunked) or drained when refused; then the next
// request on the connection. Input: one byte that picks the service, the limits (the service's,
// or limits small enough for a short input to pass) and how many bytes each read from the socket
// brings, then the bytes the client sends.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "head_scanner.hpp"
#include "http_server.hpp"
#include "own_names.hpp"
#include "request_head.hpp"
#include "request_parser.hpp"
#include "route_table.hpp"

using namespace orvix_service;

// Beast's own invariants are checked too (the script builds with BOOST_ENABLE_ASSERT_HANDLER), but
// for one: Beast 1.74 asserts that a final chunk's head is read again from at least 5 bytes, where
// "0\r\n" and one byte more are 4 when the chunk is the body's first. The code after it reads them
// right; later Beast versions corrected the assertion.
namespace boost {
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    if (std::string_view(expr) == "n >= 5" && std::string_view(file).ends_with("http/impl/basic_parser.ipp")) return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}
void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
    std::abort();
}
}  // namespace boost

namespace {

// The client's bytes, and how much of them has come so far.
struct Arrival {
    std::string_view bytes;
    size_t piece;
    size_t received = 0;

    bool more() {
        if (received == bytes.size()) return false;
        received = std::min(received + piece, bytes.size());
        return true;
    }
};

// A head scanned as its bytes come agrees with one scanned whole.
Outcome<HeadScanner::Head> scan_head(const HeadLimits& limits, Arrival& arrival, size_t at) {
    HeadScanner scanner(limits);
    Outcome<HeadScanner::Head> head = HeadScanner::Head{};
    if (arrival.received <= at) arrival.more();
    for (;;) {
        head = scanner.scan(arrival.bytes.substr(at, arrival.received - at));
        if (!head || head->end != 0 || !arrival.more()) break;
    }
    HeadScanner whole(limits);
    const auto at_once = whole.scan(arrival.bytes.substr(at, arrival.received - at));
    assert(static_cast<bool>(at_once) == static_cast<bool>(head));
    if (!head) {
        assert(at_once.error().status == head.error().status);
        const int status = head.error().status;
        assert(status == 400 || status == 414 || status == 431 || status == 505);
    } else {
        assert(at_once->end == head->end && at_once->begin == head->begin);
        assert(head->begin <= head->end || head->end == 0);
        assert(at + head->end <= arrival.received);
    }
    return head;
}

// One request; false when the connection closes after it.
bool exchange(const fuzz::Service& service, const Router& router, const ServerLimits& limits, Arrival& arrival,
              size_t& at) {
    const auto head = scan_head(limits.head, arrival, at);
    if (!head || head->end == 0) return false;

    Request req;
    RequestParser parser(req);
    parser.eager(false);
    boost::beast::error_code ec;
    const size_t length = head->end - head->begin;
    const size_t used = parser.put(boost::asio::buffer(arrival.bytes.data() + at + head->begin, length), ec);
    if (ec || used != length || !parser.is_header_done()) return false;
    at += head->end;

    const bool http11 = parser.version() == 11;
    const auto target = read_target(parser.target());
    if (!target) return false;
    req.path = target->path;
    req.site = target->site;
    const auto framing = check_head(req, limits.head, http11);
    if (!framing) return false;
    // The parser that reads the body ends it where the head's check said it ends.
    assert(parser.chunked() == framing->chunked);
    if (!framing->chunked) assert(parser.content_length().value_or(0) == framing->length);

    fuzz::check_request(service, router, parser.target(), req);
    std::optional<Failure> refusal = router.check_host(req);
    const Route* route = refusal ? nullptr : router.find(req.method, req.path);
    if (!refusal && !route) refusal = Failure{404, ""};
    if (!refusal) refusal = check_body_head(req, *framing, route->rules);
    // A refused body is drained only while it is small enough to be worth it.
    if (refusal && framing->has_body() && !framing->chunked && framing->length > limits.drain_bytes) return false;
    const std::uint64_t keep = refusal ? 0 : route->rules.max_body;
    if (refusal) parser.drop_body();
    parser.limit_body(keep, limits.drain_bytes);

    parser.eager(true);
    while (!parser.is_done()) {
        const size_t used_now = parser.put(boost::asio::buffer(arrival.bytes.data() + at, arrival.received - at), ec);
        assert(used_now <= arrival.received - at);
        at += used_now;
        if (ec == boost::beast::http::error::need_more || (!ec && used_now == 0)) {
            if (!arrival.more()) return false;
            continue;
        }
        if (ec) return false;
    }
    assert(req.body.size() <= keep);
    if (!framing->chunked && !refusal && !parser.body_past_limit()) assert(req.body.size() == framing->length);
    return parser.keep_alive() && (!refusal || !framing->has_body() || framing->chunked ||
                                   framing->length <= limits.drain_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pick = data[0] % std::size(fuzz::services);
    const fuzz::Service& service = fuzz::services[pick];
    static const Router routers[] = {fuzz::route_table(fuzz::services[0]), fuzz::route_table(fuzz::services[1])};
    ServerLimits limits;
    if (data[0] & 0x80) {
        limits.head = HeadLimits{.max_target_bytes = 64, .max_header_bytes = 256, .max_header_fields = 8};
        limits.drain_bytes = 256;
    }
    Arrival arrival{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), size_t(data[0] / 2 % 64) + 1};
    size_t at = 0;
    while (at < arrival.bytes.size() && exchange(service, routers[pick], limits, arrival, at)) {
    }
    return 0;
}
