// The SHA-2 hash object with 32-bit words (FIPS 180-4), written once for every
// member: a member is its initial hash value, its digest length and the names
// its exports report in assertions. This file holds the compression and the
// traits through which the Merkle-Damgard collector drives it; the unit that
// instantiates it supplies the state struct (h, buf, curlen, totbits as two
// 32-bit halves, digest_size) and the thin extern "C" exports.
//
// Two paths, picked when the library is loaded: the scalar compression on any
// x86-64, and one on the SHA extensions (SHA256RNDS2, SHA256MSG1/2, with SSSE3
// and SSE4.1 for the byte order and the state's lane order). Each gives the
// update's run of blocks, the finalisation's padding and last block(s) and the PBKDF2
// assist's rounds; the collector's code around them is shared.
#pragma once

#include <immintrin.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/md_collector.hpp"

namespace fc::sha2 {

template <class M>
concept Member = requires {
    { M::kDigestSize } -> std::convertible_to<uint64_t>;
    { M::kIv[7] } -> std::convertible_to<uint32_t>;
    { M::kUpdateName } -> std::convertible_to<const char *>;
}
&&std::size(M::kIv) == 8 && M::kDigestSize <= 32;

template <class S>
concept StateType = std::is_standard_layout_v<S> && sizeof(S::h) == 32 && sizeof(S::buf) == 64 &&
                    sizeof(S::curlen) == 4 && sizeof(S::totbits) == 8 && sizeof(S::digest_size) == 8;

// FIPS 180-4, 4.2.2; aligned for the vector loads of the SHA-extension path.
alignas(16) inline constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
static_assert(std::size(K) == 64);

// Nested rotations: one register copy instead of three without BMI2's rorx.
[[gnu::always_inline]] inline uint32_t big_sigma0(uint32_t x) { return rotr(rotr(rotr(x, 9) ^ x, 11) ^ x, 2); }
[[gnu::always_inline]] inline uint32_t big_sigma1(uint32_t x) { return rotr(rotr(rotr(x, 14) ^ x, 5) ^ x, 6); }
[[gnu::always_inline]] inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
[[gnu::always_inline]] inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// Round I of FIPS 180-4 6.2.2 step 3 (and, from round 16, schedule word W_I of
// step 1, kept in W[I mod 16]). The working variables stay in place and
// their roles rotate: at round I, a is v[-I mod 8], so no moves are needed.
// Maj(a,b,c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the previous
// round's a ^ b, carried in bc.
template <size_t I>
[[gnu::always_inline]] inline void round(uint32_t (&v)[8], uint32_t (&W)[16], uint32_t &bc) {
    if constexpr (I >= 16)
        W[I % 16] += small_sigma1(W[(I - 2) % 16]) + W[(I - 7) % 16] + small_sigma0(W[(I - 15) % 16]);
    const uint32_t a = v[(8 - I % 8) % 8], b = v[(9 - I % 8) % 8];
    uint32_t &d = v[(11 - I % 8) % 8];
    const uint32_t e = v[(12 - I % 8) % 8], f = v[(13 - I % 8) % 8], g = v[(14 - I % 8) % 8];
    uint32_t &h = v[(15 - I % 8) % 8];
    const uint32_t t1 = (h + K[I] + W[I % 16]) + big_sigma1(e) + (g ^ (e & (f ^ g)));
    const uint32_t ab = a ^ b;
    const uint32_t t2 = big_sigma0(a) + (b ^ (ab & bc));
    bc = ab;
    d += t1;
    h = t1 + t2;
}

template <size_t... I>
[[gnu::always_inline]] inline void all_rounds(uint32_t (&v)[8], uint32_t (&W)[16], std::index_sequence<I...>) {
    uint32_t bc = v[1] ^ v[2];
    (round<I>(v, W, bc), ...);
}

// One compression of the sixteen words W[0..15] into h: 64 straight-line rounds
// with K as immediates, each of rounds 16-63 extending the schedule in a 16-word
// window. Computing the schedule beside the rounds, rather than all of it first,
// lets its work fill the slots the rounds' dependency chain leaves idle. Inlined
// into the assist, so its constant padding words fold into the schedule.
[[gnu::always_inline]] inline void compress_words(uint32_t (&h)[8], uint32_t (&W)[16]) {
    uint32_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    all_rounds(v, W, std::make_index_sequence<64>{});
    for (size_t i = 0; i < 8; i++) h[i] += v[i];
}

// ---- the scalar path ----

// sha_compress: n consecutive 64-byte blocks compressed into h in turn (the
// update's compression).
inline void sha_compress(uint32_t (&h)[8], const uint8_t *block, size_t n) {
    uint32_t W[16];
    for (; n > 0; n--, block += 64) {
        for (size_t i = 0; i < 16; i++) W[i] = load_be32(block + 4 * i);
        compress_words(h, W);
    }
    wipe(W, sizeof W);
}

// The shape md::pad_and_compress and md::pbkdf2_rounds need (a 32-byte U),
// with the compression inlined.
struct Scalar {
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 8;
    static constexpr size_t kDigestSize = 32;
    static constexpr bool kBigEndian = true;
    [[gnu::always_inline]] static void compress_words(uint32_t (&h)[8], uint32_t (&W)[16]) {
        fc::sha2::compress_words(h, W);
    }
};

// The finalisation's padding and last compression(s).
inline void compress_last_scalar(uint32_t (&h)[8], const uint8_t *buf, uint32_t fill, uint64_t bits) {
    md::pad_and_compress<Scalar>(h, buf, fill, bits);
}

// The assist's rounds with the compression inlined, so the constant padding
// words fold into the schedule.
inline void pbkdf2_rounds_scalar(const uint32_t (&ih)[8], const uint32_t (&oh)[8], uint64_t ibits, uint64_t obits,
                                 uint32_t (&u)[8], uint32_t (&t)[8], uint64_t n) {
    md::pbkdf2_rounds<Scalar>(ih, oh, ibits, obits, u, t, n);
}

// ---- the SHA-extension path ----

FC_TARGET_BEGIN("sha,sse4.1,ssse3")

namespace shani {

// The chaining value as SHA256RNDS2 keeps it: A, B, E, F in one register and
// C, D, G, H in the other, A and C in the top lane.
struct Regs {
    __m128i abef, cdgh;
};

[[gnu::always_inline]] inline __m128i load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
[[gnu::always_inline]] inline void store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Four message words read big-endian.
[[gnu::always_inline]] inline __m128i load_be(const uint8_t *p) {
    return _mm_shuffle_epi8(load(p), _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203));
}

// From the words A..D and E..H (A in lane 0) to the registers' order, and back.
[[gnu::always_inline]] inline Regs to_regs(__m128i abcd, __m128i efgh) {
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1), hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}
[[gnu::always_inline]] inline void from_regs(const Regs &s, __m128i &abcd, __m128i &efgh) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B), dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// Rounds 4G to 4G+3, with the schedule words W[4G..4G+3] in m[G mod 4]; from
// G = 4 on they are computed there from the four groups before.
template <int G>
[[gnu::always_inline]] inline void quad(Regs &s, __m128i (&m)[4]) {
    if constexpr (G >= 4) {
        const __m128i w7 = _mm_alignr_epi8(m[(G + 3) % 4], m[(G + 2) % 4], 4);  // W[t-7..t-4]
        m[G % 4] =
            _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m[G % 4], m[(G + 1) % 4]), w7), m[(G + 3) % 4]);
    }
    const __m128i wk = _mm_add_epi32(m[G % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * G)));
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);  // two rounds: cdgh now holds A, B, E, F
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

template <int... G>
[[gnu::always_inline]] inline void all_quads(Regs &s, __m128i (&m)[4], std::integer_sequence<int, G...>) {
    (quad<G>(s, m), ...);
}

// One compression of the words in m0..m3 (W0..W15, four to a register) into s.
[[gnu::always_inline]] inline void compress(Regs &s, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    __m128i m[4] = {m0, m1, m2, m3};
    const Regs start = s;
    all_quads(s, m, std::make_integer_sequence<int, 16>{});
    s.abef = _mm_add_epi32(s.abef, start.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, start.cdgh);
}

inline Regs load_state(const uint32_t *h) { return to_regs(load(h), load(h + 4)); }

// The update's run of blocks, with the chaining value held in registers.
[[gnu::flatten]] inline void sha_compress(uint32_t (&h)[8], const uint8_t *block, size_t n) {
    Regs s = load_state(h);
    for (; n > 0; n--, block += 64)
        compress(s, load_be(block), load_be(block + 16), load_be(block + 32), load_be(block + 48));
    __m128i abcd, efgh;
    from_regs(s, abcd, efgh);
    store(h, abcd);
    store(h + 4, efgh);
}

// The finalisation: the last block built in registers from buf (the fill
// bytes kept, 0x80 behind them, zeros), with the length in its last two words,
// or in a second block where it finds no room.
[[gnu::flatten]] inline void compress_last(uint32_t (&h)[8], const uint8_t *buf, uint32_t fill, uint64_t bits) {
    const __m128i at = _mm_set1_epi8(char(fill)),
                  lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
        const __m128i idx = _mm_add_epi8(lanes, _mm_set1_epi8(char(16 * i)));
        const __m128i keep = _mm_and_si128(_mm_cmpgt_epi8(at, idx), load(buf + 16 * i));
        const __m128i mark = _mm_and_si128(_mm_cmpeq_epi8(at, idx), _mm_set1_epi8(char(0x80)));
        m[i] = _mm_shuffle_epi8(_mm_or_si128(keep, mark), _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203));
    }
    const __m128i len = _mm_set_epi32(int(uint32_t(bits)), int(uint32_t(bits >> 32)), 0, 0);
    Regs s = load_state(h);
    if (fill < 56) {
        compress(s, m[0], m[1], m[2], _mm_blend_epi16(m[3], len, 0xF0));
    } else {
        compress(s, m[0], m[1], m[2], m[3]);
        const __m128i zero = _mm_setzero_si128();
        compress(s, zero, zero, zero, len);
    }
    __m128i abcd, efgh;
    from_regs(s, abcd, efgh);
    store(h, abcd);
    store(h + 4, efgh);
}

// The assist's rounds: both chaining values, U and the running XOR stay in
// registers; each message block is U, the 0x80 word, zeros and the length.
[[gnu::flatten]] inline void pbkdf2_rounds(const uint32_t (&ih)[8], const uint32_t (&oh)[8], uint64_t ibits,
                                           uint64_t obits, uint32_t (&u)[8], uint32_t (&t)[8], uint64_t n) {
    const Regs inner = load_state(ih), outer = load_state(oh);
    const __m128i pad = _mm_set_epi32(0, 0, 0, int(0x80000000));
    const __m128i ilen = _mm_set_epi32(int(uint32_t(ibits)), int(uint32_t(ibits >> 32)), 0, 0);
    const __m128i olen = _mm_set_epi32(int(uint32_t(obits)), int(uint32_t(obits >> 32)), 0, 0);
    __m128i u0 = load(u), u1 = load(u + 4), t0 = load(t), t1 = load(t + 4);
    for (; n > 0; n--) {
        Regs s = inner;
        compress(s, u0, u1, pad, ilen);
        from_regs(s, u0, u1);
        s = outer;
        compress(s, u0, u1, pad, olen);
        from_regs(s, u0, u1);
        t0 = _mm_xor_si128(t0, u0);
        t1 = _mm_xor_si128(t1, u1);
    }
    store(u, u0);
    store(u + 4, u1);
    store(t, t0);
    store(t + 4, t1);
}

}  // namespace shani

FC_TARGET_END

// The paths, chosen once when the library is loaded. The SHA extensions come
// with SSSE3 and SSE4.1 on every processor that has them, but each is a CPUID
// bit of its own, so all three are tested.
using blocks_fn = void(uint32_t (&)[8], const uint8_t *, size_t);
using last_fn = void(uint32_t (&)[8], const uint8_t *, uint32_t, uint64_t);
using rounds_fn = void(const uint32_t (&)[8], const uint32_t (&)[8], uint64_t, uint64_t, uint32_t (&)[8],
                       uint32_t (&)[8], uint64_t);
FC_IFUNC(sha2_compress_blocks, blocks_fn, f.sha &&f.ssse3 &&f.sse41 ? shani::sha_compress : sha_compress);
FC_IFUNC(sha2_compress_last, last_fn, f.sha &&f.ssse3 &&f.sse41 ? shani::compress_last : compress_last_scalar);
FC_IFUNC(sha2_pbkdf2_rounds, rounds_fn, f.sha &&f.ssse3 &&f.sse41 ? shani::pbkdf2_rounds : pbkdf2_rounds_scalar);

// How the Merkle-Damgard collector reaches a SHA-2 object.
template <Member M, StateType S>
struct Traits {
    using State = S;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 8;
    static constexpr size_t kDigestSize = M::kDigestSize;
    static constexpr bool kBigEndian = true;
    static constexpr bool kCountsBuffered = false;  // counts compressed blocks, up to 2^64 bits

    // The loaded path's update, finalisation and assist rounds (for a 32-byte
    // U); compress_words, which the collector needs besides, is the scalar one.
    static void compress_blocks(uint32_t (&h)[8], const uint8_t *p, size_t n) { sha2_compress_blocks(h, p, n); }
    static void compress_last(uint32_t (&h)[8], const uint8_t *buf, uint32_t fill, uint64_t bits) {
        sha2_compress_last(h, buf, fill, bits);
    }
    static void compress_words(uint32_t (&h)[8], uint32_t (&W)[16]) { fc::sha2::compress_words(h, W); }
    static void pbkdf2_rounds(const uint32_t (&ih)[8], const uint32_t (&oh)[8], uint64_t ibits, uint64_t obits,
                              uint32_t (&u)[8], uint32_t (&t)[8], uint64_t n) requires(M::kDigestSize == 32) {
        sha2_pbkdf2_rounds(ih, oh, ibits, obits, u, t, n);
    }
    static uint32_t &fill(S *hs) { return hs->curlen; }
    static const uint32_t &fill(const S *hs) { return hs->curlen; }
    static uint64_t bits(const S *hs) { return uint64_t(hs->totbits[1]) << 32 | hs->totbits[0]; }
    static void set_bits(S *hs, uint64_t v) {
        hs->totbits[0] = uint32_t(v);
        hs->totbits[1] = uint32_t(v >> 32);
    }
    static uint64_t digest_size(const S *hs) { return hs->digest_size; }
    static void start(S *hs) {
        for (size_t i = 0; i < 8; i++) hs->h[i] = M::kIv[i];
        hs->digest_size = M::kDigestSize;
    }
    static void check_fill(const S *hs) { FC_MD_ASSERT(hs->curlen < 64, M::kUpdateName); }
    // As in MD5's finalisation: a corrupted fill level stops here, not past the block.
    static void check_final(const S *hs) { FC_MD_ASSERT(hs->curlen < 64, "sha_finalize"); }
};

// The digest takes a length, which must be the object's (and the member's).
template <Member M, StateType S>
int digest(const S *hs, uint8_t *out, uint64_t digest_size) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (digest_size != hs->digest_size || digest_size != M::kDigestSize) return STATUS_BAD_DIGEST_LENGTH;
    return md::digest<Traits<M, S>>(hs, out);
}

}  // namespace fc::sha2
