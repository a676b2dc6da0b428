#include "host_names.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "http_message.hpp"

namespace orvix_service {

namespace {

// A host and port as Host fields and URLs write them (RFC 9110, section 7.2).
struct Authority {
    std::string host;         // a name in lower case without a trailing dot, an IPv4 address, or "[v6]"
    std::optional<int> port;  // none: the scheme's default
};

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return lower;
}

// "host", "host:port" or "[v6]:port"; none when the text is not of that form. An empty port is
// the default one, as URLs have it.
std::optional<Authority> read_authority(std::string_view text) {
    Authority authority;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The address, not its spelling: [::1] and [0:0:0:0:0:0:0:1] are one host.
        in6_addr address{};
        char canonical[INET6_ADDRSTRLEN] = {};
        if (inet_pton(AF_INET6, std::string(text.substr(1, close - 1)).c_str(), &address) != 1 ||
            !inet_ntop(AF_INET6, &address, canonical, sizeof canonical))
            return std::nullopt;
        authority.host = "[" + std::string(canonical) + "]";
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        authority.host = lower_case(text.substr(0, colon));
        // A name with its trailing dot is the same name, fully qualified.
        if (authority.host.ends_with('.')) authority.host.pop_back();
        if (authority.host.empty() || authority.host.ends_with('.') ||
            authority.host.find_first_of("[]@/\\ \t") != std::string::npos)
            return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.empty()) return authority;
    if (rest.front() != ':') return std::nullopt;
    const std::string_view digits = rest.substr(1);
    if (digits.empty()) return authority;
    int port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isdigit(static_cast<unsigned char>(digits.front())) ||
        port < 1 || port > 65535)
        return std::nullopt;
    authority.port = port;
    return authority;
}

// The port of a URL of this scheme that names none; 0 for a scheme this service never has.
int default_port(std::string_view scheme) {
    if (scheme == "https") return 443;
    return scheme == "http" ? 80 : 0;
}

}  // namespace

HostNames::HostNames(std::string_view listen_host, int port, std::string_view public_url) {
    // The service itself speaks plain HTTP.
    const int http_port = default_port("http");
    // --listen takes an IPv6 address with or without its brackets.
    const bool bare_v6 = listen_host.find(':') != std::string_view::npos && !listen_host.starts_with('[');
    add(bare_v6 ? "[" + std::string(listen_host) + "]" : std::string(listen_host), port, http_port);
    for (const char* loopback : {"localhost", "127.0.0.1", "[::1]"}) add(loopback, port, http_port);

    const auto scheme_end = public_url.find("://");
    if (scheme_end == std::string_view::npos) return;
    const std::string scheme = lower_case(public_url.substr(0, scheme_end));
    https_ = scheme == "https";
    const int public_default = default_port(scheme);
    std::string_view authority = public_url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto read = read_authority(authority);
    if (!read) return;
    const int public_port = read->port.value_or(public_default);
    if (public_port != 0) names_.push_back({read->host, public_port, public_port == public_default});
}

void HostNames::add(std::string_view host, int port, int default_port) {
    const auto read = read_authority(host);
    if (read && !read->port) names_.push_back({read->host, port, port == default_port});
}

bool HostNames::named_by(std::string_view host) const { return names(trim_whitespace(host), std::nullopt); }

bool HostNames::named_by(const TargetSite& site) const { return names(site.authority, default_port(site.scheme)); }

bool HostNames::serves_scheme(std::string_view scheme) const { return scheme == "http" || (https_ && scheme == "https"); }

bool HostNames::names(std::string_view authority, std::optional<int> scheme_port) const {
    const auto read = read_authority(authority);
    if (!read) return false;
    return std::ranges::any_of(names_, [&](const Name& name) {
        if (name.host != read->host) return false;
        if (read->port) return *read->port == name.port;
        return scheme_port ? *scheme_port == name.port : name.port_optional;
    });
}

}  // namespace orvix_service
