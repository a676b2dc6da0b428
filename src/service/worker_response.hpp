#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "result.hpp"

namespace orvix_lib::service {

// What a sent request brought back: the whole response, or, when its head arrived but the body
// could not be read, the HTTP client's text for why.
using Received = Result<net::Response>;

// A reply that was read as JSON, with the status it came with.
struct WorkerReply {
    std::uint16_t status = 0;
    nlohmann::json value;
};

// The reader of the job replies. The body is decoded by the Content-Type's charset (byte-order
// mark first), then checked for the hosting provider's error pages before it is parsed: those
// answer with HTML or with plain text carrying "error code:", whatever the status.
Result<WorkerReply> parse_worker_response(Received received);

}  // namespace orvix_lib::service

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using service::parse_worker_response;
}  // namespace orvix_lib
