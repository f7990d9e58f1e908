// scrypt: ROMix of scrypt_kdf over salsa20_stream's core against RFC 7914
// section 10 and against a direct transcription of RFC 7914 sections 4 and 5
// over libsodium's Salsa20/8 core; its refusals; and the host's full scrypt
// against section 12 and against libsodium and OpenSSL over random parameters.
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/salsa20_stream.h"
#include "flatcrypt/scrypt_kdf.h"
#include "known_answers.hpp"
#include "scrypt.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

struct Romix : ::testing::Test {
    decltype(&scryptROMix) romix = fctest::lib<api::scrypt_kdf>().scryptROMix;
    decltype(&Salsa20_8_core) core = fctest::lib<api::salsa20_stream>().Salsa20_8_core;
};

// Salsa20/8 of a 64-byte block through libsodium (its arguments are the words
// of the input in Salsa20's layout).
void sodium_salsa208(const uint8_t *block, uint8_t *out) {
    uint8_t c[16], k[32], in[16];
    for (int i = 0; i < 4; i++) {
        memcpy(c + 4 * i, block + 4 * (5 * i), 4);
        memcpy(k + 4 * i, block + 4 * (1 + i), 4);
        memcpy(k + 16 + 4 * i, block + 4 * (11 + i), 4);
        memcpy(in + 4 * i, block + 4 * (6 + i), 4);
    }
    crypto_core_salsa208(out, in, k, c);
}

// RFC 7914 section 4, step by step.
Bytes ref_blockmix(const Bytes &B) {
    const size_t two_r = B.size() / 64;
    Bytes X(B.end() - 64, B.end()), Y(B.size());
    for (size_t i = 0; i < two_r; i++) {
        for (int k = 0; k < 64; k++) X[k] ^= B[64 * i + k];
        sodium_salsa208(X.data(), X.data());
        memcpy(&Y[64 * i], X.data(), 64);
    }
    Bytes out(B.size());
    for (size_t i = 0; i < two_r / 2; i++) {
        memcpy(&out[64 * i], &Y[64 * (2 * i)], 64);
        memcpy(&out[64 * (two_r / 2 + i)], &Y[64 * (2 * i + 1)], 64);
    }
    return out;
}

// RFC 7914 section 5, with Integerify as the low 32 bits AND N - 1: for N a
// power of two the RFC's value modulo N, and what ROMix does for any other N.
Bytes ref_romix(const Bytes &B, uint64_t N) {
    Bytes X = B;
    std::vector<Bytes> V;
    for (uint64_t i = 0; i < N; i++) {
        V.push_back(X);
        X = ref_blockmix(X);
    }
    for (uint64_t i = 0; i < N; i++) {
        uint64_t j = 0;
        for (int b = 3; b >= 0; b--) j = j << 8 | X[X.size() - 64 + b];
        j &= N - 1;
        for (size_t k = 0; k < X.size(); k++) X[k] ^= V[j][k];
        X = ref_blockmix(X);
    }
    return X;
}

TEST_F(Romix, Rfc7914Section10) {
    const Bytes in = unhex(flatcrypt::kat::kRomixIn);
    const std::string expected = flatcrypt::kat::kRomixOut;
    EXPECT_EQ(hex(ref_romix(in, 16)), expected);
    Bytes out(128);
    ASSERT_EQ(romix(in.data(), out.data(), 128, 16, core), STATUS_OK);
    EXPECT_EQ(hex(out), expected);
    // in is read once, before out is written: the same buffer works.
    Bytes inout = in;
    ASSERT_EQ(romix(inout.data(), inout.data(), 128, 16, core), STATUS_OK);
    EXPECT_EQ(hex(inout), expected);
}

TEST_F(Romix, MatchesTheRfcOverRandomBlocksAndCosts) {
    fctest::Rng rng(0x5c);
    for (int iter = 0; iter < 40; iter++) {
        const size_t r = rng.range(1, 4);
        // Powers of two (N = 1 included) and, as ROMix accepts them, other N:
        // odd and even N start the mixing in different buffers.
        const uint32_t N = rng.below(3) ? uint32_t(1) << rng.range(0, 7) : uint32_t(rng.range(3, 70));
        SCOPED_TRACE("r=" + std::to_string(r) + " N=" + std::to_string(N));
        const Bytes in = rng.bytes(128 * r);
        Bytes out(in.size());
        ASSERT_EQ(romix(in.data(), out.data(), in.size(), N, core), STATUS_OK);
        ASSERT_EQ(out, ref_romix(in, N));
    }
}

int count_calls_core(const uint8_t *x, const uint8_t *y, uint8_t *out);
thread_local uint64_t core_calls = 0;
int count_calls_core(const uint8_t *x, const uint8_t *y, uint8_t *out) {
    core_calls++;
    for (int i = 0; i < 64; i++) out[i] = uint8_t(x[i] ^ y[i] ^ 0x5a);
    return 77;  // ignored by ROMix
}

TEST_F(Romix, CallsTheCoreTwiceNTimesTwoRAndIgnoresItsResult) {
    const Bytes in(256, 3);
    Bytes out(256);
    core_calls = 0;
    ASSERT_EQ(romix(in.data(), out.data(), 256, 32, count_calls_core), STATUS_OK);
    EXPECT_EQ(core_calls, 2u * 32 * 4);
}

TEST_F(Romix, Refusals) {
    const Bytes in(256, 1);
    Bytes out(256, 0xee);
    const struct {
        const uint8_t *in;
        uint8_t *out;
        size_t len;
        uint32_t N;
        bool core;
        int rc;
    } cases[] = {
        {in.data(), nullptr, 128, 16, true, STATUS_NULL_ARGUMENT},
        {in.data(), out.data(), 128, 16, false, STATUS_NULL_ARGUMENT},
        {nullptr, out.data(), 128, 16, true, STATUS_NULL_ARGUMENT},
        {nullptr, out.data(), 100, 0, true, STATUS_NULL_ARGUMENT},  // pointers before lengths
        {in.data(), out.data(), 64, 16, true, STATUS_BAD_BLOCK_LENGTH},
        {in.data(), out.data(), 100, 16, true, STATUS_BAD_BLOCK_LENGTH},
        {in.data(), out.data(), 192, 16, true, STATUS_BAD_BLOCK_LENGTH},
        {in.data(), out.data(), 0, 16, true, STATUS_BAD_BLOCK_LENGTH},  // nothing to mix
        {in.data(), out.data(), 64, 0, true, STATUS_BAD_BLOCK_LENGTH},  // length before N
        {in.data(), out.data(), 128, 0, true, STATUS_BAD_ROUNDS},       // out would stay unwritten
    };
    for (const auto &c : cases) {
        EXPECT_EQ(romix(c.in, c.out, c.len, c.N, c.core ? core : nullptr), c.rc);
        EXPECT_EQ(out, Bytes(256, 0xee)) << "a refused call wrote output";
    }
    ASSERT_EQ(romix(in.data(), out.data(), 256, 2, core), STATUS_OK);
}

// ---- the host's scrypt ----

struct ScryptHost : ::testing::Test {
    flatcrypt::Scrypt scrypt;
    Bytes derive(const std::string &pw, const std::string &salt, uint64_t N, uint32_t r, uint32_t p, size_t n) {
        Bytes dk(n);
        scrypt.derive(reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                      reinterpret_cast<const uint8_t *>(salt.data()), salt.size(), N, r, p, dk.data(), n);
        return dk;
    }
};

TEST_F(ScryptHost, Rfc7914Section12) {
    const std::string empty_dk =
        "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
        "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906";
    EXPECT_EQ(hex(derive("", "", 16, 1, 1, 64)), empty_dk);
    // Empty password and salt may come as null pointers.
    uint8_t dk[64];
    scrypt.derive(nullptr, 0, nullptr, 0, 16, 1, 1, dk, 64);
    EXPECT_EQ(hex(dk, 64), empty_dk);
    // p = 16: the lanes run on threads.
    EXPECT_EQ(hex(derive("password", "NaCl", 1024, 8, 16, 64)),
              "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
              "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
    EXPECT_EQ(hex(derive("pleaseletmein", "SodiumChloride", 16384, 8, 1, 64)),
              "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
              "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887");
}

TEST_F(ScryptHost, MatchesLibsodiumAndOpenSslOverRandomParameters) {
    fctest::Rng rng(0xca7);
    for (int iter = 0; iter < 30; iter++) {
        const uint64_t N = uint64_t(1) << rng.range(1, 9);
        const uint32_t r = uint32_t(rng.range(1, 4)), p = uint32_t(rng.range(1, 5));
        // One spare byte each: the peers want non-null pointers even for empty inputs.
        const size_t pw_len = rng.range(0, 80), salt_len = rng.range(0, 40);
        const Bytes pw_buf = rng.bytes(pw_len + 1), salt_buf = rng.bytes(salt_len + 1);
        const struct {
            const uint8_t *p;
            size_t len;
            const uint8_t *data() const { return p; }
            size_t size() const { return len; }
        } pw{pw_buf.data(), pw_len}, salt{salt_buf.data(), salt_len};
        const size_t n = rng.range(1, 100);
        SCOPED_TRACE("N=" + std::to_string(N) + " r=" + std::to_string(r) + " p=" + std::to_string(p));
        Bytes expected(n), openssl(n), got(n);
        ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(pw.data(), pw.size(), salt.data(), salt.size(), N, r, p,
                                                        expected.data(), n),
                  0);
        ASSERT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char *>(pw.data()), pw.size(), salt.data(), salt.size(), N, r,
                                 p, 0, openssl.data(), n),
                  1);
        ASSERT_EQ(openssl, expected);
        scrypt.derive(pw.data(), pw.size(), salt.data(), salt.size(), N, r, p, got.data(), n);
        ASSERT_EQ(got, expected);
    }
}

TEST_F(ScryptHost, RefusesParametersTheRfcDoesNotAllow) {
    uint8_t dk[16];
    const uint8_t pw[1] = {1};
    const struct {
        uint64_t N;
        uint32_t r, p;
        size_t n;
    } cases[] = {
        {0, 1, 1, 16},
        {1, 1, 1, 16},
        {3, 1, 1, 16},
        {1000, 8, 1, 16},  // N a power of two above 1
        {16, 0, 1, 16},
        {16, 1, 0, 16},                                  // r, p positive
        {16, uint32_t(1) << 15, uint32_t(1) << 15, 16},  // r * p < 2^30
        {uint64_t(1) << 16, 1, 1, 16},                   // N < 2^(16 r)
        {uint64_t(1) << 32, 8, 1, 16},                   // beyond the library's 32-bit N
        {16, 1, 1, 0},                                   // empty key
    };
    for (const auto &c : cases)
        EXPECT_THROW(scrypt.derive(pw, 1, pw, 1, c.N, c.r, c.p, dk, c.n), std::invalid_argument)
            << c.N << " " << c.r << " " << c.p << " " << c.n;
}

}  // namespace
