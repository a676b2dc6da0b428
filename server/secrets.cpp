/*
 * Makes random secrets, the digests they are looked up by, and wall-clock timestamps in whole
 * seconds.
 */
#include "secrets.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "util/digest.hpp"
#include "util/encoding.hpp"

namespace orvix_service {

std::string random_secret(size_t bytes) {
    // The generator overwrites these zero bytes; 32 of them become 43 base64url characters.
    std::string raw(bytes, '\0');
    // Without randomness no secret may be handed out at all.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("the random generator failed");
    return orvix_lib::util::base64url_encode(raw);
}

// No salt is mixed in: equal secrets give equal digests, which makes lookup by digest possible.
std::string secret_hash(std::string_view secret) {
    return orvix_lib::util::hex_encode(orvix_lib::util::sha256(secret));
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace orvix_service
