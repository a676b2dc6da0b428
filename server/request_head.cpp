#include "request_head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "util/encoding.hpp"

namespace orvix_service {

namespace {

bool same_text(std::string_view a, std::string_view b) { return same_header_name(a, b); }

constexpr std::string_view not_a_target = "Request target is neither a path nor a URL with a host";

// The media type of a Content-Type value, without its parameters.
std::string_view media_type(std::string_view content_type) {
    return trim_whitespace(content_type.substr(0, content_type.find(';')));
}

}  // namespace

std::string head_too_large(const HeadLimits& limits) {
    return "Request headers are too large: at most " + std::to_string(limits.max_header_fields) + " fields and " +
           std::to_string(limits.max_header_bytes / 1024) + " KB";
}

Outcome<BodyFraming> check_head(const Request& head, const HeadLimits& limits, bool http11) {
    size_t bytes = 0;
    for (const auto& [name, value] : head.headers) bytes += name.size() + value.size() + 4;  // ": " and CRLF
    if (head.headers.size() > limits.max_header_fields || bytes > limits.max_header_bytes)
        return refuse(431, head_too_large(limits));
    // A proxy and the service must agree on which site a request is for.
    const size_t hosts = head.header_count("Host");
    if (hosts > 1) return refuse(400, "Request has more than one Host");
    if (hosts == 0 && http11) return refuse(400, "Request has no Host");

    const size_t lengths = head.header_count("Content-Length");
    const size_t codings = head.header_count("Transfer-Encoding");
    if (lengths > 1) return refuse(400, "Request has more than one Content-Length");
    if (lengths == 1 && codings > 0) return refuse(400, "Request has both Content-Length and Transfer-Encoding");

    BodyFraming framing;
    if (codings > 0) {
        if (codings > 1 || !same_text(trim_whitespace(head.get_header_value("Transfer-Encoding")), "chunked"))
            return refuse(501, "Transfer-Encoding other than chunked is not supported");
        framing.chunked = true;
    } else if (lengths == 1) {
        const std::string value = head.get_header_value("Content-Length");
        const std::string_view text = trim_whitespace(value);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), framing.length);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return refuse(400, "Content-Length is not a number");
    }
    return framing;
}

Outcome<std::string> target_path(std::string_view target) {
    const std::string_view raw = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A '%' without two hexadecimal digits after it stands for itself.
        if (c == '%' && i + 2 < raw.size()) {
            const int high = orvix_lib::util::hex_digit_value(raw[i + 1]);
            const int low = orvix_lib::util::hex_digit_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        if (control_character(c)) return refuse(400, "Request target holds a control character");
        path += c;
    }
    return path;
}

Outcome<RequestTarget> read_target(std::string_view target) {
    // RFC 3986, section 3.1: a letter, then letters, digits, '+', '-' and '.', then ':'.
    const auto scheme_end = target.find(':');
    const std::string_view scheme = target.substr(0, scheme_end);
    const bool has_scheme = scheme_end != std::string_view::npos && !scheme.empty() &&
                            std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                            std::ranges::all_of(scheme, [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                            });
    RequestTarget read;
    std::string_view origin = target;
    if (has_scheme) {
        std::string_view rest = target.substr(scheme_end + 1);
        const std::string_view authority = rest.starts_with("//") ? rest.substr(2, rest.find_first_of("/?", 2) - 2) : "";
        if (authority.empty()) return refuse(400, std::string(not_a_target));
        rest.remove_prefix(2);
        std::string lower(scheme);
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        read.site = TargetSite{std::move(lower), std::string(authority)};
        origin = rest.substr(authority.size());
    } else if (!target.starts_with('/') && target != "*") {
        // Decoded or cut at its query, such a target would become a path ("%2Fcredits", "?x=/a")
        // that a proxy in front never saw as one; the authority form ("127.0.0.1:8787") is for
        // CONNECT, which the service does not proxy.
        return refuse(400, std::string(not_a_target));
    }
    // A URL without a path ("http://host" or "http://host?query") names the root.
    auto path = target_path(origin);
    if (!path) return std::unexpected(path.error());
    read.path = path->empty() ? "/" : std::move(*path);
    return read;
}

std::optional<Failure> check_body_head(const Request& head, const BodyFraming& framing, const RouteRules& rules) {
    // A compressed body would grow past every limit only once inflated; none is taken.
    if (head.has_header("Content-Encoding") && !same_text(trim_whitespace(head.get_header_value("Content-Encoding")), "identity"))
        return Failure{415, "Content-Encoding is not accepted: send the body uncompressed"};
    // A page elsewhere may post a "simple" text body to this service without asking first; a JSON
    // body it can only send after the browser has asked the service whether that is allowed.
    if (rules.json_body && !same_text(media_type(head.get_header_value("Content-Type")), "application/json"))
        return Failure{415, "Content-Type must be application/json"};
    if (framing.length > rules.max_body) return Failure{413, ""};
    return std::nullopt;
}

}  // namespace orvix_service
