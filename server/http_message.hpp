#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace orvix_service {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a route's placeholders took from a path, numbered as a pattern's groups are: [0] is the
// whole path, [1] onwards each placeholder in order.
struct PathCapture {
    std::string text;
    const std::string& str() const { return text; }
};
using PathCaptures = std::vector<PathCapture>;

// The site that a target in absolute form names ("http://127.0.0.1:8787/credits"): its scheme, in
// lower case, and its authority as sent.
struct TargetSite {
    std::string scheme;
    std::string authority;
};

// One request as a route sees it: the head as it was sent and the body read to its end.
struct Request {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::optional<TargetSite> site;  // only for a target in absolute form; Host names the others'
    std::string remote_addr;
    Headers headers;  // in the order sent, repeated names kept
    std::string body;
    PathCaptures matches;  // what the route's placeholders took from `path`

    // The first value of a header (names compare without case); empty when there is none.
    std::string get_header_value(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // How often a header was sent.
    size_t header_count(std::string_view name) const;
};

// A stored file's bytes as a reply: the descriptor is handed to the server, which sends the slice
// without reading it into memory.
struct FileSlice {
    std::shared_ptr<orvix_lib::util::UniqueFd> fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    FileSlice file;  // sent instead of `body` when it holds a descriptor

    void set_header(std::string name, std::string value);
    std::string get_header_value(std::string_view name) const;
    void set_content(std::string content, std::string_view content_type);
    void set_file(FileSlice slice, std::string_view content_type);
    bool has_content() const { return !body.empty() || file.fd; }
};

bool same_header_name(std::string_view a, std::string_view b);

// A field value, or a piece of one, without the spaces and tabs around it.
std::string_view trim_whitespace(std::string_view text);

// A control character of ASCII: below the space, or DEL.
inline bool control_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// A value as the request log writes it: control characters and bytes past ASCII as \xNN and the
// backslash as \\, so that no value sent by a client can end a log line or forge another, and
// every line is ASCII whatever a client sends.
std::string log_text(std::string_view text);

}  // namespace orvix_service
