// The host's streamed MACs (Hmac, and Mac for HMAC, Poly1305 and keyed BLAKE2)
// against OpenSSL and libsodium over random keys, messages and random splits of
// each message over update calls; several messages under one HMAC key; the
// one-message rule of Poly1305 and BLAKE2; the refusals. HKDF-SHA256 beside
// RFC 5869 and OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <stdexcept>

#include "common.hpp"
#include "flatcrypt/status.h"
#include "hkdf.hpp"
#include "hmac.hpp"
#include "status.hpp"

namespace {

using fctest::Bytes;
using flatcrypt::Mac;
using flatcrypt::MacKind;

Bytes openssl_hmac(const EVP_MD *md, const Bytes &key, const Bytes &msg) {
    static const uint8_t none = 0;
    Bytes tag(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    HMAC(md, key.empty() ? &none : key.data(), int(key.size()), msg.empty() ? &none : msg.data(), msg.size(),
         tag.data(), &len);
    tag.resize(len);
    return tag;
}

// Keyed BLAKE2 through OpenSSL's BLAKE2BMAC / BLAKE2SMAC with the tag size set.
Bytes openssl_blake2_mac(const char *name, const Bytes &key, const Bytes &msg, size_t tag_len) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, name, nullptr);
    EXPECT_NE(mac, nullptr) << name;
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    size_t size = tag_len;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    Bytes tag(tag_len);
    size_t out_len = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, tag.data(), &out_len, tag.size()), 1);
    EXPECT_EQ(out_len, tag_len);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

// Feeds msg to `mac` in the pieces of a random split.
void feed(flatcrypt::MacStream &mac, const Bytes &msg, fctest::Rng &rng) {
    size_t at = 0;
    for (size_t piece : rng.split(msg.size(), rng.below(2) == 0 ? 0 : 700)) {
        mac.update(msg.data() + at, piece);
        at += piece;
    }
}

// Several messages under one key, each split at random, beside OpenSSL: the
// prepared objects must come through every final() unchanged. Keys shorter than,
// equal to and longer than the 64-byte block.
TEST(MacStream, HmacMatchesOpenSslOverSplitsAndMessages) {
    fctest::Rng rng(2104);
    for (auto [hash, md] :
         {std::pair{flatcrypt::PrfHash::sha256, EVP_sha256()}, std::pair{flatcrypt::PrfHash::md5, EVP_md5()}}) {
        for (size_t key_len : {0, 1, 32, 63, 64, 65, 150}) {
            SCOPED_TRACE(key_len);
            const Bytes key = rng.bytes(key_len);
            flatcrypt::Hmac h(hash, key.empty() ? nullptr : key.data(), key.size());
            for (int message = 0; message < 4; message++) {
                const Bytes msg = rng.bytes(rng.below(3) == 0 ? rng.below(130) : rng.range(1000, 70000));
                feed(h, msg, rng);
                EXPECT_EQ(fctest::hex(h.final()), fctest::hex(openssl_hmac(md, key, msg))) << message;
            }
            // reset() drops a message in progress.
            const Bytes junk = rng.bytes(77), msg = rng.bytes(200);
            h.update(junk.data(), junk.size());
            h.reset();
            h.update(msg.data(), msg.size());
            EXPECT_EQ(fctest::hex(h.final()), fctest::hex(openssl_hmac(md, key, msg)));
            // The one-shot form is the same composition.
            EXPECT_EQ(flatcrypt::hmac(hash, key.data(), key.size(), msg.data(), msg.size()),
                      openssl_hmac(md, key, msg));
        }
    }
}

TEST(MacStream, EveryKindMatchesItsPeer) {
    ASSERT_GE(sodium_init(), 0);
    fctest::Rng rng(8439);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        const Bytes msg = rng.bytes(rng.below(4) == 0 ? rng.below(64) : rng.range(64, 40000));

        const Bytes pkey = rng.bytes(32);
        Mac poly(MacKind::poly1305, pkey.data(), pkey.size());
        feed(poly, msg, rng);
        Bytes want(16);
        crypto_onetimeauth(want.data(), msg.data(), msg.size(), pkey.data());
        EXPECT_EQ(fctest::hex(poly.final()), fctest::hex(want)) << "poly1305";

        const Bytes bkey = rng.bytes(rng.range(1, 64));
        const size_t blen = rng.range(1, 64);
        Mac b2b(MacKind::blake2b, bkey.data(), bkey.size(), blen);
        feed(b2b, msg, rng);
        EXPECT_EQ(fctest::hex(b2b.final()), fctest::hex(openssl_blake2_mac("BLAKE2BMAC", bkey, msg, blen)));

        const Bytes skey = rng.bytes(rng.range(1, 32));
        const size_t slen = rng.range(1, 32);
        Mac b2s(MacKind::blake2s, skey.data(), skey.size(), slen);
        feed(b2s, msg, rng);
        EXPECT_EQ(fctest::hex(b2s.final()), fctest::hex(openssl_blake2_mac("BLAKE2SMAC", skey, msg, slen)));

        const Bytes hkey = rng.bytes(rng.range(0, 100));
        Mac hm(MacKind::hmac_md5, hkey.empty() ? nullptr : hkey.data(), hkey.size());
        feed(hm, msg, rng);
        EXPECT_EQ(fctest::hex(hm.final()), fctest::hex(openssl_hmac(EVP_md5(), hkey, msg)));
    }
    // Tag length 0 picks the largest.
    const Bytes key = rng.bytes(20), msg = rng.bytes(10);
    EXPECT_EQ(Mac(MacKind::blake2b, key.data(), key.size()).tag_size(), 64u);
    EXPECT_EQ(Mac(MacKind::blake2s, key.data(), key.size()).tag_size(), 32u);
}

// Poly1305's key is for one message: a second tag, or bytes after the tag, are
// refused. Keyed BLAKE2 objects are one message each alike; HMAC goes on.
TEST(MacStream, OneMessageKindsRefuseUseAfterFinal) {
    const Bytes key(32, 7), msg(10, 1);
    for (MacKind kind : {MacKind::poly1305, MacKind::blake2b, MacKind::blake2s}) {
        Mac m(kind, key.data(), key.size());
        m.update(msg.data(), msg.size());
        m.final();
        try {
            m.final();
            ADD_FAILURE() << "a second final was accepted";
        } catch (const flatcrypt::StatusError &e) {
            EXPECT_EQ(e.code(), STATUS_INVALID_CALL);
        }
        EXPECT_THROW(m.update(msg.data(), msg.size()), flatcrypt::StatusError);
    }
    Mac h(MacKind::hmac_sha256, key.data(), key.size());
    h.update(msg.data(), msg.size());
    const Bytes first = h.final();
    h.update(msg.data(), msg.size());
    EXPECT_EQ(h.final(), first);
}

TEST(MacStream, RefusesWrongKeysAndTagLengths) {
    const Bytes key(65, 1);
    EXPECT_THROW(Mac(MacKind::poly1305, key.data(), 31), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::poly1305, key.data(), 32, 8), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::blake2b, key.data(), 65), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::blake2s, key.data(), 33), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::blake2b, key.data(), 0), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::hmac_sha256, key.data(), 10, 16), std::invalid_argument);
    EXPECT_THROW(Mac(MacKind::hmac_md5, nullptr, 5), std::invalid_argument);
    // A tag length the library refuses surfaces as its status.
    try {
        Mac(MacKind::blake2b, key.data(), 16, 65);
        ADD_FAILURE() << "a 65-byte BLAKE2b tag was accepted";
    } catch (const flatcrypt::StatusError &e) {
        EXPECT_EQ(e.code(), STATUS_BAD_DIGEST_LENGTH);
    }
    flatcrypt::Hmac h(flatcrypt::PrfHash::sha256, key.data(), key.size());
    EXPECT_THROW(h.update(nullptr, 3), std::invalid_argument);
}

}  // namespace

namespace {

Bytes openssl_hkdf(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t len) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EXPECT_NE(kdf, nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    static uint8_t none = 0;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.empty() ? &none : const_cast<uint8_t *>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          salt.empty() ? &none : const_cast<uint8_t *>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                          info.empty() ? &none : const_cast<uint8_t *>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(len);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

Bytes okm(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t len) {
    const auto k =
        flatcrypt::hkdf_sha256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(), len);
    return Bytes(k.data(), k.data() + k.size());
}

}  // namespace

// RFC 5869 appendix A, cases 1 and 3 (SHA-256; case 3 has an empty salt and info).
TEST(Hkdf, Rfc5869Vectors) {
    EXPECT_EQ(fctest::hex(okm(fctest::unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                              fctest::unhex("000102030405060708090a0b0c"), fctest::unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(fctest::hex(okm(fctest::unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Random lengths of every input, outputs up to the limit, beside OpenSSL's HKDF.
TEST(Hkdf, MatchesOpenSsl) {
    fctest::Rng rng(5869);
    for (int i = 0; i < 60; i++) {
        const Bytes ikm = rng.bytes(rng.below(100)), salt = rng.bytes(rng.below(100)), info = rng.bytes(rng.below(100));
        const size_t len = i == 0 ? flatcrypt::kHkdfSha256MaxOutput : 1 + rng.below(200);
        EXPECT_EQ(fctest::hex(okm(ikm, salt, info, len)), fctest::hex(openssl_hkdf(ikm, salt, info, len))) << i;
    }
    EXPECT_THROW(okm({1}, {}, {}, flatcrypt::kHkdfSha256MaxOutput + 1), std::invalid_argument);
    EXPECT_THROW(flatcrypt::hkdf_sha256(nullptr, 3, nullptr, 0, nullptr, 0, 32), std::invalid_argument);
}
