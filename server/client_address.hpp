#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace orvix_service {

// A peer's address as text ("127.0.0.1", "2001:db8::1"); empty for another family.
std::string address_text(const sockaddr* address);

// What per-address limits count by: an IPv4 address itself (an IPv4-mapped IPv6 one too), an IPv6
// address by its /64 network ("2001:db8:1:2::/64"), which one subscriber usually holds whole and
// can pick addresses from at will. Text that is no address is its own key.
std::string address_key(std::string_view address);

}  // namespace orvix_service
