#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::util {

// SHA-256 (FIPS 180-4) of the bytes: 32 raw bytes.
std::string sha256(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) of the message under the key: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Incremental SHA-256 for data that arrives in pieces (downloads, large files).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    std::string finish();  // 32 raw bytes

private:
    struct State;
    State* state_;
};

// SHA-256 of a file's content as lower-case hex.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace orvix_lib::util
