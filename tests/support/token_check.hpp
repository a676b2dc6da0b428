/*
 * Takes signed tokens apart and recomputes their signatures. A token is cut at its dots, the
 * header and claims are decoded for the test to inspect, and the still encoded text before the
 * second dot is kept as the signed message. The check hashes that text and compares the result in
 * base64url form. The functions keep no state.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>
#include <vector>

// Independent JSON Web Token arithmetic for the tests: OpenSSL's own base64 and HMAC, not the
// program's helpers, so that a fault in those cannot hide itself.
namespace orvix_test::token {

inline std::string base64url(std::string_view bytes) {
    // Four characters for each group of up to three bytes, plus the null that EVP_EncodeBlock
    // adds: 5 bytes need 9. The 8 characters written then lose one '=', leaving 7.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Restores the standard alphabet and the padding, which EVP_DecodeBlock needs. Failure gives a
// marker text, not an exception.
inline std::string unbase64url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    std::string out(standard.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(standard.data()),
                                  static_cast<int>(standard.size()));
    if (n < 0) return "<not base64>";
    // EVP_DecodeBlock counts the padding's zero bytes too.
    size_t length = static_cast<size_t>(n);
    // "QQ" is padded to "QQ==" and decodes to 3 bytes; taking off one for each '=' leaves the
    // single byte "A".
    for (size_t i = standard.size(); i > 0 && standard[i - 1] == '='; --i) --length;
    out.resize(length);
    return out;
}

inline std::string hmac_sha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

struct Parts {
    std::string header;  // decoded
    std::string claims;  // decoded
    std::string signing_input;
    std::string signature;  // as sent, base64url
};

// For "h.c.s" the signing input is "h.c" and the signature "s". Fewer than two dots give empty
// parts, and further dots stay in the signature.
inline Parts split(std::string_view token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return {};
    return {unbase64url(token.substr(0, first)), unbase64url(token.substr(first + 1, second - first - 1)),
            std::string(token.substr(0, second)), std::string(token.substr(second + 1))};
}

// Whether the token's signature is HMAC-SHA256 of its signing input under the secret.
inline bool signed_with(std::string_view token, std::string_view secret) {
    const Parts parts = split(token);
    // An empty signing input marks a token that could not be split. The signature is compared as
    // text, so one sent with '=' padding does not match.
    return !parts.signing_input.empty() && parts.signature == base64url(hmac_sha256(secret, parts.signing_input));
}

}  // namespace orvix_test::token
