#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_message.hpp"

namespace orvix_service {

// The names under which clients reach this service, which a request's Host must give. A web page
// can point a name of its own at 127.0.0.1 (DNS rebinding) and so reach a service on loopback
// with the user's browser; its requests carry that name, and only they do.
class HostNames {
public:
    // The host it listens on with the port it got, localhost, 127.0.0.1 and [::1] with that port,
    // and the host and port of the public URL. A port that is its scheme's default may be left out.
    HostNames(std::string_view listen_host, int port, std::string_view public_url);

    // Whether a Host field's value ("name", "name:port", "[v6]:port") names this service. Names
    // compare without case and without one trailing dot; IPv6 literals by their address.
    bool named_by(std::string_view host) const;
    // Whether the site of a target in absolute form names this service, as a Host value does; a
    // port left out is its scheme's default (80 for http, 443 for https).
    bool named_by(const TargetSite& site) const;
    // Whether a target in absolute form may have this scheme: http, and https when the public URL
    // has it (a proxy in front speaks TLS).
    bool serves_scheme(std::string_view scheme) const;

private:
    struct Name {
        std::string host;  // as normalized by the reader of Host values
        int port = 0;
        bool port_optional = false;  // the port is the scheme's default
    };
    void add(std::string_view host, int port, int default_port);
    // `scheme_port`: what a port left out means; none for a Host value, whose scheme is not known.
    bool names(std::string_view authority, std::optional<int> scheme_port) const;

    std::vector<Name> names_;
    bool https_ = false;
};

}  // namespace orvix_service
