#pragma once

#include <string>

struct sockaddr;

namespace orvix_service {

// A peer's address as text ("127.0.0.1", "2001:db8::1"); empty for another family.
std::string address_text(const sockaddr* address);

}  // namespace orvix_service
