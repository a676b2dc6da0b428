#pragma once

#include <cstdint>
#include <string>

#include "http_message.hpp"

namespace orvix_service {

// What a reply's head says of the connection after it.
enum class ConnectionAfter {
    kept,             // HTTP/1.1: kept without saying so
    kept_for_http10,  // an HTTP/1.0 client asked to keep it: "Connection: keep-alive"
    closed,           // "Connection: close"
};

// The status line and fields of a reply: the handler's fields, then Content-Length (none for a
// 1xx, 204 or 304 status, which carry no body), Date and Connection.
std::string response_head(const Response& res, std::uint64_t content_length, ConnectionAfter after);

// Whether a reply with this status carries a body.
bool status_has_body(int status);

}  // namespace orvix_service
