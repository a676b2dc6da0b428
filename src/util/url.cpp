/*
 * Splits a URL into scheme, host, optional port and path, and joins them again. The parse works
 * from the left: the scheme ends at `://`, the authority at the first `/`, `?` or `#`, and a port
 * is cut from the authority before the host is checked. Scheme and host are lowered, so URLs that
 * differ only in case there compare equal.
 */
#include "util/url.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/core.h>

namespace orvix_lib::util {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return fail(fmt::format("`{}` is not a URL with a scheme and a host", text));
    }
    const std::string_view scheme = text.substr(0, separator);
    const bool letter_first = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    if (!letter_first || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
        return fail(fmt::format("invalid scheme `{}`", scheme));
    }
    std::string_view rest = text.substr(separator + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    const std::string_view path = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);

    Url url{.scheme = lowered(scheme)};
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // The 16-bit target makes from_chars refuse 65536 and above. A colon with nothing after it
        // is refused as well, while port 0 is accepted.
        std::uint16_t value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc{} || end != port.data() + port.size()) {
            return fail(fmt::format("invalid port `{}`", port));
        }
        url.port = value;
        authority = authority.substr(0, colon);
    }
    // `@` is no host character, so an authority such as `user@host` fails here.
    if (authority.empty() || !std::all_of(authority.begin(), authority.end(), host_char)) {
        return fail(fmt::format("invalid host `{}`", authority));
    }
    url.host = lowered(authority);
    // The path begins with a slash even when a query follows the host directly: `?a=1` becomes
    // `/?a=1`.
    url.path = path.empty() || path[0] != '/' ? "/" + std::string(path) : std::string(path);
    return url;
}

std::string Url::text() const {
    // A port given in the text is written back even if it is the scheme's usual one.
    return port ? fmt::format("{}://{}:{}{}", scheme, host, *port, path) : fmt::format("{}://{}{}", scheme, host, path);
}

}  // namespace orvix_lib::util
