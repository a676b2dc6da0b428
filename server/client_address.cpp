/*
 * Turns socket addresses into text and reduces that text to the key that per-address limits count
 * by.
 */
#include "client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace orvix_service {

std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

std::string address_key(std::string_view address) {
    const std::string text(address);
    in6_addr bytes{};
    // The copy gives inet_pton its terminating null; text with no colon, IPv4 included, returns
    // unchanged.
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &bytes) != 1) return text;
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
        char v4[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, bytes.s6_addr + 12, v4, sizeof v4);
        return v4;
    }
    // Clearing the low 64 bits makes 2001:db8:1:2::5 and 2001:db8:1:2::9 share one key.
    std::fill(bytes.s6_addr + 8, bytes.s6_addr + 16, 0);
    char network[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &bytes, network, sizeof network);
    return std::string(network) + "/64";
}

}  // namespace orvix_service
