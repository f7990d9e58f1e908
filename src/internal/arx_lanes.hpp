// 32-bit lanes in vector registers for the ARX stream ciphers (ChaCha20 and
// Salsa20), in two shapes, each with the operators their round templates use
// (+, ^, fc::rotl_by<N>):
//
//  - word-sliced: one vector per state word, lane k holding block k, for many
//    blocks at once: V4 (SSE2), V8 (AVX2) and V16 (AVX-512), with 4, 8 or 16
//    lanes. Each has splat, counters (the per-block counter lanes with an
//    exact carry into the high word) and emit (transposes the blocks back to
//    bytes and XORs them into the output);
//  - rows: one block as four vectors of four words, for a single block: V4
//    (SSE2), V4s (byte shuffles for the rotations by 8 and 16, AVX2 path) and
//    V4v (AVX-512VL rotations), with load_row, store_row, turn (rotates the
//    lanes) and pick (one lane from each of four rows); and the same for a few
//    blocks at once, one block per 128 bits: Y8 (AVX2, 2 blocks) and Q16
//    (AVX-512, 4 blocks), with row, counted (the row holding the block
//    counter) and emit; a run takes one or two sets of them. For a short run
//    of blocks these cost fewer instructions than filling word-sliced lanes.
//
// The types and their members live in the target region of their
// instructions; the round templates that use them are inlined into the
// [[gnu::flatten]] entry of each path (see dispatch.hpp).
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

namespace fc {

// The SSE2 and AVX2 paths have 16 vector registers for 16 state words and
// their temporaries, so the compiler spills some key-derived values to the
// stack. Those paths call their body (noinline) and then this, whose own frame,
// starting where the body's did, overwrites it (the bodies' frames are a few
// hundred bytes: see the sub/and of %rsp in objdump -d).
[[gnu::noinline]] inline void burn_stack() {
    alignas(64) uint8_t pad[1024];
    wipe(pad, sizeof pad);
    __asm__ volatile("" : : "r"(pad) : "memory");
}

template <int N>
inline uint32_t rotl_by(uint32_t x) {
    return std::rotl(x, N);
}

// Block k of a group, given as 64 bytes of keystream in M chunks of the
// path's vectors (put_block below, one per vector width): XORed into out when
// the whole block is wanted; when only its first bytes are, its keystream goes
// to ks (the object's buffer, which keeps the rest) and those bytes are XORed
// from there; a block past len is dropped.
#define FC_PUT_BLOCK(C, M, load, store, vxor)                                                                        \
    inline void put_block(const C(&chunks)[M], size_t k, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) { \
        constexpr size_t S = 64 / M;                                                                                 \
        const size_t off = 64 * k;                                                                                   \
        if (off + 64 <= len) {                                                                                       \
            _Pragma("GCC unroll 4") for (int m = 0; m < M; m++)                                                      \
                store(out + off + S * m, vxor(load(in + off + S * m), chunks[m]));                                   \
        } else if (off < len) {                                                                                      \
            _Pragma("GCC unroll 4") for (int m = 0; m < M; m++) store(ks + S * m, chunks[m]);                        \
            xor_bytes(out + off, in + off, ks, len - off);                                                           \
        }                                                                                                            \
    }

// ---- SSE2 (baseline) ----------------------------------------------------------

inline __m128i load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
FC_PUT_BLOCK(__m128i, 4, load16, store16, _mm_xor_si128)

// Four rows of 4 x 32 bits (lane k of row g = word g of item k) transposed in
// place: afterwards row k holds the four words of item k.
inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// V4's members: lo = the low counter words of blocks c .. c + 3; with carry,
// hi = their high words (a lane whose low word wrapped carries one).
template <class T>
inline void counters4(uint64_t c, bool carry, T &lo, T &hi) {
    const __m128i base = _mm_set1_epi32(int(uint32_t(c)));
    lo.v = _mm_add_epi32(base, _mm_setr_epi32(0, 1, 2, 3));
    if (carry) {
        const __m128i sign = _mm_set1_epi32(INT32_MIN);
        const __m128i wrapped = _mm_cmpgt_epi32(_mm_xor_si128(base, sign), _mm_xor_si128(lo.v, sign));
        hi.v = _mm_sub_epi32(_mm_set1_epi32(int(uint32_t(c >> 32))), wrapped);
    }
}
template <class T>
inline void emit4(const T x[16], const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    __m128i y[4][4];  // y[k][g] = words 4g .. 4g + 3 of block k
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
        __m128i a = x[4 * g].v, b = x[4 * g + 1].v, c = x[4 * g + 2].v, d = x[4 * g + 3].v;
        transpose4(a, b, c, d);
        y[0][g] = a, y[1][g] = b, y[2][g] = c, y[3][g] = d;
    }
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; k++) put_block(y[k], k, in, out, len, ks);
}
struct V4 {
    __m128i v;
    static constexpr size_t lanes = 4;
    static V4 splat(uint32_t w) { return {_mm_set1_epi32(int(w))}; }
    static void counters(uint64_t c, bool carry, V4 &lo, V4 &hi) { counters4(c, carry, lo, hi); }
    static void emit(const V4 x[16], const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
        emit4(x, in, out, len, ks);
    }
};

inline V4 operator+(V4 a, V4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V4 operator^(V4 a, V4 b) { return {_mm_xor_si128(a.v, b.v)}; }
inline V4 &operator+=(V4 &a, V4 b) { return a = a + b; }
inline V4 &operator^=(V4 &a, V4 b) { return a = a ^ b; }

template <int N>
inline V4 rotl_by(V4 x) {
    if constexpr (N == 16)
        return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(x.v, 0xB1), 0xB1)};
    else
        return {_mm_or_si128(_mm_slli_epi32(x.v, N), _mm_srli_epi32(x.v, 32 - N))};
}

// Row helpers shared by every row type (SSE2 instructions, VEX-encoded when
// inlined into a wider path).
template <class R>
inline R load_row(const void *p) {
    return {load16(p)};
}
template <class R>
inline void store_row(void *p, R r) {
    store16(p, r.v);
}
// Four rows to 64 bytes, each its own store: left to itself the compiler may
// gather them through the stack into one wide store, which both stalls (a wide
// load after narrow stores) and leaves the block behind on the stack.
template <class R>
inline void store_rows(uint8_t *p, R r0, R r1, R r2, R r3) {
    store16(p, r0.v);
    __asm__ volatile("" ::: "memory");
    store16(p + 16, r1.v);
    __asm__ volatile("" ::: "memory");
    store16(p + 32, r2.v);
    __asm__ volatile("" ::: "memory");
    store16(p + 48, r3.v);
}
// Lane i of the result is lane (i + S) mod 4 of r.
template <int S, class R>
inline R turn(R r) {
    constexpr int imm = ((0 + S) & 3) | ((1 + S) & 3) << 2 | ((2 + S) & 3) << 4 | ((3 + S) & 3) << 6;
    return {_mm_shuffle_epi32(r.v, imm)};
}

// Lane i of the result is lane i of p_i: the SSE2 form with masks.
inline V4 pick(V4 p0, V4 p1, V4 p2, V4 p3) {
    const __m128i m0 = _mm_setr_epi32(-1, 0, 0, 0), m1 = _mm_setr_epi32(0, -1, 0, 0);
    const __m128i m2 = _mm_setr_epi32(0, 0, -1, 0), m3 = _mm_setr_epi32(0, 0, 0, -1);
    return {_mm_or_si128(_mm_or_si128(_mm_and_si128(p0.v, m0), _mm_and_si128(p1.v, m1)),
                         _mm_or_si128(_mm_and_si128(p2.v, m2), _mm_and_si128(p3.v, m3)))};
}

// ---- AVX2 ---------------------------------------------------------------------

FC_TARGET_BEGIN("avx2")

inline __m256i load32(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
inline void store32(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
inline __m256i xor32(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
FC_PUT_BLOCK(__m256i, 2, load32, store32, xor32)

// Rotations by 8 and 16 move whole bytes: one byte shuffle instead of two
// shifts and an OR.
inline __m256i rot16_mask8() {
    return _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,
                            14, 15, 12, 13);
}
inline __m256i rot8_mask8() {
    return _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10,
                            15, 12, 13, 14);
}

// The transpose within each 128-bit half, then the halves regrouped: block
// 4h + j is (y[0][j], y[1][j]) half h followed by (y[2][j], y[3][j]) half h.
template <class V>
inline void emit8(const V x[16], const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    __m256i y[4][4];  // y[g][j], half h = words 4g .. 4g + 3 of block 4h + j
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
        const __m256i a = x[4 * g].v, b = x[4 * g + 1].v, c = x[4 * g + 2].v, d = x[4 * g + 3].v;
        const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
        const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
        y[g][0] = _mm256_unpacklo_epi64(t0, t1);
        y[g][1] = _mm256_unpackhi_epi64(t0, t1);
        y[g][2] = _mm256_unpacklo_epi64(t2, t3);
        y[g][3] = _mm256_unpackhi_epi64(t2, t3);
    }
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; j++) {
        const __m256i lo[2] = {_mm256_permute2x128_si256(y[0][j], y[1][j], 0x20),
                               _mm256_permute2x128_si256(y[2][j], y[3][j], 0x20)};
        put_block(lo, j, in, out, len, ks);
    }
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; j++) {
        const __m256i hi[2] = {_mm256_permute2x128_si256(y[0][j], y[1][j], 0x31),
                               _mm256_permute2x128_si256(y[2][j], y[3][j], 0x31)};
        put_block(hi, 4 + j, in, out, len, ks);
    }
}

struct V8 {
    __m256i v;
    static constexpr size_t lanes = 8;
    static V8 splat(uint32_t w) { return {_mm256_set1_epi32(int(w))}; }
    static void counters(uint64_t c, bool carry, V8 &lo, V8 &hi) {
        const __m256i base = _mm256_set1_epi32(int(uint32_t(c)));
        lo.v = _mm256_add_epi32(base, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        if (carry) {
            const __m256i sign = _mm256_set1_epi32(INT32_MIN);
            const __m256i wrapped = _mm256_cmpgt_epi32(_mm256_xor_si256(base, sign), _mm256_xor_si256(lo.v, sign));
            hi.v = _mm256_sub_epi32(_mm256_set1_epi32(int(uint32_t(c >> 32))), wrapped);
        }
    }
    static void emit(const V8 x[16], const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
        emit8(x, in, out, len, ks);
    }
};

inline V8 operator+(V8 a, V8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline V8 operator^(V8 a, V8 b) { return {_mm256_xor_si256(a.v, b.v)}; }
inline V8 &operator+=(V8 &a, V8 b) { return a = a + b; }
inline V8 &operator^=(V8 &a, V8 b) { return a = a ^ b; }

template <int N>
inline V8 rotl_by(V8 x) {
    if constexpr (N == 16)
        return {_mm256_shuffle_epi8(x.v, rot16_mask8())};
    else if constexpr (N == 8)
        return {_mm256_shuffle_epi8(x.v, rot8_mask8())};
    else
        return {_mm256_or_si256(_mm256_slli_epi32(x.v, N), _mm256_srli_epi32(x.v, 32 - N))};
}

// One row with the AVX2 path's instructions: byte shuffles for the rotations
// by 8 and 16.
struct V4s {
    __m128i v;
};

inline V4s operator+(V4s a, V4s b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V4s operator^(V4s a, V4s b) { return {_mm_xor_si128(a.v, b.v)}; }
inline V4s &operator+=(V4s &a, V4s b) { return a = a + b; }
inline V4s &operator^=(V4s &a, V4s b) { return a = a ^ b; }

template <int N>
inline V4s rotl_by(V4s x) {
    if constexpr (N == 16)
        return {_mm_shuffle_epi8(x.v, _mm256_castsi256_si128(rot16_mask8()))};
    else if constexpr (N == 8)
        return {_mm_shuffle_epi8(x.v, _mm256_castsi256_si128(rot8_mask8()))};
    else
        return {_mm_or_si128(_mm_slli_epi32(x.v, N), _mm_srli_epi32(x.v, 32 - N))};
}

// The row of words w[0 .. 3] holding the block counter: c in its first word,
// with carry c's high half in its second. The row types' counted adds each
// block's number to it (as one 64-bit number with carry). The other words come
// straight from memory: they may be key words.
inline __m128i with_counter(const uint32_t *w, uint64_t c, bool carry) {
    const __m128i ctr = _mm_cvtsi64_si128(int64_t(c));
    return carry ? _mm_blend_epi32(load16(w), ctr, 0x3) : _mm_blend_epi32(load16(w), ctr, 0x1);
}

// Rows of two blocks: 128-bit half h of each register holds that row of
// block h, so a row type's rounds run on both blocks at once.
struct Y8 {
    __m256i v;
    static constexpr size_t blocks = 2;
    static Y8 row(const uint32_t *w) { return {_mm256_broadcastsi128_si256(load16(w))}; }
    static Y8 counted(const uint32_t *w, uint64_t c, bool carry) {
        const __m256i base = _mm256_broadcastsi128_si256(with_counter(w, c, carry));
        return {carry ? _mm256_add_epi64(base, _mm256_setr_epi64x(0, 0, 1, 0))
                      : _mm256_add_epi32(base, _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0))};
    }
    static void emit(Y8 a, Y8 b, Y8 c, Y8 d, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
        const __m256i b0[2] = {_mm256_permute2x128_si256(a.v, b.v, 0x20), _mm256_permute2x128_si256(c.v, d.v, 0x20)};
        const __m256i b1[2] = {_mm256_permute2x128_si256(a.v, b.v, 0x31), _mm256_permute2x128_si256(c.v, d.v, 0x31)};
        put_block(b0, 0, in, out, len, ks);
        put_block(b1, 1, in, out, len, ks);
    }
};

inline Y8 operator+(Y8 a, Y8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Y8 operator^(Y8 a, Y8 b) { return {_mm256_xor_si256(a.v, b.v)}; }
inline Y8 &operator+=(Y8 &a, Y8 b) { return a = a + b; }
inline Y8 &operator^=(Y8 &a, Y8 b) { return a = a ^ b; }
template <int N>
inline Y8 rotl_by(Y8 x) {
    return {rotl_by<N>(V8{x.v}).v};
}
template <int S>
inline Y8 turn(Y8 r) {
    constexpr int imm = ((0 + S) & 3) | ((1 + S) & 3) << 2 | ((2 + S) & 3) << 4 | ((3 + S) & 3) << 6;
    return {_mm256_shuffle_epi32(r.v, imm)};
}
inline Y8 pick(Y8 p0, Y8 p1, Y8 p2, Y8 p3) {
    return {_mm256_blend_epi32(_mm256_blend_epi32(p0.v, p1.v, 0x22), _mm256_blend_epi32(p2.v, p3.v, 0x88), 0xCC)};
}

// Lane i of the result is lane i of p_i.
template <class R>
inline R pick_blend(R p0, R p1, R p2, R p3) {
    return {_mm_blend_epi32(_mm_blend_epi32(p0.v, p1.v, 0x2), _mm_blend_epi32(p2.v, p3.v, 0x8), 0xC)};
}
inline V4s pick(V4s p0, V4s p1, V4s p2, V4s p3) { return pick_blend(p0, p1, p2, p3); }

FC_TARGET_END

// ---- AVX-512 ------------------------------------------------------------------

FC_TARGET_BEGIN("avx2,avx512f,avx512vl,avx512bw,avx512dq,bmi2")

inline __m512i load64(const void *p) { return _mm512_loadu_si512(p); }
inline void store64(void *p, __m512i v) { _mm512_storeu_si512(p, v); }
inline __m512i xor64(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
FC_PUT_BLOCK(__m512i, 1, load64, store64, xor64)

// GCC 12 warns (-Wmaybe-uninitialized) about the undefined pass-through operand
// of the unmasked forms; with a full mask the instruction is the same.
inline __m512i unpacklo32(__m512i a, __m512i b) { return _mm512_mask_unpacklo_epi32(a, 0xFFFF, a, b); }
inline __m512i unpackhi32(__m512i a, __m512i b) { return _mm512_mask_unpackhi_epi32(a, 0xFFFF, a, b); }
inline __m512i unpacklo64(__m512i a, __m512i b) { return _mm512_mask_unpacklo_epi64(a, 0xFF, a, b); }
inline __m512i unpackhi64(__m512i a, __m512i b) { return _mm512_mask_unpackhi_epi64(a, 0xFF, a, b); }
template <int imm>
inline __m512i lanes128(__m512i a, __m512i b) {
    return _mm512_mask_shuffle_i32x4(a, 0xFFFF, a, b, imm);
}
inline __m512i broadcast128(__m128i a) { return _mm512_mask_broadcast_i32x4(_mm512_castsi128_si512(a), 0xFFFF, a); }

struct V16 {
    __m512i v;
    static constexpr size_t lanes = 16;
    static V16 splat(uint32_t w) { return {_mm512_set1_epi32(int(w))}; }
    static void counters(uint64_t c, bool carry, V16 &lo, V16 &hi) {
        const __m512i base = _mm512_set1_epi32(int(uint32_t(c)));
        lo.v = _mm512_add_epi32(base, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        if (carry) {
            const __mmask16 wrapped = _mm512_cmplt_epu32_mask(lo.v, base);
            const __m512i h = _mm512_set1_epi32(int(uint32_t(c >> 32)));
            hi.v = _mm512_mask_add_epi32(h, wrapped, h, _mm512_set1_epi32(1));
        }
    }
    // Transposed in two steps: 4 x 4 words within each 128-bit lane, then the
    // 128-bit lanes of four registers, so that block 4L + j ends in one register.
    static void emit(const V16 x[16], const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
        __m512i y[4][4];  // y[j][g], lane L = words 4g .. 4g + 3 of block 4L + j
#pragma GCC unroll 4
        for (int g = 0; g < 4; g++) {
            const __m512i a = x[4 * g].v, b = x[4 * g + 1].v, c = x[4 * g + 2].v, d = x[4 * g + 3].v;
            const __m512i t0 = unpacklo32(a, b), t1 = unpacklo32(c, d);
            const __m512i t2 = unpackhi32(a, b), t3 = unpackhi32(c, d);
            y[0][g] = unpacklo64(t0, t1);
            y[1][g] = unpackhi64(t0, t1);
            y[2][g] = unpacklo64(t2, t3);
            y[3][g] = unpackhi64(t2, t3);
        }
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; j++) {
            const __m512i s0 = lanes128<0x44>(y[j][0], y[j][1]);  // g0 L0 L1, g1 L0 L1
            const __m512i s1 = lanes128<0x44>(y[j][2], y[j][3]);  // g2 L0 L1, g3 L0 L1
            const __m512i s2 = lanes128<0xEE>(y[j][0], y[j][1]);  // g0 L2 L3, g1 L2 L3
            const __m512i s3 = lanes128<0xEE>(y[j][2], y[j][3]);
            const __m512i b0[1] = {lanes128<0x88>(s0, s1)};  // L0 of g0..g3
            const __m512i b1[1] = {lanes128<0xDD>(s0, s1)};  // L1
            const __m512i b2[1] = {lanes128<0x88>(s2, s3)};  // L2
            const __m512i b3[1] = {lanes128<0xDD>(s2, s3)};  // L3
            put_block(b0, j, in, out, len, ks);
            put_block(b1, 4 + j, in, out, len, ks);
            put_block(b2, 8 + j, in, out, len, ks);
            put_block(b3, 12 + j, in, out, len, ks);
        }
    }
};

inline V16 operator+(V16 a, V16 b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline V16 operator^(V16 a, V16 b) { return {_mm512_xor_si512(a.v, b.v)}; }
inline V16 &operator+=(V16 &a, V16 b) { return a = a + b; }
inline V16 &operator^=(V16 &a, V16 b) { return a = a ^ b; }
template <int N>
inline V16 rotl_by(V16 x) {
    return {_mm512_mask_rol_epi32(x.v, 0xFFFF, x.v, N)};
}

// One row with the AVX-512VL rotation.
struct V4v {
    __m128i v;
};

inline V4v operator+(V4v a, V4v b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V4v operator^(V4v a, V4v b) { return {_mm_xor_si128(a.v, b.v)}; }
inline V4v &operator+=(V4v &a, V4v b) { return a = a + b; }
inline V4v &operator^=(V4v &a, V4v b) { return a = a ^ b; }
template <int N>
inline V4v rotl_by(V4v x) {
    return {_mm_rol_epi32(x.v, N)};
}
inline V4v pick(V4v p0, V4v p1, V4v p2, V4v p3) { return pick_blend(p0, p1, p2, p3); }

// Rows of four blocks: 128-bit lane L of each register holds that row of block L.
struct Q16 {
    __m512i v;
    static constexpr size_t blocks = 4;
    static Q16 row(const uint32_t *w) { return {broadcast128(load16(w))}; }
    static Q16 counted(const uint32_t *w, uint64_t c, bool carry) {
        const __m512i base = broadcast128(with_counter(w, c, carry));
        return {carry ? _mm512_add_epi64(base, _mm512_setr_epi64(0, 0, 1, 0, 2, 0, 3, 0))
                      : _mm512_add_epi32(base, _mm512_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0))};
    }
    // Block L is lane L of a, b, c and d: a 4 x 4 transpose of 128-bit lanes.
    static void emit(Q16 a, Q16 b, Q16 c, Q16 d, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
        const __m512i s0 = lanes128<0x44>(a.v, b.v), s1 = lanes128<0x44>(c.v, d.v);  // L0 L1 of a, b; of c, d
        const __m512i s2 = lanes128<0xEE>(a.v, b.v), s3 = lanes128<0xEE>(c.v, d.v);  // L2 L3
        const __m512i b0[1] = {lanes128<0x88>(s0, s1)}, b1[1] = {lanes128<0xDD>(s0, s1)};
        const __m512i b2[1] = {lanes128<0x88>(s2, s3)}, b3[1] = {lanes128<0xDD>(s2, s3)};
        put_block(b0, 0, in, out, len, ks);
        put_block(b1, 1, in, out, len, ks);
        put_block(b2, 2, in, out, len, ks);
        put_block(b3, 3, in, out, len, ks);
    }
};

inline Q16 operator+(Q16 a, Q16 b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Q16 operator^(Q16 a, Q16 b) { return {_mm512_xor_si512(a.v, b.v)}; }
inline Q16 &operator+=(Q16 &a, Q16 b) { return a = a + b; }
inline Q16 &operator^=(Q16 &a, Q16 b) { return a = a ^ b; }
template <int N>
inline Q16 rotl_by(Q16 x) {
    return {_mm512_mask_rol_epi32(x.v, 0xFFFF, x.v, N)};
}
template <int S>
inline Q16 turn(Q16 r) {
    constexpr int imm = ((0 + S) & 3) | ((1 + S) & 3) << 2 | ((2 + S) & 3) << 4 | ((3 + S) & 3) << 6;
    return {_mm512_mask_shuffle_epi32(r.v, 0xFFFF, r.v, _MM_PERM_ENUM(imm))};
}
inline Q16 pick(Q16 p0, Q16 p1, Q16 p2, Q16 p3) {
    return {_mm512_mask_blend_epi32(0xCCCC, _mm512_mask_blend_epi32(0x2222, p0.v, p1.v),
                                    _mm512_mask_blend_epi32(0x8888, p2.v, p3.v))};
}

FC_TARGET_END

}  // namespace fc
