#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvix_service {

// A fresh secret: `bytes` random bytes from OpenSSL's generator as unpadded base64url text.
std::string random_secret(size_t bytes = 32);

// How a secret is stored and looked up: lower-case hex of its SHA-256.
std::string secret_hash(std::string_view secret);

// Seconds since the Unix epoch.
std::int64_t now_seconds();

}  // namespace orvix_service
