#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::update {

// A minisign public key: the key id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the key from the base64 text of a minisign .pub file (comment line and key line).
Result<PublicKey> parse_public_key(std::string_view base64_pub_file);

// Verifies a file against a minisign signature: the prehashed ("ED", BLAKE2b-512 of the file)
// and the legacy ("Ed") form, the key id, and the global signature over the trusted comment.
// `signature` is the .minisig file's text or the base64 of it. Answers the trusted comment's text,
// which the signature vouches for as much as for the file.
Result<std::string> verify_file(const PublicKey& key, std::string_view signature, const std::filesystem::path& file);

}  // namespace orvix_lib::update
