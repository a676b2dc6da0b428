#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.hpp"

namespace orvix_test {

// A TCP connection to 127.0.0.1:port whose reads and writes give up after `wait`; none when the
// connection is refused.
orvix_lib::util::UniqueFd connect_to(int port, std::chrono::seconds wait = std::chrono::seconds(15));

// Sends every byte; false when the peer stopped taking them (closed, reset, or the wait ran out).
bool send_all(int fd, std::string_view bytes);

struct RawReply {
    int status = 0;  // 0: the connection ended without a reply
    std::string text;
    std::string body() const { return text.substr(std::min(text.size(), text.find("\r\n\r\n") + 4)); }
};

// Reads until the peer closes the connection (every request sent with head() asks it to).
RawReply read_reply(int fd);

// One request sent as raw bytes on a fresh connection, and the reply to it.
RawReply round_trip(int port, std::string_view bytes);

// A request head for `request_line` ("GET /credits") with Host, "Connection: close" and `fields`.
// Host names 127.0.0.1 with `port`, as the service asks of every request; without a port, the
// address alone (for servers that check no Host).
std::string head(std::string_view request_line, const std::vector<std::string>& fields, int port = 0);

// A body in chunked coding, in chunks of `chunk` bytes.
std::string chunked(std::string_view body, size_t chunk = 16 * 1024);

}  // namespace orvix_test
