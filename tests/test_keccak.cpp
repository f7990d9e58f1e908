// The Keccak sponge: FIPS 202 functions against OpenSSL over random messages and
// random absorb and squeeze splits, the 12-round sponge against RFC 9861 vectors,
// every capacity against a small reference written from FIPS 202's step mappings,
// every refusal, the phases, and the four invariant assertions.
#include <openssl/evp.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/keccak_sponge.h"
#include "gmock/gmock.h"
#include "known_answers.hpp"
#include "sponge.hpp"
#include "status.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

// The sponge's binding table with two helpers.
struct Keccak : api::keccak_sponge {
    Keccak() : api::keccak_sponge(fctest::lib<api::keccak_sponge>()) {}

    keccakState *make(size_t capacity, uint8_t rounds) {
        keccakState *s = nullptr;
        EXPECT_EQ(keccak_init(&s, capacity, rounds), STATUS_OK);
        return s;
    }
    // Absorbs msg in the given pieces.
    void absorb_split(keccakState *s, const Bytes &msg, const std::vector<size_t> &pieces) {
        size_t at = 0;
        for (size_t n : pieces) {
            ASSERT_EQ(keccak_absorb(s, msg.data() + at, n), STATUS_OK);
            at += n;
        }
        ASSERT_EQ(at, msg.size());
    }
    Bytes squeeze_split(keccakState *s, const std::vector<size_t> &pieces, uint8_t pad) {
        Bytes out;
        for (size_t n : pieces) {
            Bytes part(n + 1, 0xEE);
            EXPECT_EQ(keccak_squeeze(s, part.data(), n, pad), STATUS_OK);
            EXPECT_EQ(part[n], 0xEE) << "wrote past the requested length";
            out.insert(out.end(), part.begin(), part.begin() + ptrdiff_t(n));
        }
        return out;
    }
};

// The sponge refuses a null input even for length 0, and an empty vector's data() may be null.
const uint8_t *ptr(const Bytes &b) {
    static const uint8_t nothing = 0;
    return b.empty() ? &nothing : b.data();
}

// Field offsets fixed by the object's layout (lanes, buf, then 32-bit counters).
constexpr size_t kValidBytes = 400, kRateOff = 408, kSqueezing = 412, kStateSize = 414;

// The six FIPS 202 functions as sponge parameters, beside OpenSSL's name.
struct Fips202 {
    const char *name;
    const char *openssl;
    size_t capacity;
    uint8_t pad;
    size_t digest;  // 0 for the XOFs
};
const Fips202 kFips202[] = {
    {"SHA3-224", "SHA3-224", 56, 0x06, 28}, {"SHA3-256", "SHA3-256", 64, 0x06, 32},
    {"SHA3-384", "SHA3-384", 96, 0x06, 48}, {"SHA3-512", "SHA3-512", 128, 0x06, 64},
    {"SHAKE128", "SHAKE128", 32, 0x1F, 0},  {"SHAKE256", "SHAKE256", 64, 0x1F, 0},
};

Bytes openssl_hash(const char *name, const Bytes &msg, size_t out_len) {
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr) << name;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    Bytes out(out_len);
    EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, msg.data(), msg.size()), 1);
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
        EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    } else {
        unsigned n = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &n), 1);
        EXPECT_EQ(n, out_len);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return out;
}

// A sponge written straight from FIPS 202 (state as A[x][y], round constants from
// the rc LFSR of Algorithm 5, ρ offsets from Algorithm 2), sharing nothing with
// the library: the oracle for the 12-round variants and for unusual capacities.
namespace ref {

using State = uint64_t[5][5];

bool rc_bit(unsigned t) {
    if (t % 255 == 0) return true;
    unsigned r = 1;  // R = 10000000, R[0] as bit 0
    for (unsigned i = 1; i <= t % 255; i++) {
        r <<= 1;
        const unsigned r8 = (r >> 8) & 1;
        r ^= r8 | r8 << 4 | r8 << 5 | r8 << 6;
        r &= 0xFF;
    }
    return r & 1;
}

uint64_t rot(uint64_t v, unsigned n) { return n % 64 == 0 ? v : (v << (n % 64)) | (v >> (64 - n % 64)); }

void permute(State &a, unsigned rounds) {
    for (unsigned ir = 24 - rounds; ir < 24; ir++) {
        uint64_t c[5], d[5];
        for (int x = 0; x < 5; x++) c[x] = a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4];
        for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ rot(c[(x + 1) % 5], 1);
        for (int x = 0; x < 5; x++)
            for (int y = 0; y < 5; y++) a[x][y] ^= d[x];
        int x = 1, y = 0;
        for (unsigned t = 0; t < 24; t++) {
            a[x][y] = rot(a[x][y], (t + 1) * (t + 2) / 2);
            const int nx = y, ny = (2 * x + 3 * y) % 5;
            x = nx, y = ny;
        }
        State b;
        for (x = 0; x < 5; x++)
            for (y = 0; y < 5; y++) b[x][y] = a[(x + 3 * y) % 5][x];
        for (x = 0; x < 5; x++)
            for (y = 0; y < 5; y++) a[x][y] = b[x][y] ^ (~b[(x + 1) % 5][y] & b[(x + 2) % 5][y]);
        uint64_t rc = 0;
        for (unsigned j = 0; j <= 6; j++)
            if (rc_bit(j + 7 * ir)) rc |= uint64_t(1) << ((1u << j) - 1);
        a[0][0] ^= rc;
    }
}

uint8_t &byte_at(State &a, size_t i) {
    const size_t lane = i / 8;
    return reinterpret_cast<uint8_t *>(&a[lane % 5][lane / 5])[i % 8];
}

Bytes sponge(size_t capacity, unsigned rounds, uint8_t pad, const Bytes &msg, size_t out_len) {
    const size_t rate = 200 - capacity;
    Bytes padded = msg;
    const size_t q = rate - msg.size() % rate;
    padded.resize(msg.size() + q, 0);
    padded[msg.size()] = pad;
    padded.back() |= 0x80;
    State a = {};
    for (size_t off = 0; off < padded.size(); off += rate) {
        for (size_t i = 0; i < rate; i++) byte_at(a, i) ^= padded[off + i];
        permute(a, rounds);
    }
    Bytes out;
    while (true) {
        for (size_t i = 0; i < rate && out.size() < out_len; i++) out.push_back(byte_at(a, i));
        if (out.size() == out_len) return out;
        permute(a, rounds);
    }
}

}  // namespace ref

// ptn(n) of RFC 9861: bytes 00 01 .. FA repeated.
Bytes ptn(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i % 251);
    return b;
}

}  // namespace

// FIPS 202 example digests; each is also checked against OpenSSL.
TEST(Keccak, KnownAnswers) {
    Keccak k;
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes a3(200, 0xA3);
    const struct {
        size_t fn;  // index into kFips202
        const Bytes *msg;
        size_t out_len;
        const char *expect;
    } cases[] = {
        {1, nullptr, 32, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        {0, &abc, 28, "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
        {1, &abc, 32, flatcrypt::kat::kSponge[0].out},
        {2, &abc, 48,
         "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
        {3, &abc, 64,
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408"
         "d5a56592f8274eec53f0"},
        {1, &a3, 32, "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
        {4, nullptr, 32, flatcrypt::kat::kSponge[1].out},
        {5, nullptr, 64,
         "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019d67b592f6fc821c49479a"
         "b48640292eacb3b7c4be"},
    };
    const Bytes empty;
    for (const auto &c : cases) {
        const Fips202 &f = kFips202[c.fn];
        const Bytes &msg = c.msg ? *c.msg : empty;
        SCOPED_TRACE(std::string(f.name) + " of " + std::to_string(msg.size()) + " bytes");
        keccakState *s = k.make(f.capacity, 24);
        ASSERT_EQ(k.keccak_absorb(s, ptr(msg), msg.size()), STATUS_OK);
        Bytes out(c.out_len);
        if (f.digest != 0) {
            ASSERT_EQ(k.keccak_digest(s, out.data(), out.size(), f.pad), STATUS_OK);
            EXPECT_EQ(hex(out), c.expect);
        }
        ASSERT_EQ(k.keccak_squeeze(s, out.data(), out.size(), f.pad), STATUS_OK);
        EXPECT_EQ(hex(out), c.expect);
        EXPECT_EQ(hex(openssl_hash(f.openssl, msg, c.out_len)), c.expect);
        k.keccak_destroy(s);
    }
}

// Random messages (lengths around the rate boundaries included), random absorb
// splits and random squeeze splits against OpenSSL's one-shot output.
TEST(Keccak, MatchesOpenSslOverRandomSplits) {
    Keccak k;
    fctest::Rng rng(0x5E1A);
    for (const Fips202 &f : kFips202) {
        const size_t rate = 200 - f.capacity;
        const size_t fixed_lengths[] = {0, 1, rate - 1, rate, rate + 1, 2 * rate, 3 * rate - 1};
        for (int round = 0; round < 40; round++) {
            const size_t len = round < 7 ? fixed_lengths[round] : rng.below(4 * rate);
            const Bytes msg = rng.bytes(len);
            const size_t out_len = f.digest != 0 ? f.digest : rng.range(1, 3 * rate + 5);
            SCOPED_TRACE(std::string(f.name) + " len " + std::to_string(len) + " out " + std::to_string(out_len) +
                         " round " + std::to_string(round));
            const Bytes expect = openssl_hash(f.openssl, msg, out_len);

            keccakState *s = k.make(f.capacity, 24);
            k.absorb_split(s, msg, rng.split(len, rate + 3));
            if (f.digest != 0) {
                Bytes d1(f.digest), d2(f.digest);
                ASSERT_EQ(k.keccak_digest(s, d1.data(), d1.size(), f.pad), STATUS_OK);
                ASSERT_EQ(k.keccak_digest(s, d2.data(), d2.size(), f.pad), STATUS_OK);
                EXPECT_EQ(d1, expect);
                EXPECT_EQ(d2, expect);
            }
            EXPECT_EQ(k.squeeze_split(s, rng.split(out_len, rate + 9), f.pad), expect);
            k.keccak_destroy(s);
        }
    }
}

// RFC 9861 TurboSHAKE vectors; the reference confirms each one, so the table
// and the 12-round permutation with round constants 12 to 23 check each other.
TEST(Keccak, TurboShakeVectors) {
    Keccak k;
    static const struct {
        size_t capacity;
        Bytes msg;
        uint8_t domain;
        size_t out_len;
        const char *expect;
    } cases[] = {
        {32, {}, 0x1F, 32, "1e415f1c5983aff2169217277d17bb538cd945a397ddec541f1ce41af2c1b74c"},
        {32,
         {},
         0x1F,
         64,
         "1e415f1c5983aff2169217277d17bb538cd945a397ddec541f1ce41af2c1b74c3e8ccae2a4dae56c84a04c2385c03c15e8193bdf5873"
         "7363321691c05462c8df"},
        {32, ptn(1), 0x1F, 32, "55cedd6f60af7bb29a4042ae832ef3f58db7299f893ebb9247247d856958daa9"},
        {32, {0xFF, 0xFF, 0xFF}, 0x01, 32, flatcrypt::kat::kSponge[2].out},
        {32, {0xFF}, 0x06, 32, "8ec9c66465ed0d4a6c35d13506718d687a25cb05c74cca1e42501abd83874a67"},
        {32, {0xFF, 0xFF, 0xFF}, 0x07, 32, "b658576001cad9b1e5f399a9f77723bba05458042d68206f7252682dba3663ed"},
        {64,
         {},
         0x1F,
         64,
         "367a329dafea871c7802ec67f905ae13c57695dc2c6663c61035f59a18f8e7db11edc0e12e91ea60eb6b32df06dd7f002fbafabb6e13e"
         "c"
         "1cc20d995547600db0"},
        {64, ptn(1), 0x1F, 64,
         "3e1712f928f8eaf1054632b2aa0a246ed8b0c378728f60bc970410155c28820e90cc90d8a3006aa2372c5c5ea176b0682bf22bae7467a"
         "c"
         "94f74d43d39b0482e2"},
        {64,
         {0xFF},
         0x06,
         64,
         "738d7b4e37d18b7f22ad1b5313e357e3dd7d07056a26a303c433fa3533455280f4f5a7d4f700efb437fe6d281405e07be32a0a972e22e"
         "6"
         "3adc1b090daefe004b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("TurboSHAKE" + std::to_string(c.capacity * 4) + " of " + hex(c.msg) + " D " +
                     std::to_string(c.domain));
        keccakState *s = k.make(c.capacity, 12);
        ASSERT_EQ(k.keccak_absorb(s, ptr(c.msg), c.msg.size()), STATUS_OK);
        Bytes out(c.out_len);
        ASSERT_EQ(k.keccak_squeeze(s, out.data(), out.size(), c.domain), STATUS_OK);
        EXPECT_EQ(hex(out), c.expect);
        EXPECT_EQ(hex(ref::sponge(c.capacity, 12, c.domain, c.msg, c.out_len)), c.expect);
        k.keccak_destroy(s);
    }
    // The reference's 24 rounds agree with OpenSSL, so its 12 rounds differ only in the count.
    const Bytes msg = ptn(300);
    EXPECT_EQ(ref::sponge(32, 24, 0x1F, msg, 500), openssl_hash("SHAKE128", msg, 500));
}

// Every capacity the object accepts, both round counts and any padding byte
// against the reference; capacity 0 (rate 200) and 199 (rate 1, where the
// padding byte and the final 0x80 share the only rate byte) included.
TEST(Keccak, AgreesWithReferenceAtAnyCapacity) {
    Keccak k;
    fctest::Rng rng(0xCAFE);
    const size_t capacities[] = {0, 1, 7, 8, 9, 31, 100, 135, 168, 192, 193, 198, 199};
    for (size_t capacity : capacities) {
        const size_t rate = 200 - capacity;
        for (uint8_t rounds : {uint8_t(12), uint8_t(24)}) {
            for (int round = 0; round < 6; round++) {
                const size_t len = round == 0 ? rate - 1 : round == 1 ? rate : rng.below(3 * rate + 2);
                const uint8_t pad = round == 2 ? 0x80 : uint8_t(rng.next());
                const size_t out_len = rng.range(0, 2 * rate + 3);
                SCOPED_TRACE("capacity " + std::to_string(capacity) + " rounds " + std::to_string(rounds) + " len " +
                             std::to_string(len) + " pad " + std::to_string(pad));
                const Bytes msg = rng.bytes(len);
                keccakState *s = k.make(capacity, rounds);
                k.absorb_split(s, msg, rng.split(len, rate + 2));
                EXPECT_EQ(k.squeeze_split(s, rng.split(out_len, rate + 2), pad),
                          ref::sponge(capacity, rounds, pad, msg, out_len));
                k.keccak_destroy(s);
            }
        }
    }
}

TEST(Keccak, InitRefusals) {
    Keccak k;
    EXPECT_EQ(k.keccak_init(nullptr, 64, 24), STATUS_NULL_ARGUMENT);
    // The object is stored before the parameter checks and stays zero-filled.
    static const struct {
        size_t capacity;
        uint8_t rounds;
        int status;
    } cases[] = {
        {200, 24, STATUS_BAD_DIGEST_LENGTH},
        {(size_t(1) << 32) + 64, 24, STATUS_BAD_DIGEST_LENGTH},  // not truncated to 64
        {SIZE_MAX, 12, STATUS_BAD_DIGEST_LENGTH},
        {200, 23, STATUS_BAD_DIGEST_LENGTH},  // capacity is checked first
        {64, 23, STATUS_BAD_ROUNDS},
        {64, 0, STATUS_BAD_ROUNDS},
        {64, 25, STATUS_BAD_ROUNDS},
        {64, 13, STATUS_BAD_ROUNDS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " rounds " + std::to_string(c.rounds));
        keccakState *s = nullptr;
        EXPECT_EQ(k.keccak_init(&s, c.capacity, c.rounds), c.status);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(s), reinterpret_cast<uint8_t *>(s) + kStateSize),
                  Bytes(kStateSize, 0));
        EXPECT_EQ(k.keccak_destroy(s), STATUS_OK);
    }
    EXPECT_EQ(k.keccak_destroy(nullptr), STATUS_OK);
}

// The object a refused keccak_init leaves behind (rate 0) takes no data: the
// data functions refuse it without a change, and keccak_destroy frees it.
TEST(Keccak, RefusedInitObjectTakesNoData) {
    Keccak k;
    for (const auto &[capacity, rounds] : {std::pair<size_t, uint8_t>{200, 24}, {64, 23}}) {
        SCOPED_TRACE(capacity);
        keccakState *s = nullptr;
        ASSERT_NE(k.keccak_init(&s, capacity, rounds), STATUS_OK);
        ASSERT_NE(s, nullptr);
        uint8_t out[8], byte = 1;
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(k.keccak_digest(s, out, 0, 0x06), STATUS_INVALID_CALL);
        EXPECT_EQ(k.keccak_squeeze(s, out, 8, 0x06), STATUS_INVALID_CALL);
        EXPECT_EQ(k.keccak_squeeze(s, out, 0, 0x06), STATUS_INVALID_CALL);
        EXPECT_EQ(k.keccak_absorb(s, &byte, 1), STATUS_INVALID_CALL);
        EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0xEE));
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(s), reinterpret_cast<uint8_t *>(s) + kStateSize),
                  Bytes(kStateSize, 0));
        EXPECT_EQ(k.keccak_destroy(s), STATUS_OK);
    }
}

TEST(Keccak, CallRefusals) {
    Keccak k;
    keccakState *s = k.make(64, 24), *other = k.make(64, 24);
    uint8_t byte = 1, out[32];
    EXPECT_EQ(k.keccak_reset(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_absorb(nullptr, &byte, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_absorb(s, nullptr, 0), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_absorb(s, nullptr, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_squeeze(nullptr, out, 1, 6), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_squeeze(s, nullptr, 0, 6), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_digest(nullptr, out, 32, 6), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_digest(s, nullptr, 32, 6), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_copy(nullptr, other), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(k.keccak_copy(s, nullptr), STATUS_NULL_ARGUMENT);

    // Only half the capacity is a digest length, also where doubling would wrap
    // a 64-bit length onto the capacity.
    const size_t wrong[] = {0, 31, 33, 64, (size_t(1) << 63) + 32, SIZE_MAX};
    for (size_t len : wrong) {
        SCOPED_TRACE(len);
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(k.keccak_digest(s, out, len, 6), STATUS_INVALID_CALL);
        EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0xEE));
    }
    keccakState *odd = k.make(65, 24);
    for (size_t len : {size_t(32), size_t(33), (size_t(1) << 63) + 32})
        EXPECT_EQ(k.keccak_digest(odd, out, len, 6), STATUS_INVALID_CALL);

    // None of the refusals above touched the message: it is still empty.
    ASSERT_EQ(k.keccak_squeeze(s, out, 32, 0x06), STATUS_OK);
    EXPECT_EQ(hex(out, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    k.keccak_destroy(s);
    k.keccak_destroy(other);
    k.keccak_destroy(odd);
}

// The two phases: a squeeze of length 0 ends the message, absorbing afterwards is
// refused without effect, digests do not consume, reset starts over.
TEST(Keccak, Phases) {
    Keccak k;
    const Bytes msg = fctest::Rng(7).bytes(300);
    const Bytes shake = openssl_hash("SHAKE128", msg, 400);
    keccakState *s = k.make(32, 24);
    ASSERT_EQ(k.keccak_absorb(s, msg.data(), msg.size()), STATUS_OK);
    uint8_t none = 0x55;
    ASSERT_EQ(k.keccak_squeeze(s, &none, 0, 0x1F), STATUS_OK);
    EXPECT_EQ(none, 0x55);
    EXPECT_EQ(k.keccak_absorb(s, msg.data(), 5), STATUS_INVALID_CALL);
    EXPECT_EQ(k.keccak_absorb(s, msg.data(), 0), STATUS_INVALID_CALL);
    // The padding byte is ignored once squeezing, and so is the refused absorb.
    Bytes out = k.squeeze_split(s, {10}, 0x06);
    // Mid-stream, digest shows the next capacity/2 bytes without taking them.
    Bytes peek(16);
    ASSERT_EQ(k.keccak_digest(s, peek.data(), 16, 0x06), STATUS_OK);
    const Bytes rest = k.squeeze_split(s, {16, 374}, 0x06);
    EXPECT_EQ(peek, Bytes(rest.begin(), rest.begin() + 16));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, shake);

    // Reset: an empty message again, same capacity and rounds.
    ASSERT_EQ(k.keccak_reset(s), STATUS_OK);
    ASSERT_EQ(k.keccak_absorb(s, msg.data(), msg.size()), STATUS_OK);
    EXPECT_EQ(k.squeeze_split(s, {400}, 0x1F), shake);
    k.keccak_destroy(s);
}

// Digests on an absorbing object: repeatable, and absorbing afterwards continues
// the same message. Absorbing exactly one rate leaves a full-pad block.
TEST(Keccak, DigestThenContinue) {
    Keccak k;
    const Bytes msg = fctest::Rng(9).bytes(136 + 50);
    keccakState *s = k.make(64, 24);
    ASSERT_EQ(k.keccak_absorb(s, msg.data(), 136), STATUS_OK);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(s) + kValidBytes, reinterpret_cast<uint8_t *>(s) + kValidBytes + 4),
              Bytes(4, 0));
    Bytes d1(32), d2(32);
    ASSERT_EQ(k.keccak_digest(s, d1.data(), 32, 0x06), STATUS_OK);
    ASSERT_EQ(k.keccak_digest(s, d2.data(), 32, 0x06), STATUS_OK);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(d1, openssl_hash("SHA3-256", Bytes(msg.begin(), msg.begin() + 136), 32));
    ASSERT_EQ(k.keccak_absorb(s, msg.data() + 136, 50), STATUS_OK);
    ASSERT_EQ(k.keccak_digest(s, d1.data(), 32, 0x06), STATUS_OK);
    EXPECT_EQ(d1, openssl_hash("SHA3-256", msg, 32));
    k.keccak_destroy(s);
}

// A copy taken while absorbing and one taken while squeezing each carry on
// exactly where the source stood, independently of it.
TEST(Keccak, CopyCarriesPhaseAndPosition) {
    Keccak k;
    const Bytes msg = fctest::Rng(11).bytes(400);
    const Bytes expect = openssl_hash("SHAKE256", msg, 300);
    keccakState *src = k.make(64, 24), *dst = k.make(100, 12);
    ASSERT_EQ(k.keccak_absorb(src, msg.data(), 150), STATUS_OK);
    ASSERT_EQ(k.keccak_copy(src, dst), STATUS_OK);
    ASSERT_EQ(k.keccak_absorb(src, msg.data() + 150, 250), STATUS_OK);
    ASSERT_EQ(k.keccak_absorb(dst, msg.data() + 150, 250), STATUS_OK);
    const Bytes head = k.squeeze_split(src, {100}, 0x1F);
    EXPECT_EQ(head, Bytes(expect.begin(), expect.begin() + 100));
    ASSERT_EQ(k.keccak_copy(src, dst), STATUS_OK);
    EXPECT_EQ(k.squeeze_split(dst, {200}, 0x00), Bytes(expect.begin() + 100, expect.end()));
    EXPECT_EQ(k.squeeze_split(src, {200}, 0x00), Bytes(expect.begin() + 100, expect.end()));
    k.keccak_destroy(src);
    k.keccak_destroy(dst);
}

// Only a corrupted object reaches the assertions; each is shown with the field
// that breaks it.
TEST(KeccakDeathTest, InvariantAssertions) {
    static const struct {
        size_t offset;
        uint32_t value;  // written as the field's width (8 bits for squeezing)
        uint8_t squeezing;
        const char *expr;
        const char *fn;
    } cases[] = {
        {kValidBytes, 136, 0, "self->valid_bytes < self->rate", "keccak_finish"},
        {kSqueezing, 2, 2, "self->squeezing == 1", "keccak_squeeze"},
        {kValidBytes, 0, 1, "self->valid_bytes > 0", "keccak_squeeze"},
        {kValidBytes, 137, 1, "self->valid_bytes <= self->rate", "keccak_squeeze"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_DEATH(
            {
                Keccak k;
                keccakState *s = k.make(64, 24);
                auto *raw = reinterpret_cast<uint8_t *>(s);
                uint32_t rate;
                memcpy(&rate, raw + kRateOff, 4);
                if (rate != 136) abort();
                raw[kSqueezing] = c.squeezing;
                if (c.offset == kValidBytes) memcpy(raw + kValidBytes, &c.value, 4);
                uint8_t out[8];
                k.keccak_squeeze(s, out, 8, 0x06);
            },
            testing::AllOf(testing::HasSubstr("src/keccak.cpp:"),
                           testing::HasSubstr(std::string(c.fn) + ": Assertion `" + c.expr + "' failed")));
    }
}

// The host's named compositions agree with OpenSSL and with the reference.
TEST(KeccakHost, NamedFunctions) {
    const Bytes msg = fctest::Rng(13).bytes(777);
    EXPECT_EQ(flatcrypt::sha3_224(msg.data(), msg.size()), openssl_hash("SHA3-224", msg, 28));
    EXPECT_EQ(flatcrypt::sha3_256(msg.data(), msg.size()), openssl_hash("SHA3-256", msg, 32));
    EXPECT_EQ(flatcrypt::sha3_384(msg.data(), msg.size()), openssl_hash("SHA3-384", msg, 48));
    EXPECT_EQ(flatcrypt::sha3_512(msg.data(), msg.size()), openssl_hash("SHA3-512", msg, 64));
    EXPECT_EQ(flatcrypt::shake128(msg.data(), msg.size(), 333), openssl_hash("SHAKE128", msg, 333));
    EXPECT_EQ(flatcrypt::shake256(msg.data(), msg.size(), 333), openssl_hash("SHAKE256", msg, 333));
    EXPECT_EQ(flatcrypt::sha3_256(nullptr, 0), openssl_hash("SHA3-256", {}, 32));
    EXPECT_EQ(flatcrypt::turboshake128(msg.data(), msg.size(), 200, 0x0B), ref::sponge(32, 12, 0x0B, msg, 200));
    EXPECT_EQ(flatcrypt::turboshake256(msg.data(), msg.size(), 200), ref::sponge(64, 12, 0x1F, msg, 200));
    EXPECT_THROW(flatcrypt::turboshake128(msg.data(), msg.size(), 32, 0x00), std::invalid_argument);
    EXPECT_THROW(flatcrypt::turboshake128(msg.data(), msg.size(), 32, 0x80), std::invalid_argument);

    // Streaming in chunks, peeking, then squeezing in pieces.
    flatcrypt::Sponge s(flatcrypt::SpongeKind::shake128);
    for (size_t at = 0; at < msg.size(); at += 100) s.update(msg.data() + at, std::min<size_t>(100, msg.size() - at));
    const Bytes expect = openssl_hash("SHAKE128", msg, 90);
    EXPECT_EQ(s.peek(90), expect);
    EXPECT_THROW(s.digest(), std::logic_error);
    Bytes out = s.squeeze(40);
    const Bytes more = s.squeeze(50);
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(out, expect);
    EXPECT_THROW(s.update(msg.data(), 1), flatcrypt::StatusError);
    s.reset();
    s.update(msg.data(), msg.size());
    EXPECT_EQ(s.squeeze(90), expect);

    flatcrypt::Sponge sha(flatcrypt::SpongeKind::sha3_384);
    sha.update(msg.data(), 500);
    EXPECT_EQ(sha.digest(), openssl_hash("SHA3-384", Bytes(msg.begin(), msg.begin() + 500), 48));
    sha.update(msg.data() + 500, msg.size() - 500);
    EXPECT_EQ(sha.digest(), openssl_hash("SHA3-384", msg, 48));
}
