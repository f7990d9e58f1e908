// Padding: the constant-time PKCS#1 v1.5 decoder over a table of encodings,
// a branchy reference, real RSA through OpenSSL and the Wycheproof RSA suite;
// and PKCS#7 padding over AES-CBC against Wycheproof.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/pkcs1_unpad.h"

namespace {

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

struct Decoder {
    decltype(&pkcs1_decode) decode = fctest::lib<api::pkcs1_unpad>().pkcs1_decode;

    // Decodes em; returns the result and the output buffer.
    std::pair<int, Bytes> run(const Bytes &em, const Bytes &sentinel, size_t expected = 0) const {
        Bytes out(em.size(), 0xCC);
        static const uint8_t none = 0;  // an empty sentinel still needs a pointer
        const uint8_t *s = sentinel.empty() ? &none : sentinel.data();
        const int r = decode(em.data(), em.size(), s, sentinel.size(), expected, out.data());
        return {r, out};
    }
};

// RFC 8017 7.2.2 step 3, written plainly: the message, or nothing for bad padding.
std::optional<Bytes> ref_decode(const Bytes &em, size_t expected) {
    if (em.size() < 11 || em[0] != 0 || em[1] != 2) return std::nullopt;
    for (size_t i = 2; i < 10; i++)
        if (em[i] == 0) return std::nullopt;
    size_t sep = 10;
    while (sep < em.size() && em[sep] != 0) sep++;
    if (sep == em.size()) return std::nullopt;
    Bytes m(em.begin() + long(sep + 1), em.end());
    if (expected != 0 && m.size() != expected) return std::nullopt;
    return m;
}

// What pkcs1_decode must give for em, by the reference.
void expect_decoded(const Decoder &d, const Bytes &em, const Bytes &sentinel, size_t expected) {
    const auto [r, out] = d.run(em, sentinel, expected);
    const auto m = ref_decode(em, expected);
    if (m) {
        EXPECT_EQ(r, int(em.size() - m->size()));
        EXPECT_EQ(out, em);  // output is a copy of em
    } else {
        EXPECT_EQ(r, int(em.size() - sentinel.size()));
        Bytes want(em.size() - sentinel.size(), 0);
        want.insert(want.end(), sentinel.begin(), sentinel.end());
        EXPECT_EQ(out, want);
    }
}

Bytes block(const std::string &hex_text) { return unhex(hex_text); }

TEST(Pkcs1Decode, TableOfEncodings) {
    Decoder d;
    const Bytes sentinel = unhex("5e5e5e");
    const std::string ps8 = "0101010101010101";
    struct Case {
        const char *what;
        std::string em;
        size_t expected;
        int result;  // -2: sentinel (len_em - len_sentinel)
    };
    const Case cases[] = {
        {"five-byte message", "0002" + ps8 + "00" + "6162636465", 0, 11},
        {"stated length matches", "0002" + ps8 + "00" + "6162636465", 5, 11},
        {"stated length differs", "0002" + ps8 + "00" + "6162636465", 4, -2},
        {"zero in PS at 2", "000200" + std::string("01010101010101") + "01" + "00" + "6162", 0, -2},
        {"zero in PS at 9 with a later zero", "0002" + std::string("01010101010101") + "00" + "01" + "00" + "61", 0,
         -2},
        {"separator at 10 exactly", "0002" + ps8 + "00" + "616263", 0, 11},
        {"longer PS", "0002" + ps8 + "ffffff" + "00" + "61", 0, 14},
        {"first zero wins", "0002" + ps8 + "ff" + "00" + "6100" + "62", 0, 12},
        {"no separator", "0002" + ps8 + "0101010101", 0, -2},
        {"first byte 01", "0102" + ps8 + "00" + "6162", 0, -2},
        {"second byte 01", "0001" + ps8 + "00" + "6162", 0, -2},
        {"second byte 00", "0000" + ps8 + "00" + "6162", 0, -2},
        {"empty message, 12 bytes", "0002" + ps8 + "01" + "00", 0, 12},
        {"separator last, longer block", "0002" + ps8 + "0101010101" + "00", 0, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes em = block(c.em);
        const auto [r, out] = d.run(em, sentinel, c.expected);
        const int want = c.result == -2 ? int(em.size() - sentinel.size()) : c.result;
        EXPECT_EQ(r, want);
        expect_decoded(d, em, sentinel, c.expected);
    }
    // An empty sentinel: a bad block gives the index len_em and an all-zero output.
    const Bytes bad = block("0102" + ps8 + "00" + "6162");
    const auto [r, out] = d.run(bad, Bytes{});
    EXPECT_EQ(r, int(bad.size()));
    EXPECT_EQ(out, Bytes(bad.size(), 0));
    // A sentinel as long as the block fills all of it.
    const Bytes whole(bad.size(), 0x77);
    const auto [r2, out2] = d.run(bad, whole);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(out2, whole);
}

TEST(Pkcs1Decode, ArgumentErrorsWriteNothing) {
    Decoder d;
    const Bytes em = block("0002" + std::string("0101010101010101") + "00" + "6162636465");  // 16 bytes
    const Bytes s(4, 0x5e);
    Bytes out(64, 0xCC);
    auto call = [&](const uint8_t *e, size_t len, const uint8_t *sent, size_t slen, size_t expected, uint8_t *o) {
        std::fill(out.begin(), out.end(), 0xCC);
        const int r = d.decode(e, len, sent, slen, expected, o);
        EXPECT_EQ(out, Bytes(64, 0xCC)) << "output written";
        return r;
    };
    EXPECT_EQ(call(em.data(), 11, s.data(), 4, 0, out.data()), -1);        // len_em 11
    EXPECT_EQ(call(em.data(), 0, s.data(), 0, 0, out.data()), -1);         // len_em 0
    EXPECT_EQ(call(em.data(), 16, s.data(), 17, 0, out.data()), -1);       // sentinel longer than em
    EXPECT_EQ(call(nullptr, 16, s.data(), 4, 0, out.data()), -1);          // null em
    EXPECT_EQ(call(em.data(), 16, nullptr, 4, 0, out.data()), -1);         // null sentinel
    EXPECT_EQ(call(em.data(), 16, nullptr, 0, 0, out.data()), -1);         // null even when empty
    EXPECT_EQ(call(em.data(), 16, s.data(), 4, 0, nullptr), -1);           // null output
    EXPECT_EQ(call(em.data(), 16, s.data(), 4, 16 - 10, out.data()), -1);  // expected > len_em - 11
    // A block whose index could not be returned as an int is refused before it is read.
    EXPECT_EQ(call(em.data(), size_t(INT_MAX) + 1, s.data(), 4, 0, out.data()), -1);
    // expected_pt_len len_em - 11 is accepted: here it is the message's own length.
    EXPECT_EQ(d.decode(em.data(), 16, s.data(), 4, 16 - 11, out.data()), 11);
    EXPECT_EQ(d.decode(em.data(), 16, s.data(), 4, 4, out.data()), 12);
}

// Random blocks built to sit on the edges (header bytes, zeros in PS, the
// separator's position, stated lengths) against the reference.
TEST(Pkcs1Decode, MatchesReferenceOnRandomBlocks) {
    Decoder d;
    fctest::Rng rng(0x7a);
    for (int round = 0; round < 5000; round++) {
        SCOPED_TRACE(round);
        const size_t len = rng.range(12, 300);
        Bytes em = rng.bytes(len);
        for (auto &b : em) b = uint8_t(b | (rng.below(8) == 0 ? 0 : 1));  // some zeros, mostly not
        if (rng.below(4) != 0) em[0] = 0;
        if (rng.below(4) != 0) em[1] = 2;
        if (rng.below(2) == 0) em[rng.range(2, 9)] = 0;
        if (rng.below(2) == 0) em[rng.range(10, len - 1)] = 0;
        const size_t expected = rng.below(3) == 0 ? rng.below(len - 10) : 0;
        const Bytes sentinel = rng.bytes(rng.below(len + 1));
        expect_decoded(d, em, sentinel, expected);
    }
}

// ---- real RSA through OpenSSL -------------------------------------------------

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// RSA with the private key and no padding; nullopt where OpenSSL refuses the input.
std::optional<Bytes> rsa_raw_decrypt(EVP_PKEY *key, const Bytes &ct) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::optional<Bytes> result;
    size_t n = 0;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &n, ct.data(), ct.size()) == 1) {
        Bytes out(n);
        if (EVP_PKEY_decrypt(ctx, out.data(), &n, ct.data(), ct.size()) == 1) {
            out.resize(n);
            result = out;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

Bytes rsa_encrypt(EVP_PKEY *key, const Bytes &msg, int padding) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, padding), 1);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &n, msg.data(), msg.size()), 1);
    Bytes out(n);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &n, msg.data(), msg.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(n);
    return out;
}

TEST(Pkcs1Decode, RealRsa2048) {
    Pkey key(EVP_RSA_gen(2048));
    ASSERT_TRUE(key);
    Decoder d;
    fctest::Rng rng(2048);
    const Bytes sentinel = rng.bytes(32);
    for (size_t len : {size_t(0), size_t(1), size_t(16), size_t(32), size_t(100), size_t(245)}) {
        SCOPED_TRACE(len);
        const Bytes msg = rng.bytes(len);
        const auto em = rsa_raw_decrypt(key.get(), rsa_encrypt(key.get(), msg, RSA_PKCS1_PADDING));
        ASSERT_TRUE(em);
        ASSERT_EQ(em->size(), 256u);
        const auto [r, out] = d.run(*em, sentinel);
        ASSERT_EQ(r, int(256 - len));
        EXPECT_EQ(Bytes(out.begin() + r, out.end()), msg);
        EXPECT_EQ(d.run(*em, sentinel, len).first, r);  // with its length stated

        // Corrupted blocks, encrypted raw and decrypted again: the sentinel.
        for (int k = 0; k < 4; k++) {
            Bytes bad = *em;
            switch (k) {
                case 0: bad[0] = 1; break;                 // leading byte
                case 1: bad[1] = 1; break;                 // block type
                case 2: bad[2 + rng.below(8)] = 0; break;  // short PS
                default:                                   // no separator
                    for (size_t i = 10; i < 256; i++) bad[i] |= 1;
            }
            const auto em2 = rsa_raw_decrypt(key.get(), rsa_encrypt(key.get(), bad, RSA_NO_PADDING));
            ASSERT_TRUE(em2);
            const auto [r2, out2] = d.run(*em2, sentinel);
            EXPECT_EQ(r2, 256 - 32) << k;
            EXPECT_EQ(Bytes(out2.begin() + r2, out2.end()), sentinel) << k;
        }
    }
}

// Wycheproof rsa_pkcs1_2048_test.json: raw RSA with the group's key, then the
// decoder. Valid cases give the message; invalid ones the sentinel (or are
// refused by the RSA step when the ciphertext is malformed).
TEST(Pkcs1Decode, Wycheproof) {
    const auto doc = fctest::wycheproof("rsa_pkcs1_2048_test.json");
    Decoder d;
    const Bytes sentinel(24, 0xA5);
    int valid = 0, invalid = 0;
    for (const auto &group : doc["testGroups"]) {
        const std::string pem = group["privateKeyPem"];
        BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        ASSERT_TRUE(key);
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE(t["tcId"].get<int>());
            const Bytes ct = unhex(t["ct"]), msg = unhex(t["msg"]);
            const std::string result = t["result"];
            const auto em = ct.size() == 256 ? rsa_raw_decrypt(key.get(), ct) : std::nullopt;
            if (result == "valid") {
                valid++;
                ASSERT_TRUE(em);
                const auto [r, out] = d.run(*em, sentinel);
                ASSERT_EQ(r, int(em->size() - msg.size()));
                EXPECT_EQ(Bytes(out.begin() + r, out.end()), msg);
            } else if (result == "invalid") {
                invalid++;
                if (!em) continue;  // refused by the RSA step
                const auto [r, out] = d.run(*em, sentinel);
                EXPECT_EQ(r, int(em->size() - sentinel.size())) << t["comment"];
                EXPECT_EQ(Bytes(out.begin() + r, out.end()), sentinel);
            }
        }
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

// ---- PKCS#7 padding over AES-CBC ---------------------------------------------

// Wycheproof aes_cbc_pkcs5_test.json through the AES object and CBC, with the
// padding added and checked here: valid cases encrypt to their ciphertext and
// decrypt back; invalid ones fail the padding check or the block count.
TEST(CbcPkcs7, Wycheproof) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    const auto doc = fctest::wycheproof("aes_cbc_pkcs5_test.json");
    const auto &cbc_lib = fctest::lib<api::cbc_mode>();
    const auto aes_start = fctest::lib<api::aes_ni_cipher>().AESNI_start_operation;
    const auto cbc_start = cbc_lib.CBC_start_operation;
    const auto cbc_stop = cbc_lib.CBC_stop_operation;

    // Runs CBC one way over `in`; the status of the data call.
    auto run = [&](const Bytes &key, const Bytes &iv, const Bytes &in, Bytes &out, bool encrypt) {
        BlockCipherObject *aes = nullptr;
        EXPECT_EQ(aes_start(key.data(), key.size(), &aes), STATUS_OK);
        cbcState *cbc = nullptr;
        EXPECT_EQ(cbc_start(aes, iv.data(), iv.size(), &cbc), STATUS_OK);
        out.assign(in.size(), 0);
        const int rc = (encrypt ? cbc_lib.CBC_encrypt : cbc_lib.CBC_decrypt)(cbc, in.data(), out.data(), in.size());
        cbc_stop(cbc);
        return rc;
    };
    auto unpad = [](Bytes &p) {
        if (p.empty()) return false;
        const uint8_t n = p.back();
        if (n == 0 || n > 16 || n > p.size()) return false;
        for (size_t i = p.size() - n; i < p.size(); i++)
            if (p[i] != n) return false;
        p.resize(p.size() - n);
        return true;
    };

    int valid = 0, invalid = 0;
    for (const auto &group : doc["testGroups"]) {
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE(t["tcId"].get<int>());
            const Bytes key = unhex(t["key"]), iv = unhex(t["iv"]), msg = unhex(t["msg"]), ct = unhex(t["ct"]);
            Bytes out;
            if (t["result"] == "valid") {
                valid++;
                Bytes padded = msg;
                padded.insert(padded.end(), 16 - msg.size() % 16, uint8_t(16 - msg.size() % 16));
                ASSERT_EQ(run(key, iv, padded, out, true), STATUS_OK);
                EXPECT_EQ(hex(out), hex(ct));
                ASSERT_EQ(run(key, iv, ct, out, false), STATUS_OK);
                ASSERT_TRUE(unpad(out));
                EXPECT_EQ(out, msg);
            } else {
                invalid++;
                const int rc = run(key, iv, ct, out, false);
                EXPECT_TRUE(rc == STATUS_INCOMPLETE_DATA || ct.empty() || (rc == STATUS_OK && !unpad(out)))
                    << t["comment"];
            }
        }
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

}  // namespace
