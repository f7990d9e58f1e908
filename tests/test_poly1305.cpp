// Poly1305: RFC 8439 vectors under every split, differential runs against
// libsodium and OpenSSL over random keys, lengths and splits (the object
// switches between whole blocks from the input and its partial-block buffer),
// digest on a copy, and every refusal.
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "known_answers.hpp"
#include "flatcrypt/poly1305_mac.h"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

struct Poly : ::testing::Test, api::poly1305_mac {
    Poly() : api::poly1305_mac(fctest::lib<api::poly1305_mac>()) {}

    poly1305State *make(const Bytes &key) {
        poly1305State *s = nullptr;
        EXPECT_EQ(poly1305_init(&s, key.data(), 16, key.data() + 16, 16), STATUS_OK);
        return s;
    }
    std::string tag(const Bytes &key, const Bytes &msg, const std::vector<size_t> &pieces) {
        poly1305State *s = make(key);
        size_t at = 0;
        for (size_t n : pieces) {
            EXPECT_EQ(poly1305_update(s, msg.data() + at, n), STATUS_OK);
            at += n;
        }
        uint8_t t[16];
        EXPECT_EQ(poly1305_digest(s, t, 16), STATUS_OK);
        poly1305_destroy(s);
        return hex(t, 16);
    }
    std::string tag(const Bytes &key, const Bytes &msg) { return tag(key, msg, {msg.size()}); }
};

std::string sodium_tag(const Bytes &key, const Bytes &msg) {
    uint8_t t[16];
    crypto_onetimeauth_poly1305(t, msg.data(), msg.size(), key.data());
    return hex(t, 16);
}

std::string openssl_tag(const Bytes &key, const Bytes &msg) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    uint8_t t[16];
    size_t n = 0;
    EVP_MAC_init(ctx, key.data(), 32, nullptr);
    EVP_MAC_update(ctx, msg.data(), msg.size());
    EVP_MAC_final(ctx, t, &n, sizeof t);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return hex(t, 16);
}

Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

TEST_F(Poly, Rfc8439Section252UnderEverySplit) {
    const Bytes key = unhex(flatcrypt::kat::kPoly1305Key);
    const Bytes msg = text(flatcrypt::kat::kPoly1305Message);
    const std::string expected = flatcrypt::kat::kPoly1305Tag;
    EXPECT_EQ(sodium_tag(key, msg), expected);
    for (size_t i = 0; i <= msg.size(); i++)
        for (size_t j = i; j <= msg.size(); j++)
            ASSERT_EQ(tag(key, msg, {i, j - i, msg.size() - j}), expected) << i << "," << j;
}

TEST_F(Poly, Rfc8439AppendixA3) {
    const Bytes ietf = text(
        "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
        "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an "
        "\"IETF Contribution\". Such statements include oral statements in IETF sessions, as well as written and "
        "electronic communications made at any time or place, which are addressed to");
    const Bytes jabberwocky = text(
        "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the borogoves,\n"
        "And the mome raths outgrabe.");
    const std::string z = "00000000000000000000000000000000";
    const std::string f = "ffffffffffffffffffffffffffffffff";
    const std::string r1 = "01000000000000000000000000000000", r2 = "02000000000000000000000000000000";
    const struct { std::string key; Bytes msg; const char *tag; } cases[] = {
        {z + z, Bytes(64, 0), "00000000000000000000000000000000"},                                   // #1
        {z + "36e5f6b5c5e06070f0efca96227a863e", ietf, "36e5f6b5c5e06070f0efca96227a863e"},          // #2
        {"36e5f6b5c5e06070f0efca96227a863e" + z, ietf, "f3477e7cd95417af89a6b8794c310cf0"},          // #3
        {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0", jabberwocky,
         "4541669a7eaaee61e708dc7cbcc5eb62"},                                                          // #4
        {r2 + z, unhex(f), "03000000000000000000000000000000"},                                      // #5
        {r2 + f, unhex(r2), "03000000000000000000000000000000"},                                     // #6
        {r1 + z, unhex(f + "f0ffffffffffffffffffffffffffffff11000000000000000000000000000000"),
         "05000000000000000000000000000000"},                                                          // #7
        {r1 + z, unhex(f + "fbfefefefefefefefefefefefefefefe01010101010101010101010101010101"),
         "00000000000000000000000000000000"},                                                          // #8
        {r2 + z, unhex("fdffffffffffffffffffffffffffffff"), "faffffffffffffffffffffffffffffff"},     // #9
        {"01000000000000000400000000000000" + z,
         unhex("e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000"
               "01000000000000000000000000000000"),
         "14000000000000005500000000000000"},                                                          // #10
        {"01000000000000000400000000000000" + z,
         unhex("e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000"
               "00000000000000000000000000000000"),
         "13000000000000000000000000000000"},                                                          // #11
    };
    fctest::Rng rng(11);
    int number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(number++);
        const Bytes key = unhex(c.key);
        EXPECT_EQ(sodium_tag(key, c.msg), c.tag);
        EXPECT_EQ(tag(key, c.msg), c.tag);
        EXPECT_EQ(tag(key, c.msg, rng.split(c.msg.size(), 20)), c.tag);
    }
}

TEST_F(Poly, MatchesLibsodiumAndOpenSslOverRandomKeysAndSplits) {
    fctest::Rng rng(0x9017);
    for (int iter = 0; iter < 400; iter++) {
        SCOPED_TRACE(iter);
        // Extreme keys and messages too: all-ones r (before clamping) and s,
        // all-ones data push every limb to its bound.
        Bytes key = rng.bytes(32);
        Bytes msg = rng.bytes(rng.range(0, 3000));
        if (iter % 4 == 0) key.assign(32, 0xff);
        if (iter % 3 == 0) msg.assign(msg.size(), 0xff);
        const std::string expected = sodium_tag(key, msg);
        ASSERT_EQ(openssl_tag(key, msg), expected);
        ASSERT_EQ(tag(key, msg, rng.split(msg.size(), rng.below(2) ? 40 : 500)), expected);
    }
}

TEST_F(Poly, DigestWorksOnACopy) {
    fctest::Rng rng(5);
    const Bytes key = rng.bytes(32), msg = rng.bytes(100);
    poly1305State *s = make(key);
    uint8_t t1[16], t2[16];
    // Empty message: the tag is s.
    ASSERT_EQ(poly1305_digest(s, t1, 16), STATUS_OK);
    EXPECT_EQ(hex(t1, 16), hex(key.data() + 16, 16));
    ASSERT_EQ(poly1305_update(s, msg.data(), 37), STATUS_OK);
    ASSERT_EQ(poly1305_digest(s, t1, 16), STATUS_OK);
    ASSERT_EQ(poly1305_digest(s, t2, 16), STATUS_OK);
    EXPECT_EQ(hex(t1, 16), hex(t2, 16));
    EXPECT_EQ(hex(t1, 16), sodium_tag(key, Bytes(msg.begin(), msg.begin() + 37)));
    // Continuing after a digest gives the tag of the longer message.
    ASSERT_EQ(poly1305_update(s, msg.data() + 37, 63), STATUS_OK);
    ASSERT_EQ(poly1305_digest(s, t1, 16), STATUS_OK);
    EXPECT_EQ(hex(t1, 16), sodium_tag(key, msg));
    poly1305_destroy(s);
}

TEST_F(Poly, Refusals) {
    const Bytes key(32, 1);
    poly1305State *const sentinel = reinterpret_cast<poly1305State *>(uintptr_t(0x1234));
    poly1305State *s = sentinel;
    const struct { bool null_pstate; const uint8_t *r; size_t r_len; const uint8_t *sv; size_t s_len; int rc; } cases[] = {
        {false, nullptr, 16, key.data(), 16, STATUS_NULL_ARGUMENT},
        {false, key.data(), 16, nullptr, 16, STATUS_NULL_ARGUMENT},
        {true, key.data(), 16, key.data(), 16, STATUS_NULL_ARGUMENT},
        {true, nullptr, 32, key.data(), 16, STATUS_NULL_ARGUMENT},
        {false, key.data(), 32, key.data(), 16, STATUS_BAD_KEY_LENGTH},
        {false, key.data(), 16, key.data(), 15, STATUS_BAD_KEY_LENGTH},
        {false, key.data(), 0, key.data(), 0, STATUS_BAD_KEY_LENGTH},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(poly1305_init(c.null_pstate ? nullptr : &s, c.r, c.r_len, c.sv, c.s_len), c.rc);
        EXPECT_EQ(s, sentinel);
    }

    s = make(key);
    const uint8_t byte = 7;
    EXPECT_EQ(poly1305_update(nullptr, &byte, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(poly1305_update(s, nullptr, 0), STATUS_NULL_ARGUMENT);
    uint8_t out[32];
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(poly1305_digest(nullptr, out, 16), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(poly1305_digest(s, nullptr, 16), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(poly1305_digest(s, out, 32), STATUS_BAD_DIGEST_LENGTH);
    EXPECT_EQ(poly1305_digest(s, out, 15), STATUS_BAD_DIGEST_LENGTH);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0xee)) << "a refused digest wrote output";
    // Nothing was absorbed by the refused calls.
    ASSERT_EQ(poly1305_digest(s, out, 16), STATUS_OK);
    EXPECT_EQ(hex(out, 16), sodium_tag(key, {}));
    EXPECT_EQ(poly1305_destroy(s), STATUS_OK);
    EXPECT_EQ(poly1305_destroy(nullptr), STATUS_NULL_ARGUMENT);
}

}  // namespace
