// Poly1305: RFC 8439 vectors under every split, differential runs against
// libsodium and OpenSSL over random keys, lengths and splits (the object
// switches between whole blocks from the input and its partial-block buffer),
// the object's state after every update against a big-number model (around
// the lengths where the vector paths change step, and with the accumulator
// driven to the modulus), digest on a copy, and every refusal.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <memory>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/poly1305_mac.h"
#include "known_answers.hpp"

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
    const struct {
        std::string key;
        Bytes msg;
        const char *tag;
    } cases[] = {
        {z + z, Bytes(64, 0), "00000000000000000000000000000000"},                           // #1
        {z + "36e5f6b5c5e06070f0efca96227a863e", ietf, "36e5f6b5c5e06070f0efca96227a863e"},  // #2
        {"36e5f6b5c5e06070f0efca96227a863e" + z, ietf, "f3477e7cd95417af89a6b8794c310cf0"},  // #3
        {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0", jabberwocky,
         "4541669a7eaaee61e708dc7cbcc5eb62"},                     // #4
        {r2 + z, unhex(f), "03000000000000000000000000000000"},   // #5
        {r2 + f, unhex(r2), "03000000000000000000000000000000"},  // #6
        {r1 + z, unhex(f + "f0ffffffffffffffffffffffffffffff11000000000000000000000000000000"),
         "05000000000000000000000000000000"},  // #7
        {r1 + z, unhex(f + "fbfefefefefefefefefefefefefefefe01010101010101010101010101010101"),
         "00000000000000000000000000000000"},                                                     // #8
        {r2 + z, unhex("fdffffffffffffffffffffffffffffff"), "faffffffffffffffffffffffffffffff"},  // #9
        {"01000000000000000400000000000000" + z,
         unhex("e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000"
               "01000000000000000000000000000000"),
         "14000000000000005500000000000000"},  // #10
        {"01000000000000000400000000000000" + z,
         unhex("e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000"
               "00000000000000000000000000000000"),
         "13000000000000000000000000000000"},  // #11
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

// ---- The object's state against a model ---------------------------------------

// The object's fields in their order (r, rr, s, h, buffer, buffer_len).
struct Layout {
    uint32_t r[4], rr[4], s[5], h[5];
    uint8_t buffer[16];
    uint32_t buffer_len;
};

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
Bn bn(const uint8_t *le = nullptr, size_t n = 0) { return Bn(BN_lebin2bn(le, int(n), nullptr), BN_free); }
Bn bn_word(unsigned long w) {
    Bn b = bn();
    BN_set_word(b.get(), w);
    return b;
}

// What the object must hold after the same updates, with OpenSSL's big numbers
// modulo p = 2^130 - 5: the accumulator of every whole block so far and the
// bytes of the incomplete one. The object may keep any h congruent to it whose
// top limb is at most 4.
struct Model {
    BN_CTX *ctx = BN_CTX_new();
    Bn p = bn(), r = bn(), acc = bn_word(0), pad = bn_word(1);
    uint8_t key[32];
    Bytes buffer;

    explicit Model(const Bytes &k) {
        memcpy(key, k.data(), 32);
        BN_set_bit(p.get(), 130);
        BN_sub_word(p.get(), 5);
        BN_lshift(pad.get(), pad.get(), 128);
        uint8_t clamped[16];
        memcpy(clamped, key, 16);
        for (int i : {3, 7, 11, 15}) clamped[i] &= 0x0f;
        for (int i : {4, 8, 12}) clamped[i] &= 0xfc;
        r = bn(clamped, 16);
    }
    ~Model() { BN_CTX_free(ctx); }
    // acc = (acc + m + 2^128) r mod p for one whole block m.
    void block(const uint8_t *m) {
        Bn v = bn(m, 16);
        BN_add(v.get(), v.get(), pad.get());
        BN_mod_add(acc.get(), acc.get(), v.get(), p.get(), ctx);
        BN_mod_mul(acc.get(), acc.get(), r.get(), p.get(), ctx);
    }
    void absorb(const uint8_t *in, size_t n) {
        for (size_t i = 0; i < n; i++) {
            buffer.push_back(in[i]);
            if (buffer.size() == 16) {
                block(buffer.data());
                buffer.clear();
            }
        }
    }
    // The whole block that brings acc to `target` (mod p), if it is below 2^128.
    bool block_reaching(const BIGNUM *target, uint8_t out[16]) {
        Bn m = bn(), rinv(BN_mod_inverse(nullptr, r.get(), p.get(), ctx), BN_free);
        BN_mod_mul(m.get(), target, rinv.get(), p.get(), ctx);
        BN_mod_sub(m.get(), m.get(), acc.get(), p.get(), ctx);
        BN_mod_sub(m.get(), m.get(), pad.get(), p.get(), ctx);
        return BN_num_bits(m.get()) <= 128 && BN_bn2lebinpad(m.get(), out, 16) == 16;
    }

    // Every field of the object against the model.
    void expect_matches(const poly1305State *state) const {
        const Layout *o = reinterpret_cast<const Layout *>(state);
        static const uint32_t clamp[4] = {0x0fffffff, 0x0ffffffc, 0x0ffffffc, 0x0ffffffc};
        for (int i = 0; i < 4; i++) {
            uint32_t rw, sw;
            memcpy(&rw, key + 4 * i, 4);
            memcpy(&sw, key + 16 + 4 * i, 4);
            EXPECT_EQ(o->r[i], rw & clamp[i]) << i;
            EXPECT_EQ(o->rr[i], (o->r[i] >> 2) * 5) << i;
            EXPECT_EQ(o->s[i], sw) << i;
        }
        EXPECT_EQ(o->s[4], 0u);
        ASSERT_EQ(o->buffer_len, buffer.size());
        EXPECT_EQ(Bytes(o->buffer, o->buffer + o->buffer_len), buffer);
        EXPECT_LE(o->h[4], 4u) << "h[4] beyond the bound of the object's state";
        Bn h = bn(reinterpret_cast<const uint8_t *>(o->h), 20);
        BN_mod(h.get(), h.get(), p.get(), ctx);
        EXPECT_EQ(BN_cmp(h.get(), acc.get()), 0) << "h is not congruent to the accumulator";
    }
};

// Updates `pieces` of `msg` one after the other, checking the whole state after
// each and the tag against libsodium at the end (and after every piece with
// every_tag); returns the final tag.
std::string run_checked(Poly &t, const Bytes &key, const Bytes &msg, const std::vector<size_t> &pieces,
                        bool every_tag = false) {
    Model model(key);
    poly1305State *s = t.make(key);
    size_t at = 0;
    uint8_t tag[16];
    for (size_t n : pieces) {
        EXPECT_EQ(t.poly1305_update(s, msg.data() + at, n), STATUS_OK);
        model.absorb(msg.data() + at, n);
        at += n;
        SCOPED_TRACE(testing::Message() << "after " << at << " bytes");
        model.expect_matches(s);
        if (every_tag) {
            EXPECT_EQ(t.poly1305_digest(s, tag, 16), STATUS_OK);
            EXPECT_EQ(hex(tag, 16), sodium_tag(key, Bytes(msg.begin(), msg.begin() + at)));
        }
    }
    EXPECT_EQ(t.poly1305_digest(s, tag, 16), STATUS_OK);
    t.poly1305_destroy(s);
    EXPECT_EQ(hex(tag, 16), sodium_tag(key, Bytes(msg.begin(), msg.begin() + at)));
    return hex(tag, 16);
}

// Lengths around the points where a long update changes step: the shortest
// run a vector path takes (13 blocks on one path, 40 on another), short first
// groups of every size against groups of 4 and 8 blocks, the second chain from
// 4 groups on, odd group counts; with partial tails, and after a partial buffer.
TEST_F(Poly, LongUpdatesAroundEveryStepMatchTheModel) {
    fctest::Rng rng(0x16b);
    const size_t block_counts[] = {1,  7,  8,  9,  12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33,  35,  39,
                                   40, 41, 47, 48, 49, 55, 56, 57, 63, 64, 65, 71, 72, 79, 80, 127, 128, 257};
    for (size_t blocks : block_counts) {
        for (size_t tail : {0, 1, 15}) {
            SCOPED_TRACE(testing::Message() << blocks << " blocks + " << tail);
            const size_t len = blocks * 16 + tail;
            const Bytes key = rng.bytes(32), msg = rng.bytes(len + 16);
            run_checked(*this, key, msg, {len});
            // A partial buffer first: it is completed, then the run follows.
            run_checked(*this, key, msg, {5, len});
            // All-ones key and data: every limb at its bound.
            run_checked(*this, Bytes(32, 0xff), Bytes(len + 5, 0xff), {len, 5});
        }
    }
}

TEST_F(Poly, RandomSplitsMixingShortAndLongUpdatesMatchTheModel) {
    fctest::Rng rng(0x5b117);
    for (int iter = 0; iter < 150; iter++) {
        SCOPED_TRACE(iter);
        const Bytes key = iter % 5 == 0 ? Bytes(32, 0xff) : rng.bytes(32);
        Bytes msg = rng.bytes(rng.range(0, 6000));
        if (iter % 7 == 0) msg.assign(msg.size(), 0xff);
        std::vector<size_t> pieces;
        for (size_t left = msg.size(); left > 0;) {
            size_t n = rng.below(3) == 0 ? rng.range(0, 20) : rng.range(200, 2100);
            if (n > left) n = left;
            pieces.push_back(n);
            left -= n;
        }
        const std::string tag = run_checked(*this, key, msg, pieces, iter % 10 == 0);
        ASSERT_EQ(openssl_tag(key, msg), tag);
    }
}

// The accumulator driven to values at and around 2^130 - 5 (each reached by
// solving for the last block), where partial reduction leaves h at or past the
// modulus and only the tag step reduces it: with r = 1 (every power is 1, the
// lanes just add), the largest clamped r and random r, through every path.
TEST_F(Poly, AccumulatorAtTheModulus) {
    fctest::Rng rng(0x2130);
    Bytes r_one(16, 0);
    r_one[0] = 1;
    const Bytes rs[] = {r_one, Bytes(16, 0xff), rng.bytes(16)};
    Bn p = bn();
    BN_set_bit(p.get(), 130);
    BN_sub_word(p.get(), 5);
    std::vector<Bn> targets;
    for (unsigned long k : {0, 1, 2, 4, 5}) targets.push_back(bn_word(k));  // 0, 1 .. are p, p + 1 .. as well
    for (unsigned long k : {1, 2, 5}) {
        targets.push_back(bn());
        BN_sub(targets.back().get(), p.get(), bn_word(k).get());
    }
    for (int bit : {128, 129}) {
        targets.push_back(bn_word(0));
        BN_set_bit(targets.back().get(), bit);
        targets.push_back(bn());
        BN_sub(targets.back().get(), targets[targets.size() - 2].get(), bn_word(1).get());
    }
    int reached = 0;
    for (const Bytes &r : rs) {
        for (size_t blocks : {3, 16, 24, 40, 64, 129}) {
            for (size_t t = 0; t < targets.size(); t++) {
                SCOPED_TRACE(testing::Message() << "r " << hex(r) << ", " << blocks << " blocks, target " << t);
                Bytes key = r;
                const Bytes s = rng.bytes(16);
                key.insert(key.end(), s.begin(), s.end());
                Bytes msg;
                bool found = false;
                for (int attempt = 0; attempt < 200 && !found; attempt++) {
                    // Random blocks, or all-ones ones a little below their top
                    // (for r = 1, where few blocks only reach part of the field).
                    msg = attempt % 2 ? rng.bytes(blocks * 16) : Bytes(blocks * 16, 0xff);
                    if (attempt % 2 == 0) msg[0] = uint8_t(0xff - attempt);
                    Model model(key);
                    model.absorb(msg.data(), msg.size() - 16);
                    found = model.block_reaching(targets[t].get(), msg.data() + msg.size() - 16);
                }
                ASSERT_TRUE(found);
                reached++;
                // The run in one update, then a short one on top (the tag step's
                // final block on an accumulator at the modulus); and split.
                msg.insert(msg.end(), {1, 2, 3, 4, 5, 6, 7});
                run_checked(*this, key, msg, {blocks * 16, 7}, true);
                run_checked(*this, key, msg, {16, blocks * 16 - 16, 3, 4}, true);
            }
        }
    }
    EXPECT_EQ(reached, int(std::size(rs) * 6 * targets.size()));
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
    const struct {
        bool null_pstate;
        const uint8_t *r;
        size_t r_len;
        const uint8_t *sv;
        size_t s_len;
        int rc;
    } cases[] = {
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
