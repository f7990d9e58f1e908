// DES, triple DES and RC2 block cipher objects: published vectors, the peers
// (OpenSSL, Nettle) over random keys and lengths, key-length refusals, and the
// block contract every cipher object keeps for the modes.
#include <nettle/arctwo.h>
#include <nettle/des.h>

#include "cipher_fixtures.hpp"
#include "known_answers.hpp"

using fcfix::Algo;
using fcfix::CipherSpec;
using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

Bytes run(BlockCipherObject *obj, const Bytes &in, bool encrypt) {
    Bytes out(in.size());
    EXPECT_EQ((encrypt ? obj->encrypt : obj->decrypt)(obj, in.data(), out.data(), in.size()), STATUS_OK);
    return out;
}

Bytes once(const CipherSpec &cipher_case, const Bytes &key, const Bytes &in, bool encrypt = true) {
    fcfix::CipherGuard c(fcfix::make_cipher(cipher_case, key));
    if (c.obj == nullptr) return {};
    return run(c.obj, in, encrypt);
}

CipherSpec rc2(size_t key_len, size_t bits) { return {"RC2", Algo::rc2, key_len, 8, bits}; }

}  // namespace

// NIST SP 800-17 (variable plaintext and variable key known-answer tests) and
// the FIPS 81 example, each also checked against OpenSSL.
TEST(Des, PublishedVectors) {
    static const struct {
        const char *key, *pt, *ct;
    } cases[] = {
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.pt);
        const Bytes key = unhex(c.key), pt = unhex(c.pt);
        EXPECT_EQ(hex(once(fcfix::kDes, key, pt)), c.ct);
        EXPECT_EQ(hex(once(fcfix::kDes, key, unhex(c.ct), false)), c.pt);
        EXPECT_EQ(hex(fcfix::openssl_encrypt_block(fcfix::kDes, key, pt)), c.ct);
    }
}

// RFC 2268 section 5, the vectors with keys of 5 bytes or more, checked against Nettle too.
TEST(Rc2, Rfc2268Vectors) {
    static const struct {
        const char *key;
        size_t bits;
        const char *pt, *ct;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {flatcrypt::kat::kRc2Key, flatcrypt::kat::kRc2EffectiveBits, flatcrypt::kat::kRc2Plaintext,
         flatcrypt::kat::kRc2Ciphertext},
        {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
         "5b78d3a43dfff1f1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = unhex(c.key), pt = unhex(c.pt);
        const CipherSpec cipher_case = rc2(key.size(), c.bits);
        EXPECT_EQ(hex(once(cipher_case, key, pt)), c.ct);
        EXPECT_EQ(hex(once(cipher_case, key, unhex(c.ct), false)), c.pt);
        arctwo_ctx ctx;
        arctwo_set_key_ekb(&ctx, key.size(), key.data(), unsigned(c.bits));
        uint8_t nettle_ct[8];
        arctwo_encrypt(&ctx, 8, nettle_ct, pt.data());
        EXPECT_EQ(hex(nettle_ct, 8), c.ct);
    }
}

// The RFC's 1-byte key vector lies below the 5-byte minimum.
TEST(Rc2, Rfc2268OneByteKeyIsRefused) {
    const Bytes key = unhex("88");
    BlockCipherObject *obj = reinterpret_cast<BlockCipherObject *>(uintptr_t(1));
    EXPECT_EQ(fctest::lib<api::rc2_cipher>().ARC2_start_operation(key.data(), 1, 64, &obj), STATUS_BAD_KEY_LENGTH);
    EXPECT_EQ(obj, nullptr);
}

// Random keys and several blocks per call against two peers each; RC2 over the
// whole range of key lengths and effective key lengths, both edges included.
TEST(BlockCiphers, DifferentialAgainstPeers) {
    fctest::Rng rng(0xDE5);
    for (int iter = 0; iter < 300; iter++) {
        SCOPED_TRACE(iter);
        const size_t blocks = rng.range(1, 40);
        const Bytes pt = rng.bytes(8 * blocks);

        const Bytes dkey = rng.bytes(8);
        const Bytes ct = once(fcfix::kDes, dkey, pt);
        EXPECT_EQ(ct, fcfix::openssl_run(fcfix::kDes, "ECB", dkey, {}, pt, true));
        des_ctx nd;
        des_set_key(&nd, dkey.data());  // Nettle reports weak keys but schedules them all the same
        Bytes nettle_ct(pt.size());
        des_encrypt(&nd, pt.size(), nettle_ct.data(), pt.data());
        EXPECT_EQ(ct, nettle_ct);
        EXPECT_EQ(once(fcfix::kDes, dkey, ct, false), pt);

        for (const CipherSpec *cipher_case : {&fcfix::kTdes2, &fcfix::kTdes3}) {
            const Bytes key = rng.bytes(cipher_case->key_len);
            const Bytes c3 = once(*cipher_case, key, pt);
            EXPECT_EQ(c3, fcfix::openssl_run(*cipher_case, "ECB", key, {}, pt, true)) << cipher_case->label;
            EXPECT_EQ(once(*cipher_case, key, c3, false), pt) << cipher_case->label;
        }

        // The first rows pin the edges: 5 bytes/40 bits, 128 bytes/1024 bits, and
        // 1017 to 1023 bits, where the reduction step masks L[0].
        static const size_t fixed[][2] = {{5, 40}, {128, 1024}, {16, 1020}, {128, 1017}};
        const bool pinned = iter < int(std::size(fixed));
        const size_t key_len = pinned ? fixed[iter][0] : rng.range(5, 128);
        const size_t bits = pinned ? fixed[iter][1] : rng.range(40, 1024);
        const CipherSpec cipher_case = rc2(key_len, bits);
        const Bytes rkey = rng.bytes(key_len);
        const Bytes rc = once(cipher_case, rkey, pt);
        arctwo_ctx na;
        arctwo_set_key_ekb(&na, key_len, rkey.data(), unsigned(bits));
        Bytes nettle_rc(pt.size());
        arctwo_encrypt(&na, pt.size(), nettle_rc.data(), pt.data());
        // Nettle departs from RFC 2268 (and OpenSSL) for 1017 to 1023 effective bits.
        if (bits <= 1016 || bits == 1024) {
            EXPECT_EQ(rc, nettle_rc) << "key_len " << key_len << " bits " << bits;
        }
        EXPECT_EQ(rc, fcfix::openssl_run(cipher_case, "ECB", rkey, {}, pt, true))
            << "key_len " << key_len << " bits " << bits;
        EXPECT_EQ(once(cipher_case, rkey, rc, false), pt);
    }
}

TEST(Tdes, KeyCompositionRelations) {
    fctest::Rng rng(3);
    const Bytes k1 = rng.bytes(8), k2 = rng.bytes(8), pt = rng.bytes(64);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Three equal parts collapse to single DES; K1 K2 is K1 K2 K1.
    EXPECT_EQ(once(fcfix::kTdes3, cat({k1, k1, k1}), pt), once(fcfix::kDes, k1, pt));
    EXPECT_EQ(once(fcfix::kTdes2, cat({k1, k2}), pt), once(fcfix::kTdes3, cat({k1, k2, k1}), pt));
}

// DES ignores the lowest bit of every key byte.
TEST(Des, ParityBitsAreIgnored) {
    fctest::Rng rng(4);
    const Bytes pt = rng.bytes(16);
    for (int i = 0; i < 8; i++) {
        Bytes key = rng.bytes(24), flipped = key;
        for (auto &b : flipped) b ^= uint8_t(rng.next() & 1);
        EXPECT_EQ(once(fcfix::kDes, Bytes(key.begin(), key.begin() + 8), pt),
                  once(fcfix::kDes, Bytes(flipped.begin(), flipped.begin() + 8), pt));
        EXPECT_EQ(once(fcfix::kTdes3, key, pt), once(fcfix::kTdes3, flipped, pt));
    }
}

// Key lengths out of range: refused after the allocation, so the object is freed
// again and the caller's pointer is null.
TEST(BlockCiphers, KeyLengthRefusals) {
    const auto &des = fctest::lib<api::des_cipher>();
    const auto &tdes = fctest::lib<api::tdes_cipher>();
    const auto &rc2 = fctest::lib<api::rc2_cipher>();
    const Bytes key(200, 0x42);
    auto sentinel = [] { return reinterpret_cast<BlockCipherObject *>(uintptr_t(0x1000)); };
    for (size_t len : {0, 7, 9, 16, 24}) {
        BlockCipherObject *obj = sentinel();
        EXPECT_EQ(des.DES_start_operation(key.data(), len, &obj), STATUS_BAD_KEY_LENGTH) << len;
        EXPECT_EQ(obj, nullptr);
    }
    for (size_t len : {0, 8, 15, 17, 23, 32}) {
        BlockCipherObject *obj = sentinel();
        EXPECT_EQ(tdes.DES3_start_operation(key.data(), len, &obj), STATUS_BAD_KEY_LENGTH) << len;
        EXPECT_EQ(obj, nullptr);
    }
    static const struct { size_t key_len, bits; } rc2_bad[] = {{4, 64}, {129, 64}, {16, 39}, {16, 1025}, {0, 0}};
    for (const auto &c : rc2_bad) {
        BlockCipherObject *obj = sentinel();
        EXPECT_EQ(rc2.ARC2_start_operation(key.data(), c.key_len, c.bits, &obj), STATUS_BAD_KEY_LENGTH)
            << c.key_len << "/" << c.bits;
        EXPECT_EQ(obj, nullptr);
    }
}

TEST(BlockCiphers, NullArguments) {
    const auto &des = fctest::lib<api::des_cipher>();
    const auto &tdes = fctest::lib<api::tdes_cipher>();
    const auto &rc2 = fctest::lib<api::rc2_cipher>();
    const Bytes key(24, 1);
    BlockCipherObject *obj = reinterpret_cast<BlockCipherObject *>(uintptr_t(0x1000));
    EXPECT_EQ(des.DES_start_operation(nullptr, 8, &obj), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(tdes.DES3_start_operation(nullptr, 24, &obj), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(rc2.ARC2_start_operation(nullptr, 16, 128, &obj), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(obj, reinterpret_cast<BlockCipherObject *>(uintptr_t(0x1000)));  // untouched
    // A null pstate is refused before the key length is looked at.
    EXPECT_EQ(des.DES_start_operation(key.data(), 3, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(tdes.DES3_start_operation(key.data(), 3, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(rc2.ARC2_start_operation(key.data(), 3, 3, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(des.DES_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(tdes.DES3_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(rc2.ARC2_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
}

// The block contract the modes rely on, for each 8-byte cipher.
class BlockContract : public testing::TestWithParam<CipherSpec> {};

TEST_P(BlockContract, HeadAndBlockFunctions) {
    const CipherSpec &cipher_case = GetParam();
    fctest::Rng rng(7);
    const Bytes key = rng.bytes(cipher_case.key_len);
    fcfix::CipherGuard c(fcfix::make_cipher(cipher_case, key));
    ASSERT_NE(c.obj, nullptr);
    BlockCipherObject *obj = c.obj;
    EXPECT_EQ(obj->block_len, 8u);
    const Bytes pt = rng.bytes(40);

    for (auto fn : {obj->encrypt, obj->decrypt}) {
        const Bytes whole = [&] {
            Bytes out(40);
            EXPECT_EQ(fn(obj, pt.data(), out.data(), 40), STATUS_OK);
            return out;
        }();
        // One block per call gives the same as five in one call; so does in place.
        Bytes piecewise(40), inplace = pt;
        for (size_t i = 0; i < 40; i += 8) EXPECT_EQ(fn(obj, pt.data() + i, piecewise.data() + i, 8), STATUS_OK);
        EXPECT_EQ(fn(obj, inplace.data(), inplace.data(), 40), STATUS_OK);
        EXPECT_EQ(piecewise, whole);
        EXPECT_EQ(inplace, whole);

        // A trailing partial block is neither read nor written.
        Bytes out(40, 0xEE);
        EXPECT_EQ(fn(obj, pt.data(), out.data(), 20), STATUS_INCOMPLETE_DATA);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(whole.begin(), whole.begin() + 16));
        EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(24, 0xEE));
        Bytes untouched(8, 0xEE);
        EXPECT_EQ(fn(obj, pt.data(), untouched.data(), 7), STATUS_INCOMPLETE_DATA);
        EXPECT_EQ(untouched, Bytes(8, 0xEE));
        EXPECT_EQ(fn(obj, nullptr, nullptr, 0), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(fn(obj, pt.data(), untouched.data(), 0), STATUS_OK);
        EXPECT_EQ(untouched, Bytes(8, 0xEE));

        EXPECT_EQ(fn(nullptr, pt.data(), untouched.data(), 8), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(fn(obj, pt.data(), nullptr, 8), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(untouched, Bytes(8, 0xEE));
    }
    const Bytes ct = run(obj, pt, true);
    EXPECT_NE(ct, pt);
    EXPECT_EQ(run(obj, ct, false), pt);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BlockContract,
                         testing::Values(fcfix::kDes, fcfix::kTdes2, fcfix::kTdes3, fcfix::kRc2, fcfix::kRc2Short),
                         [](const auto &info) {
                             std::string s = info.param.label;
                             for (auto &ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });
