#pragma once

// Two services as they are started, and a second, plainer reading of which authorities name them,
// against which the service's own Host check is held. It is written apart from host_names.cpp on
// purpose: a mistake shared by both would go unseen.
#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_names.hpp"

namespace fuzz {

struct OwnName {
    std::string host;  // lower case; "[v6]" in the form inet_ntop writes it
    int port;
    int scheme_port;  // the default port of the scheme under which clients reach it by this name
};

struct Service {
    const char* listen;
    int port;
    const char* public_url;
    bool https;  // a proxy in front speaks TLS
    std::vector<OwnName> names;
};

// On loopback, as the program starts by default; and on every address behind a TLS proxy.
inline const Service services[] = {
    {"127.0.0.1", 8787, "http://127.0.0.1:8787", false,
     {{"127.0.0.1", 8787, 80}, {"localhost", 8787, 80}, {"[::1]", 8787, 80}}},
    {"::", 9000, "https://Orvix.Example.", true,
     {{"[::]", 9000, 80}, {"127.0.0.1", 9000, 80}, {"localhost", 9000, 80}, {"[::1]", 9000, 80},
      {"orvix.example", 443, 443}}},
};

inline orvix_service::HostNames host_names(const Service& service) {
    return orvix_service::HostNames(service.listen, service.port, service.public_url);
}

// Whether an authority ("host", "host:port", "[v6]:port") names the service. `scheme_port` is
// what an absent port means: none for a Host value, whose scheme is unknown, so that only a name
// reached on its scheme's default port may leave it out.
inline bool names_service(const Service& service, std::string_view authority, std::optional<int> scheme_port) {
    std::string host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        in6_addr address{};
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_pton(AF_INET6, std::string(authority.substr(1, close - 1)).c_str(), &address) != 1) return false;
        inet_ntop(AF_INET6, &address, text, sizeof text);
        host = "[" + std::string(text) + "]";
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        for (const char c : authority.substr(0, colon)) host += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (host.ends_with('.')) host.pop_back();
        if (colon != std::string_view::npos) rest = authority.substr(colon);
    }
    std::optional<int> port;
    if (!rest.empty()) {
        if (rest.front() != ':') return false;
        std::uint64_t value = 0;
        for (const char c : rest.substr(1)) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + std::uint64_t(c - '0');
            if (value > 65535) return false;
        }
        if (rest.size() > 1) {
            if (value == 0) return false;
            port = int(value);
        }
    }
    for (const OwnName& name : service.names) {
        if (name.host != host) continue;
        if (port ? *port == name.port : scheme_port ? *scheme_port == name.port : name.port == name.scheme_port)
            return true;
    }
    return false;
}

}  // namespace fuzz
