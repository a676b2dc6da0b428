/*
 * Checks minisign signatures with OpenSSL's Ed25519 and BLAKE2b. parse_public_key() turns the
 * base64 of a key file into the PublicKey that verify_file() needs. verify_file() splits the
 * signature text into its lines, compares key ids, then checks two signatures: one over the file
 * or its digest, one over the first signature joined with the trusted comment. It returns the
 * comment's text only after both hold.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/encoding.hpp"
#include "util/handle.hpp"

namespace orvix_lib::update {

namespace {

using PkeyPtr = util::Handle<EVP_PKEY, EVP_PKEY_free>;
using MdCtxPtr = util::Handle<EVP_MD_CTX, EVP_MD_CTX_free>;

// A final line break adds no empty line, and a carriage return before a line break is dropped, so
// CRLF and LF texts give the same lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// False covers a failed OpenSSL setup as well as a mismatch. The digest argument stays null
// because Ed25519 hashes internally; it also takes the message in one call, which is why callers
// pass it whole.
bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message) {
    PkeyPtr pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("the update package cannot be read");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return fail("BLAKE2b is not available");
    std::vector<char> buffer(1 << 20);
    while (in) {
        // The last read is usually short, so gcount() and not the buffer's size says how many
        // bytes to hash.
        in.read(buffer.data(), std::streamsize(buffer.size()));
        EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(in.gcount()));
    }
    std::string digest(64, '\0');
    unsigned size = 0;
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    digest.resize(size);
    return digest;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_pub_file) {
    const auto file = util::base64_decode(base64_pub_file);
    if (!file) return fail("the update key is not valid base64");
    const auto lines = lines_of(*file);
    if (lines.size() < 2) return fail("the update key is not a minisign public key");
    const auto raw = util::base64_decode(lines[1]);
    // The 42 bytes are the algorithm mark (2), the key id (8) and the key (32), hence the offsets
    // 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the update key is not a minisign public key");
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Result<std::string> verify_file(const PublicKey& key, std::string_view signature, const std::filesystem::path& file) {
    std::string text(signature);
    // A space and a colon are outside the base64 alphabet, so encoded text can never start like
    // this.
    if (!text.starts_with("untrusted comment:")) {
        auto decoded = util::base64_decode(text);
        if (!decoded) return fail("the update signature is not valid base64");
        text = std::move(*decoded);
    }
    const auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail("the update signature is malformed");
    const auto sig = util::base64_decode(lines[1]);
    const auto global = util::base64_decode(lines[3]);
    // The 74 bytes are the mark (2), the key id (8) and the Ed25519 signature (64); the global
    // signature is 64 bytes alone.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("the update signature is malformed");
    const auto algorithm = sig->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return fail("the update signature uses an unknown algorithm");
    // The cast matters where char is signed: an id byte such as 0x90 would otherwise compare as a
    // negative number and never match.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2, sig->begin() + 10, [](auto a, auto b) {
            return a == static_cast<std::uint8_t>(b);
        })) {
        return fail("the update was signed with another key");
    }
    const std::string_view signature_bytes = std::string_view(*sig).substr(10);

    std::string message;
    if (algorithm == "ED") {
        auto digest = blake2b512_of(file);
        if (!digest) return fail(digest.error());
        message = std::move(*digest);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail("the update package cannot be read");
        message.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!ed25519_verify(key, signature_bytes, message)) return fail("the update package's signature does not match");
    const auto trusted = lines[2].substr(kTrusted.size());
    // The signed bytes are the 64 of the first signature followed by the comment without its
    // prefix, which ties the comment to this very file signature.
    if (!ed25519_verify(key, *global, std::string(signature_bytes) + trusted)) {
        return fail("the update signature's trusted comment does not match");
    }
    return trusted;
}

}  // namespace orvix_lib::update
