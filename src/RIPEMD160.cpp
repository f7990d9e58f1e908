// RIPEMD-160 (Dobbertin, Bosselaers, Preneel 1996; ISO/IEC 10118-3). The
// compression clears the block buffer after use, so every byte of buf past
// bufpos is zero and the padding writes only the 0x80 byte and the length.
//
// The buffering, finalisation and life cycle are the collector's
// (internal/md_collector.hpp); this unit gives the compression and the traits.
#include "flatcrypt/ripemd160_hash.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/md_collector.hpp"

struct ripemd160State {
    uint32_t h[5];
    uint64_t totbits;  // every absorbed bit, buffered ones included, modulo 2^64
    uint8_t buf[64];
    uint32_t bufpos;
};
static_assert(std::is_standard_layout_v<ripemd160State>);
static_assert(offsetof(ripemd160State, bufpos) == 96 && sizeof(ripemd160State) == 104);

namespace {

constexpr uint32_t initial_h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Message word (R) and rotation (S) of each step, left line (L) and right line (R).
constexpr uint8_t RL[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                            10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                            2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                            14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr uint8_t SL[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                            11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                            14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                            8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t RR[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                            0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                            11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                            9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
constexpr uint8_t SR[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                            12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                            12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                            12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
static_assert(std::size(RL) == 80 && std::size(SL) == 80 && std::size(RR) == 80 && std::size(SR) == 80);

// The five Boolean functions of the definition.
[[gnu::always_inline]] inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
[[gnu::always_inline]] inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
[[gnu::always_inline]] inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
[[gnu::always_inline]] inline uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
[[gnu::always_inline]] inline uint32_t f5(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y | ~z); }

// One round (sixteen steps) of one line: function F, constant K, steps from
// `first` with word indices R and rotations S. The loop is unrolled, so the
// table entries become immediates.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), uint32_t K>
[[gnu::always_inline]] inline void line_round(uint32_t (&v)[5], const uint32_t (&X)[16], const uint8_t *R,
                                              const uint8_t *S) {
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4];
#pragma GCC unroll 16
    for (size_t j = 0; j < 16; j++) {
        const uint32_t t = fc::rotl((a + X[R[j]] + K) + F(b, c, d), int(S[j])) + e;  // F last: it waits on b
        a = e;
        e = d;
        d = fc::rotl(c, 10);
        c = b;
        b = t;
    }
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = d;
    v[4] = e;
}

// Both lines over the message words X into h, left and right rounds alternating.
[[gnu::always_inline]] inline void ripemd160_rounds(uint32_t (&h)[5], const uint32_t (&X)[16]) {
    uint32_t l[5] = {h[0], h[1], h[2], h[3], h[4]};
    uint32_t r[5] = {h[0], h[1], h[2], h[3], h[4]};
    line_round<f1, 0x00000000>(l, X, RL, SL);
    line_round<f5, 0x50a28be6>(r, X, RR, SR);
    line_round<f2, 0x5a827999>(l, X, RL + 16, SL + 16);
    line_round<f4, 0x5c4dd124>(r, X, RR + 16, SR + 16);
    line_round<f3, 0x6ed9eba1>(l, X, RL + 32, SL + 32);
    line_round<f3, 0x6d703ef3>(r, X, RR + 32, SR + 32);
    line_round<f4, 0x8f1bbcdc>(l, X, RL + 48, SL + 48);
    line_round<f2, 0x7a6d76e9>(r, X, RR + 48, SR + 48);
    line_round<f5, 0xa953fd4e>(l, X, RL + 64, SL + 64);
    line_round<f1, 0x00000000>(r, X, RR + 64, SR + 64);
    const uint32_t t = h[1] + l[2] + r[3];
    h[1] = h[2] + l[3] + r[4];
    h[2] = h[3] + l[4] + r[0];
    h[3] = h[4] + l[0] + r[1];
    h[4] = h[0] + l[1] + r[2];
    h[0] = t;
}

// ripemd160_compress: buf into h, then buf is cleared and bufpos reset. X is
// the caller's scratch.
[[gnu::always_inline]] inline void ripemd160_compress(ripemd160State *hs, uint32_t (&X)[16]) {
    for (size_t i = 0; i < 16; i++) X[i] = fc::load_le32(hs->buf + 4 * i);
    ripemd160_rounds(hs->h, X);
    memset(hs->buf, 0, sizeof hs->buf);
    hs->bufpos = 0;
}

// How the Merkle-Damgard collector reaches a RIPEMD-160 object.
struct Ripemd160 : fc::md::Fields<ripemd160State, &ripemd160State::bufpos, &ripemd160State::totbits> {
    using State = ripemd160State;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 5;
    static constexpr size_t kDigestSize = 20;
    static constexpr bool kBigEndian = false;
    static constexpr bool kCountsBuffered = true;  // every absorbed bit, modulo 2^64: no limit

    [[gnu::always_inline]] static void compress(ripemd160State *hs, uint32_t (&X)[16]) { ripemd160_compress(hs, X); }
    [[gnu::always_inline]] static void compress_words(uint32_t (&h)[5], uint32_t (&X)[16]) { ripemd160_rounds(h, X); }
    static void start(ripemd160State *hs) { memcpy(hs->h, initial_h, sizeof hs->h); }
    static void check_fill(const ripemd160State *) {}
    static void check_final(const ripemd160State *) {}
};

}  // namespace

FC_API int ripemd160_init(ripemd160State **pstate) { return fc::md::init<Ripemd160>(pstate); }

FC_API int ripemd160_update(ripemd160State *hs, const uint8_t *in, size_t len) {
    return fc::md::update<Ripemd160>(hs, in, len);
}

FC_API int ripemd160_digest(const ripemd160State *hs, uint8_t *out) { return fc::md::digest<Ripemd160>(hs, out); }

FC_API int ripemd160_copy(const ripemd160State *src, ripemd160State *dst) { return fc::md::copy<Ripemd160>(src, dst); }

FC_API int ripemd160_destroy(ripemd160State *hs) { return fc::md::destroy<Ripemd160>(hs); }
