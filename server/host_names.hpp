#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

private:
    struct Name {
        std::string host;  // as normalized by the reader of Host values
        int port = 0;
        bool port_optional = false;  // the port is the scheme's default
    };
    void add(std::string_view host, int port, int default_port);

    std::vector<Name> names_;
};

}  // namespace orvix_service
