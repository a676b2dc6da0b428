// Base64, hex and the OpenSSL digests against published test vectors.
#include <gtest/gtest.h>

#include "util/digest.hpp"
#include "util/encoding.hpp"

using namespace orvix_lib::util;

TEST(Encoding, Base64RoundTripsTheRfcVectors) {
    // Lengths 0 to 6 cover each remainder modulo 3: "f" needs two padding signs, "fo" one and
    // "foo" none.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
    // In turn: a padding sign too few, a lone character that cannot fill a byte, data after the
    // padding, a character outside the alphabet, and padding in front.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad).has_value());
    }
}

TEST(Encoding, Base64UrlIsUnpaddedWithTheUrlAlphabet) {
    // The bits regroup as 62, 63, 62, 63, which the standard alphabet would write as "+/+/".
    EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(base64url_encode("f"), "Zg");
}

TEST(Digest, KnownVectors) {
    EXPECT_EQ(hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish(), sha256("abc"));
}
