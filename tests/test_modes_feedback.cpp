// CFB and OFB over every cipher object of the collection, and CBC and CTR over
// the 8-byte ciphers: NIST SP 800-38A vectors, OpenSSL and Nettle (or the mode's
// definition over the peer's block function) as oracles with random keys,
// lengths and splits, every refusal, ownership and laziness through a scripted cipher.
#include <nettle/arctwo.h>
#include <nettle/ctr.h>
#include <nettle/des.h>

#include "cipher_fixtures.hpp"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/cfb_mode.h"
#include "flatcrypt/ctr_mode.h"
#include "flatcrypt/ofb_mode.h"
#include "known_answers.hpp"

using fcfix::Algo;
using fcfix::CipherSpec;
using fcfix::FakeCipher;
using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

// The mode libraries of this suite.
struct Modes {
    const api::cfb_mode &cfb = fctest::lib<api::cfb_mode>();
    const api::ofb_mode &ofb = fctest::lib<api::ofb_mode>();
    const api::cbc_mode &cbc = fctest::lib<api::cbc_mode>();
    const api::ctr_mode &ctr = fctest::lib<api::ctr_mode>();
    static const Modes &get() {
        static const Modes m;
        return m;
    }
};

// One mode object with its binding; stops it (and so its cipher) at the end.
struct CfbObject {
    cfbState *state = nullptr;
    ~CfbObject() {
        if (state != nullptr) Modes::get().cfb.CFB_stop_operation(state);
    }
    int start(BlockCipherObject *cipher, const Bytes &iv, size_t segment_len) {
        return Modes::get().cfb.CFB_start_operation(cipher, iv.data(), iv.size(), segment_len, &state);
    }
    int encrypt(const uint8_t *in, uint8_t *out, size_t n) { return Modes::get().cfb.CFB_encrypt(state, in, out, n); }
    int decrypt(const uint8_t *in, uint8_t *out, size_t n) { return Modes::get().cfb.CFB_decrypt(state, in, out, n); }
};

struct OfbObject {
    ofbState *state = nullptr;
    ~OfbObject() {
        if (state != nullptr) Modes::get().ofb.OFB_stop_operation(state);
    }
    int start(BlockCipherObject *cipher, const Bytes &iv) {
        return Modes::get().ofb.OFB_start_operation(cipher, iv.data(), iv.size(), &state);
    }
    int crypt(const uint8_t *in, uint8_t *out, size_t n, bool decrypt = false) {
        return (decrypt ? Modes::get().ofb.OFB_decrypt : Modes::get().ofb.OFB_encrypt)(state, in, out, n);
    }
};

// Runs our CFB (segment s) over `in` in random pieces, optionally in place.
Bytes our_cfb(const CipherSpec &cipher_case, const Bytes &key, const Bytes &iv, size_t s, const Bytes &in, bool encrypt,
              fctest::Rng &rng, bool in_place) {
    CfbObject cfb;
    BlockCipherObject *cipher = fcfix::make_cipher(cipher_case, key);
    if (cipher == nullptr) return {};
    EXPECT_EQ(cfb.start(cipher, iv, s), STATUS_OK);
    const auto pieces = rng.split(in.size(), 3 * cipher_case.block_len);
    if (in_place) {
        Bytes buf = in;
        size_t pos = 0;
        for (size_t n : pieces) {
            EXPECT_EQ(encrypt ? cfb.encrypt(buf.data() + pos, buf.data() + pos, n)
                              : cfb.decrypt(buf.data() + pos, buf.data() + pos, n),
                      STATUS_OK);
            pos += n;
        }
        return buf;
    }
    return fcfix::run_in_pieces(
        [&](const uint8_t *i, uint8_t *o, size_t n) { return encrypt ? cfb.encrypt(i, o, n) : cfb.decrypt(i, o, n); },
        in, pieces);
}

Bytes our_ofb(const CipherSpec &cipher_case, const Bytes &key, const Bytes &iv, const Bytes &in, fctest::Rng &rng,
              bool decrypt) {
    OfbObject ofb;
    BlockCipherObject *cipher = fcfix::make_cipher(cipher_case, key);
    if (cipher == nullptr) return {};
    EXPECT_EQ(ofb.start(cipher, iv), STATUS_OK);
    return fcfix::run_in_pieces([&](const uint8_t *i, uint8_t *o, size_t n) { return ofb.crypt(i, o, n, decrypt); }, in,
                                rng.split(in.size(), 3 * cipher_case.block_len));
}

// AES objects execute AES-NI without checking: only where the probe allows them.
bool runnable(const CipherSpec &cipher_case) {
    return cipher_case.algo != Algo::aes || fctest::cpu_allows("aes_ni_cipher");
}

const CipherSpec *const kAllCiphers[] = {&fcfix::kAes128, &fcfix::kAes256, &fcfix::kDes,     &fcfix::kTdes2,
                                         &fcfix::kTdes3,  &fcfix::kRc2,    &fcfix::kRc2Short};

}  // namespace

// NIST SP 800-38A F.3.7 (CFB8-AES128), F.3.13 (CFB128-AES128) and F.4.1
// (OFB-AES128), encryption, each checked against OpenSSL as well.
TEST(FeedbackModes, Sp800_38aVectors) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    namespace kat = flatcrypt::kat;
    const Bytes key = unhex(kat::kModesKey), iv = unhex(kat::kModesIv);
    const Bytes pt = unhex(kat::kModesPlaintext);
    const Bytes pt8(pt.begin(), pt.begin() + 18);
    const char *cfb8 = kat::kCfb8Aes128;
    const char *cfb128 = kat::kCfb128Aes128;
    const char *ofb = kat::kOfbAes128;
    fctest::Rng rng(1);
    for (bool in_place : {false, true}) {
        EXPECT_EQ(hex(our_cfb(fcfix::kAes128, key, iv, 1, pt8, true, rng, in_place)), cfb8);
        EXPECT_EQ(hex(our_cfb(fcfix::kAes128, key, iv, 1, unhex(cfb8), false, rng, in_place)), hex(pt8));
        EXPECT_EQ(hex(our_cfb(fcfix::kAes128, key, iv, 16, pt, true, rng, in_place)), cfb128);
        EXPECT_EQ(hex(our_cfb(fcfix::kAes128, key, iv, 16, unhex(cfb128), false, rng, in_place)), hex(pt));
    }
    EXPECT_EQ(hex(our_ofb(fcfix::kAes128, key, iv, pt, rng, false)), ofb);
    EXPECT_EQ(hex(our_ofb(fcfix::kAes128, key, iv, unhex(ofb), rng, true)), hex(pt));
    EXPECT_EQ(hex(fcfix::openssl_run(fcfix::kAes128, "CFB8", key, iv, pt8, true)), cfb8);
    EXPECT_EQ(hex(fcfix::openssl_run(fcfix::kAes128, "CFB", key, iv, pt, true)), cfb128);
    EXPECT_EQ(hex(fcfix::openssl_run(fcfix::kAes128, "OFB", key, iv, pt, true)), ofb);
}

// Every cipher, random keys, IVs and lengths, cut into random pieces (some in
// place): CFB-8 and full-block CFB and OFB against OpenSSL's own modes.
TEST(FeedbackModes, DifferentialAgainstOpenSsl) {
    fctest::Rng rng(0xCFB);
    for (const CipherSpec *cipher_case : kAllCiphers) {
        if (!runnable(*cipher_case)) continue;
        SCOPED_TRACE(cipher_case->label);
        const size_t b = cipher_case->block_len;
        for (int iter = 0; iter < 25; iter++) {
            SCOPED_TRACE(iter);
            const Bytes key = rng.bytes(cipher_case->key_len), iv = rng.bytes(b), pt = rng.bytes(rng.below(300));
            const bool in_place = iter % 3 == 0;
            // OpenSSL has no CFB-8 for RC2 or two-key triple DES.
            if (cipher_case->algo != Algo::rc2 && !(cipher_case->algo == Algo::tdes && cipher_case->key_len == 16)) {
                const Bytes ct = our_cfb(*cipher_case, key, iv, 1, pt, true, rng, in_place);
                EXPECT_EQ(ct, fcfix::openssl_run(*cipher_case, "CFB8", key, iv, pt, true));
                EXPECT_EQ(our_cfb(*cipher_case, key, iv, 1, ct, false, rng, in_place), pt);
            }
            const Bytes ct = our_cfb(*cipher_case, key, iv, b, pt, true, rng, in_place);
            EXPECT_EQ(ct, fcfix::openssl_run(*cipher_case, "CFB", key, iv, pt, true));
            EXPECT_EQ(our_cfb(*cipher_case, key, iv, b, ct, false, rng, in_place), pt);
            const Bytes ot = our_ofb(*cipher_case, key, iv, pt, rng, false);
            EXPECT_EQ(ot, fcfix::openssl_run(*cipher_case, "OFB", key, iv, pt, true));
            EXPECT_EQ(our_ofb(*cipher_case, key, iv, ot, rng, true), pt);
        }
    }
}

// Every segment length from 1 byte to the block, against CFB built by its
// definition over the peer's block function.
TEST(Cfb, EverySegmentLengthAgainstDefinition) {
    fctest::Rng rng(0x5E6);
    for (const CipherSpec *cipher_case : {&fcfix::kAes128, &fcfix::kDes, &fcfix::kRc2}) {
        if (!runnable(*cipher_case)) continue;
        for (size_t s = 1; s <= cipher_case->block_len; s++) {
            SCOPED_TRACE(std::string(cipher_case->label) + " segment " + std::to_string(s));
            const Bytes key = rng.bytes(cipher_case->key_len), iv = rng.bytes(cipher_case->block_len);
            const Bytes pt = rng.bytes(rng.range(1, 5 * s + 7));
            const Bytes ct = our_cfb(*cipher_case, key, iv, s, pt, true, rng, s % 2 == 0);
            EXPECT_EQ(ct, fcfix::reference_cfb(*cipher_case, key, iv, s, pt, true));
            EXPECT_EQ(our_cfb(*cipher_case, key, iv, s, ct, false, rng, s % 2 == 1), pt);
        }
    }
}

// CBC over the 8-byte ciphers against OpenSSL, in calls of whole blocks.
TEST(ModesOver8ByteCiphers, CbcAgainstOpenSsl) {
    fctest::Rng rng(0xCBC8);
    const auto &m = Modes::get();
    for (const CipherSpec *cipher_case :
         {&fcfix::kDes, &fcfix::kTdes2, &fcfix::kTdes3, &fcfix::kRc2, &fcfix::kRc2Short}) {
        SCOPED_TRACE(cipher_case->label);
        for (int iter = 0; iter < 20; iter++) {
            const Bytes key = rng.bytes(cipher_case->key_len), iv = rng.bytes(8), pt = rng.bytes(8 * rng.below(40));
            for (bool encrypt : {true, false}) {
                cbcState *cbc = nullptr;
                ASSERT_EQ(m.cbc.CBC_start_operation(fcfix::make_cipher(*cipher_case, key), iv.data(), 8, &cbc),
                          STATUS_OK);
                std::vector<size_t> pieces;
                for (size_t n : rng.split(pt.size() / 8, 5)) pieces.push_back(8 * n);
                const Bytes out = fcfix::run_in_pieces(
                    [&](const uint8_t *i, uint8_t *o, size_t n) {
                        return (encrypt ? m.cbc.CBC_encrypt : m.cbc.CBC_decrypt)(cbc, i, o, n);
                    },
                    pt, pieces);
                m.cbc.CBC_stop_operation(cbc);
                EXPECT_EQ(out, fcfix::openssl_run(*cipher_case, "CBC", key, iv, pt, encrypt)) << encrypt;
            }
        }
    }
}

// CTR over the 8-byte ciphers with a whole-block big-endian counter, against
// Nettle's counter mode over its own DES, triple DES and RC2.
TEST(ModesOver8ByteCiphers, CtrAgainstNettle) {
    fctest::Rng rng(0xC78);
    const auto &m = Modes::get();
    for (const CipherSpec *cipher_case : {&fcfix::kDes, &fcfix::kTdes3, &fcfix::kRc2}) {
        SCOPED_TRACE(cipher_case->label);
        for (int iter = 0; iter < 20; iter++) {
            const Bytes key = rng.bytes(cipher_case->key_len), pt = rng.bytes(rng.below(700));
            Bytes icb = rng.bytes(8);
            if (iter % 4 == 0) std::fill(icb.begin() + 5, icb.end(), 0xFF);  // carries across bytes
            Bytes expected(pt.size()), ctr = icb;
            des_ctx d;
            des3_ctx d3;
            arctwo_ctx a;
            const void *ctx = nullptr;
            nettle_cipher_func *f = nullptr;
            if (cipher_case->algo == Algo::des) {
                des_set_key(&d, key.data());
                ctx = &d;
                f = reinterpret_cast<nettle_cipher_func *>(des_encrypt);
            } else if (cipher_case->algo == Algo::tdes) {
                des3_set_key(&d3, key.data());
                ctx = &d3;
                f = reinterpret_cast<nettle_cipher_func *>(des3_encrypt);
            } else {
                arctwo_set_key_ekb(&a, key.size(), key.data(), unsigned(cipher_case->rc2_bits));
                ctx = &a;
                f = reinterpret_cast<nettle_cipher_func *>(arctwo_encrypt);
            }
            ctr_crypt(ctx, f, 8, ctr.data(), pt.size(), expected.data(), pt.data());

            ctrState *state = nullptr;
            ASSERT_EQ(m.ctr.CTR_start_operation(fcfix::make_cipher(*cipher_case, key), icb.data(), 8, 0, 8, 0, &state),
                      STATUS_OK);
            const Bytes out = fcfix::run_in_pieces(
                [&](const uint8_t *i, uint8_t *o, size_t n) { return m.ctr.CTR_encrypt(state, i, o, n); }, pt,
                rng.split(pt.size(), 100));
            m.ctr.CTR_stop_operation(state);
            EXPECT_EQ(out, expected) << iter;
        }
    }
}

// Refusals of the two start operations, in their order; the caller's pointer
// stays untouched and the cipher stays with the caller (never destroyed).
TEST(FeedbackModes, StartRefusals) {
    const auto &m = Modes::get();
    auto cfb_start = m.cfb.CFB_start_operation;
    auto ofb_start = m.ofb.OFB_start_operation;
    FakeCipher c8(8), c32(32);
    const Bytes iv(32, 0);
    cfbState *cfb = reinterpret_cast<cfbState *>(uintptr_t(0x1000));
    ofbState *ofb = reinterpret_cast<ofbState *>(uintptr_t(0x1000));

    static const struct {
        size_t iv_len, segment_len;
        int expected;
    } cfb_cases[] = {
        {8, 0, STATUS_CFB_BAD_SEGMENT_LENGTH}, {8, 9, STATUS_CFB_BAD_SEGMENT_LENGTH}, {16, 9, STATUS_CFB_BAD_IV_LENGTH},
        {16, 8, STATUS_CFB_BAD_IV_LENGTH},     {16, 0, STATUS_CFB_BAD_IV_LENGTH},     {7, 1, STATUS_CFB_BAD_IV_LENGTH},
    };
    for (const auto &c : cfb_cases)
        EXPECT_EQ(cfb_start(&c8.head, iv.data(), c.iv_len, c.segment_len, &cfb), c.expected)
            << c.iv_len << "/" << c.segment_len;
    EXPECT_EQ(cfb_start(nullptr, iv.data(), 8, 8, &cfb), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cfb_start(&c8.head, nullptr, 8, 8, &cfb), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cfb_start(&c8.head, iv.data(), 8, 8, nullptr), STATUS_NULL_ARGUMENT);

    EXPECT_EQ(ofb_start(&c32.head, iv.data(), 32, &ofb), STATUS_BAD_BLOCK_LENGTH);
    EXPECT_EQ(ofb_start(&c8.head, iv.data(), 16, &ofb), STATUS_OFB_BAD_IV_LENGTH);
    EXPECT_EQ(ofb_start(nullptr, iv.data(), 8, &ofb), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ofb_start(&c8.head, nullptr, 8, &ofb), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ofb_start(&c8.head, iv.data(), 8, nullptr), STATUS_NULL_ARGUMENT);

    EXPECT_EQ(cfb, reinterpret_cast<cfbState *>(uintptr_t(0x1000)));
    EXPECT_EQ(ofb, reinterpret_cast<ofbState *>(uintptr_t(0x1000)));
    EXPECT_EQ(c8.calls + c8.destroyed + c32.calls + c32.destroyed, 0);

    // CFB has no block length limit: a 32-byte block works, segment 32 included.
    CfbObject big;
    ASSERT_EQ(big.start(&c32.head, iv, 32), STATUS_OK);
    uint8_t in[40] = {}, out[40];
    EXPECT_EQ(big.encrypt(in, out, 40), STATUS_OK);
}

// A cipher object claiming a block of 0 bytes is refused by every start, before
// anything is allocated: the caller's pointer and the cipher stay as they were.
// CFB and CTR refuse it through their own checks (no segment or counter field
// fits in 0 bytes), CBC and OFB as a bad block length.
TEST(FeedbackModes, ZeroBlockLengthRefused) {
    auto &m = Modes::get();
    FakeCipher c0(0);
    const uint8_t iv[16] = {};
    auto *const sentinel = reinterpret_cast<void *>(uintptr_t(0x1000));
    auto *cbc = static_cast<cbcState *>(sentinel);
    auto *ofb = static_cast<ofbState *>(sentinel);
    auto *cfb = static_cast<cfbState *>(sentinel);
    auto *ctr = static_cast<ctrState *>(sentinel);
    EXPECT_EQ(m.cbc.CBC_start_operation(&c0.head, iv, 0, &cbc), STATUS_BAD_BLOCK_LENGTH);
    EXPECT_EQ(m.ofb.OFB_start_operation(&c0.head, iv, 0, &ofb), STATUS_BAD_BLOCK_LENGTH);
    for (size_t segment_len : {0, 1})
        EXPECT_EQ(m.cfb.CFB_start_operation(&c0.head, iv, 0, segment_len, &cfb), STATUS_CFB_BAD_SEGMENT_LENGTH);
    for (uint32_t counter_len : {0u, 1u})
        EXPECT_EQ(m.ctr.CTR_start_operation(&c0.head, iv, 0, 0, counter_len, 0, &ctr), STATUS_CTR_BAD_COUNTER);
    EXPECT_EQ(cbc, sentinel);
    EXPECT_EQ(ofb, sentinel);
    EXPECT_EQ(cfb, sentinel);
    EXPECT_EQ(ctr, sentinel);
    EXPECT_EQ(c0.calls + c0.destroyed, 0);
}

// OFB encrypts a copy of the keystream block, never the block in place: a cipher
// whose output bytes depend on input bytes it has already overwritten (allowed,
// since only out == in block by block is promised) still gives the chain of
// encryptions. Both the 16-byte path and the general one, against that chain.
TEST(Ofb, CipherIsNeverCalledInPlace) {
    struct Mixing {
        BlockCipherObject head{transform, transform, destroy, 0};
        static int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
            const size_t n = obj->block_len;
            for (size_t b = 0; b + n <= len; b += n)
                for (size_t i = 0; i < n; i++) out[b + i] = uint8_t(in[b + i] + in[b + (i + 1) % n] + 1);
            return len % n == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
        }
        static int destroy(BlockCipherObject *) { return STATUS_OK; }
    };
    fctest::Rng rng(0x0FB);
    for (size_t block_len : {16, 8}) {
        SCOPED_TRACE(block_len);
        Mixing cipher;
        cipher.head.block_len = block_len;
        const Bytes iv = rng.bytes(block_len), pt = rng.bytes(3 * block_len + 5);
        Bytes expected(pt.size()), block = iv, next(block_len);
        for (size_t i = 0; i < pt.size(); i++) {
            if (i % block_len == 0) {
                ASSERT_EQ(Mixing::transform(&cipher.head, block.data(), next.data(), block_len), STATUS_OK);
                block = next;
            }
            expected[i] = uint8_t(pt[i] ^ block[i % block_len]);
        }
        OfbObject ofb;
        ASSERT_EQ(ofb.start(&cipher.head, iv), STATUS_OK);
        EXPECT_EQ(fcfix::run_in_pieces([&](const uint8_t *i, uint8_t *o, size_t n) { return ofb.crypt(i, o, n); }, pt,
                                       {2 * block_len + 3, block_len + 2}),
                  expected);
    }
}

// The data functions refuse null pointers; a zero length changes nothing and
// calls no cipher; the cipher is called only when a byte needs new keystream;
// stop destroys the cipher once.
TEST(FeedbackModes, LazinessNullsAndOwnership) {
    const auto &m = Modes::get();
    FakeCipher fc(16), fo(16);
    const Bytes iv(16, 3);
    uint8_t buf[64] = {};
    {
        CfbObject cfb;
        ASSERT_EQ(cfb.start(&fc.head, iv, 4), STATUS_OK);
        EXPECT_EQ(fc.calls, 1);  // the first segment's keystream
        EXPECT_EQ(cfb.encrypt(nullptr, buf, 4), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(cfb.decrypt(buf, nullptr, 4), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(m.cfb.CFB_encrypt(nullptr, buf, buf, 4), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(cfb.encrypt(buf, buf, 0), STATUS_OK);
        EXPECT_EQ(cfb.encrypt(buf, buf, 4), STATUS_OK);  // completes the first segment
        EXPECT_EQ(fc.calls, 1);
        EXPECT_EQ(cfb.encrypt(buf, buf, 1), STATUS_OK);
        EXPECT_EQ(fc.calls, 2);
        EXPECT_EQ(cfb.encrypt(buf, buf, 11), STATUS_OK);  // 3 + 4 + 4 bytes
        EXPECT_EQ(fc.calls, 4);
    }
    EXPECT_EQ(fc.destroyed, 1);
    {
        OfbObject ofb;
        ASSERT_EQ(ofb.start(&fo.head, iv), STATUS_OK);
        EXPECT_EQ(ofb.crypt(nullptr, buf, 4), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(m.ofb.OFB_encrypt(nullptr, buf, buf, 4), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(ofb.crypt(buf, buf, 0), STATUS_OK);
        EXPECT_EQ(fo.calls, 0);
        EXPECT_EQ(ofb.crypt(buf, buf, 16), STATUS_OK);
        EXPECT_EQ(fo.calls, 1);
        EXPECT_EQ(ofb.crypt(buf, buf, 17, true), STATUS_OK);
        EXPECT_EQ(fo.calls, 3);
    }
    EXPECT_EQ(fo.destroyed, 1);
    EXPECT_EQ(m.cfb.CFB_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(m.ofb.OFB_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
}

// A failing cipher: its status comes back, nothing more is written, and a later
// call continues exactly where the stream stood, as if the failure never happened.
TEST(FeedbackModes, CipherFailureLeavesTheStreamIntact) {
    fctest::Rng rng(9);
    const Bytes iv = rng.bytes(16), pt = rng.bytes(80);
    for (size_t s : {1, 5, 16}) {
        SCOPED_TRACE(s);
        FakeCipher good(16);
        Bytes expected(pt.size());
        {
            CfbObject ref;
            ASSERT_EQ(ref.start(&good.head, iv, s), STATUS_OK);
            ASSERT_EQ(ref.encrypt(pt.data(), expected.data(), pt.size()), STATUS_OK);
        }
        // Fails at start (the IV's encryption), then again in the middle.
        FakeCipher bad(16);
        bad.fail_from = 0;
        CfbObject cfb;
        EXPECT_EQ(cfb.start(&bad.head, iv, s), FakeCipher::kFailure);
        ASSERT_NE(cfb.state, nullptr);  // the object is made all the same
        bad.fail_from = -1;
        Bytes out(pt.size(), 0xEE);
        ASSERT_EQ(cfb.encrypt(pt.data(), out.data(), 20), STATUS_OK);
        bad.fail_from = bad.calls;
        const size_t first = (20 + s - 1) / s * s;  // what the current segment still covers
        EXPECT_EQ(cfb.encrypt(pt.data() + 20, out.data() + 20, 30), FakeCipher::kFailure);
        for (size_t i = first; i < pt.size(); i++) EXPECT_EQ(out[i], 0xEE) << i;
        bad.fail_from = -1;
        ASSERT_EQ(cfb.encrypt(pt.data() + first, out.data() + first, pt.size() - first), STATUS_OK);
        EXPECT_EQ(out, expected);
    }
    // OFB: the first or the second whole keystream block of a long call fails.
    for (int later : {0, 1}) {
        SCOPED_TRACE(later);
        FakeCipher good(16), bad(16);
        Bytes expected(pt.size()), out(pt.size(), 0xEE);
        OfbObject ref, ofb;
        ASSERT_EQ(ref.start(&good.head, iv), STATUS_OK);
        ASSERT_EQ(ref.crypt(pt.data(), expected.data(), pt.size()), STATUS_OK);
        ASSERT_EQ(ofb.start(&bad.head, iv), STATUS_OK);
        ASSERT_EQ(ofb.crypt(pt.data(), out.data(), 20), STATUS_OK);
        bad.fail_from = bad.calls + later;
        const size_t written = 32 + 16 * size_t(later);
        EXPECT_EQ(ofb.crypt(pt.data() + 20, out.data() + 20, 60), FakeCipher::kFailure);
        for (size_t i = written; i < pt.size(); i++) EXPECT_EQ(out[i], 0xEE) << i;
        bad.fail_from = -1;
        ASSERT_EQ(ofb.crypt(pt.data() + written, out.data() + written, pt.size() - written), STATUS_OK);
        EXPECT_EQ(out, expected);
    }
}

// A damaged object (more of the segment used than it has) trips the assertion.
TEST(CfbDeathTest, UsedKeyStreamAssertion) {
    FakeCipher c(16);
    CfbObject cfb;
    ASSERT_EQ(cfb.start(&c.head, Bytes(16, 0), 8), STATUS_OK);
    // Fields in order: cipher, segment_len, usedKeyStream.
    uint64_t *fields = reinterpret_cast<uint64_t *>(cfb.state);
    ASSERT_EQ(fields[1], 8u);
    fields[2] = 9;
    uint8_t b[4] = {};
    EXPECT_DEATH(cfb.encrypt(b, b, 4), testing::HasSubstr("cfbState->usedKeyStream <= segment_len"));
    fields[2] = 0;
}
