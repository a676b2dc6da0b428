/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL's EVP interface. sha256() and hmac_sha256()
 * take the whole input at once, while Sha256 carries a running context from its constructor
 * through its update() calls to one finish(). sha256_file_hex() feeds a file through that class in
 * pieces and gives the result as hex.
 */
#include "util/digest.hpp"

#include <array>
#include <fstream>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "util/encoding.hpp"
#include "util/handle.hpp"

namespace orvix_lib::util {

namespace {

using MdCtxPtr = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using MacPtr = Handle<EVP_MAC, EVP_MAC_free>;
using MacCtxPtr = Handle<EVP_MAC_CTX, EVP_MAC_CTX_free>;

}  // namespace

std::string sha256(std::string_view bytes) {
    std::string out(32, '\0');
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length, EVP_sha256(),
               nullptr);
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
    MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
    char digest_name[] = "SHA256";
    // The length 0 makes OpenSSL measure the name itself; the list has to end with the end marker.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is valid HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char kEmpty = 0;
    const auto* key_bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    EVP_MAC_init(ctx.get(), key_bytes, key.size(), params);
    EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string out(32, '\0');
    size_t length = 0;
    EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, out.size());
    out.resize(length);
    return out;
}

// Keeps OpenSSL's types out of the header; deleting the state frees the context through its
// handle.
struct Sha256::State {
    MdCtxPtr ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(new State) { EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr); }
Sha256::~Sha256() { delete state_; }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

// Call it once and last: the context takes no more data after the final step.
std::string Sha256::finish() {
    std::string out(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length);
    return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    Sha256 hash;
    std::array<char, 1 << 16> buffer;
    // The last read usually comes up short and fails the stream, so the gcount() test keeps its
    // bytes: 70000 bytes arrive as 65536 and then 4464.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    // End of file sets eof and fail but not bad, so it does not end up here.
    if (in.bad()) return fail("cannot read " + path.string());
    return hex_encode(hash.finish());
}

}  // namespace orvix_lib::util
