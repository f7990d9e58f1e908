// Poly1305 (RFC 8439 section 2.5). The object keeps r and the accumulator in
// radix 2^32 (four and five 32-bit limbs); runs of whole blocks taken straight
// from the input are absorbed in radix 2^64, and long runs in vector registers
// (radix 2^26 in four AVX2 lanes, or radix 2^44 in eight AVX-512 IFMA lanes,
// whichever the loader picked), each returning the accumulator to the object's
// limbs. The accumulator stays partially reduced between blocks; the tag step
// reduces it fully with masks, never a branch, so timing depends only on the
// (public) lengths.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/poly1305_mac.h"
#include "internal/bytes.hpp"
#include "internal/ct.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

struct poly1305State {
    uint32_t r[4];       // clamped r
    uint32_t rr[4];      // (r[i] >> 2) * 5: products that reach 2^128 fold back through these
    uint32_t s[5];       // s, with a zero fifth limb so it adds like a block
    uint32_t h[5];       // the accumulator, congruent modulo 2^130 - 5, h[4] small
    uint8_t buffer[16];  // the current incomplete block
    uint32_t buffer_len;
};
static_assert(std::is_standard_layout_v<poly1305State>);

namespace {

// m = block | 0x01 | zeros, as five little-endian words. A short block (the
// tag step's last one) is read byte by byte: its bytes arrived in the buffer
// through stores of any width, and a wider load over them would wait for those
// to retire.
inline void poly1305_load_m(uint32_t m[5], const uint8_t *block, size_t len) {
    FC_ASSERT(len<=16);
    if (len == 16) {
        for (int i = 0; i < 4; i++) m[i] = fc::load_le32(block + 4 * i);
        m[4] = 1;
        return;
    }
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < len; i++) w[i / 8] |= uint64_t(block[i]) << (8 * (i % 8));
    w[len / 8] |= uint64_t(1) << (8 * (len % 8));
    for (int i = 0; i < 4; i++) m[i] = uint32_t(w[i / 2] >> (32 * (i % 2)));
    m[4] = 0;
}

inline void poly1305_accumulate(uint32_t h[5], const uint32_t m[5]) {
    uint64_t tmp = 0;
    for (int i = 0; i < 5; i++) {
        tmp = (tmp >> 32) + uint64_t(h[i]) + m[i];
        h[i] = uint32_t(tmp);
    }
    FC_ASSERT((tmp >> 32) == 0);
}

// h = (h + m) * r modulo 2^130 - 5, partially reduced.
inline void poly1305_process(uint32_t h[5], const uint32_t r[4], const uint32_t rr[4], const uint8_t *block,
                             size_t len) {
    uint32_t m[5];
    poly1305_load_m(m, block, len);
    poly1305_accumulate(h, m);

    const uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4];
    const uint64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const uint64_t rr0 = rr[0], rr1 = rr[1], rr2 = rr[2], rr3 = rr[3];
    const uint64_t d0 = h0 * r0 + h1 * rr3 + h2 * rr2 + h3 * rr1 + h4 * rr0;
    const uint64_t d1 = h0 * r1 + h1 * r0 + h2 * rr3 + h3 * rr2 + h4 * rr1;
    const uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * rr3 + h4 * rr2;
    const uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * rr3;
    const uint64_t t = h4 * (r0 & 3) + (d3 >> 32);

    uint64_t c = d0 + 5 * (t >> 2);
    h[0] = uint32_t(c);
    c = (c >> 32) + d1;
    h[1] = uint32_t(c);
    c = (c >> 32) + d2;
    h[2] = uint32_t(c);
    c = (c >> 32) + (d3 & 0xffffffff);
    h[3] = uint32_t(c);
    h[4] = uint32_t((t & 3) + (c >> 32));
}

// Whole 16-byte blocks in radix 2^64, for speed: four 64x64->128-bit products
// per block instead of twenty 32x32 ones. h enters and leaves in the 32-bit
// limbs of the object with the same bound (h[4] at most 4), so the tag step
// and the partial blocks need not know which path absorbed a block. r1 has its
// two low bits clear, so 2^128 * r1 folds back as h1 * (r1 + r1 / 4). With
// h2 <= 6 after adding a block, h2 * s1 < 2^63 and d2 < 2^63; d0, d1 < 2^126.
// h is read and written as two 64-bit words and the top limb, as the tag step
// reads it.
void poly1305_blocks64(uint32_t h[5], const uint32_t r[4], const uint8_t *in, size_t blocks) {
    using u128 = unsigned __int128;
    const uint64_t r0 = uint64_t(r[1]) << 32 | r[0];
    const uint64_t r1 = uint64_t(r[3]) << 32 | r[2];
    const uint64_t s1 = r1 + (r1 >> 2);
    uint64_t lo, hi;
    memcpy(&lo, h, 8);
    memcpy(&hi, h + 2, 8);
    u128 v = u128(hi) << 64 | lo;
    uint64_t h2 = h[4];
    if (blocks == 0) return;
    u128 m = u128(fc::load_le64(in + 8)) << 64 | fc::load_le64(in);
    v += m;
    h2 += 1 + (v < m);
    for (;;) {
        const uint64_t h0 = uint64_t(v), h1 = uint64_t(v >> 64);
        const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
        const u128 d1 = u128(h0) * r1 + u128(h1) * r0 + h2 * s1 + uint64_t(d0 >> 64);
        const uint64_t d2 = h2 * r0 + uint64_t(d1 >> 64);
        // Everything from 2^130 up folds back times 5. The next block is added
        // before that fold, which comes last in the chain.
        const uint64_t c = (d2 >> 2) + (d2 & ~uint64_t(3));
        const u128 d = u128(uint64_t(d1)) << 64 | uint64_t(d0);
        if (--blocks == 0) {
            v = d + c;
            h2 = (d2 & 3) + (v < c);
            break;
        }
        in += 16;
        m = u128(fc::load_le64(in + 8)) << 64 | fc::load_le64(in);
        const u128 w = d + m;
        v = w + c;
        h2 = (d2 & 3) + 1 + (w < m) + (v < c);
    }
    lo = uint64_t(v);
    hi = uint64_t(v >> 64);
    memcpy(h, &lo, 8);
    memcpy(h + 2, &hi, 8);
    h[4] = uint32_t(h2);
}

// ---- Long runs of whole blocks in vector registers ------------------------------
//
// Absorbing blocks m_1..m_n gives (h + m_1) r^n + m_2 r^(n-1) + ... + m_n r. With
// L lanes, lane j takes blocks j, j+L, j+2L, ... by Horner's rule in r^L, and its
// last step multiplies by r^(L-j) instead, so that the lanes' sum is the result.
// The object keeps only r, so the powers are computed per call: a run of whole
// blocks takes a path from the path's kMinBlocks on (the update asks from
// kWideMinBlocks, the smallest of them) and poly1305_blocks64 below. h enters
// and leaves in the object's radix 2^32 with h[4] at most 4, as after any block.
constexpr size_t kWideMinBlocks = 13;

// h (radix 2^32, h[4] <= 4, so below 5 * 2^128) or r as two 64-bit words and
// a top; and back, from limbs x[i] of weight 2^(Shift * i) (each below 2^64,
// Shift * i below 128) whose value is below 2^130 + 2^128, so h[4] <= 4.
struct Wide {
    uint64_t lo, hi, top;
};
inline Wide poly1305_wide(const uint32_t h[5]) {
    return {uint64_t(h[1]) << 32 | h[0], uint64_t(h[3]) << 32 | h[2], h[4]};
}
inline Wide poly1305_wide_r(const uint32_t r[4]) {
    return {uint64_t(r[1]) << 32 | r[0], uint64_t(r[3]) << 32 | r[2], 0};
}
template <int Shift, int N>
inline void poly1305_store_limbs(uint32_t h[5], const uint64_t x[N]) {
    using u128 = unsigned __int128;
    u128 lo = x[0];
    uint64_t top = 0;
    for (int i = 1; i < N; i++) {
        const int at = Shift * i;
        const u128 t = u128(x[i]) << at;
        lo += t;
        // Bits shifted past 2^128 (only when at > 64), and the carry of the sum.
        top += (at > 64 ? x[i] >> (128 - at) : 0) + (lo < t);
    }
    for (int i = 0; i < 4; i++) h[i] = uint32_t(lo >> (32 * i));
    h[4] = uint32_t(top);
}

// Horner's rule over groups of L blocks (two interleaved chains where the path
// has the registers for them, kTwoChains), given a path's steps: setup(r) (the
// powers: r^L in every lane as `step`, lane j's last power as `last`),
// power(key, k) (r^k in every lane, 0 < k < L, taken from `last`), square(m),
// load(in, keep) (a group's first `keep` blocks with their 2^128 bits, zero in
// the other lanes), inject(m, h) (h added to the lane of block 0), add,
// mul(a, m) (partially reduced, see the path's bounds; with mul<true> arranged
// for throughput rather than latency) and finish(h, acc) (the lanes' sum, back
// in the object's limbs).
//
// A run of k (mod L) blocks starts with a short group of those k blocks, stepped
// by r^k instead of r^L: its block j then ends with the power r^(n - j) it
// needs, as does h, added to block 0.
template <class Path>
inline void poly1305_horner(uint32_t h[5], const uint32_t r[4], const uint8_t *in, size_t blocks) {
    constexpr size_t kLanes = Path::kLanes, kGroup = kLanes * 16;
    static_assert(Path::kMinBlocks >= kWideMinBlocks && kWideMinBlocks >= kLanes);
    if (blocks < Path::kMinBlocks) return poly1305_blocks64(h, r, in, blocks);
    const size_t head = blocks % kLanes, groups = blocks / kLanes;
    const auto key = Path::setup(r);
    auto acc = Path::inject(Path::load(in, head != 0 ? head : kLanes), h);
    if (head != 0) {
        in += head * 16;
        acc = Path::add(Path::mul(acc, Path::power(key, head)), Path::load(in, kLanes));
    }
    in += kGroup;
    size_t g = 1;
    if (Path::kTwoChains && groups >= 4) {
        // Two independent chains over alternate groups, in r^(2L), so that one
        // multiplies while the other carries; a r^L + b is then what a single
        // chain would hold after the same groups.
        const auto step2 = Path::square(key.step);
        auto b = Path::load(in, kLanes);
        in += kGroup;
        for (g = 2; g + 1 < groups; g += 2, in += 2 * kGroup) {
            acc = Path::add(Path::template mul<true>(acc, step2), Path::load(in, kLanes));
            b = Path::add(Path::template mul<true>(b, step2), Path::load(in + kGroup, kLanes));
        }
        acc = Path::add(Path::mul(acc, key.step), b);
    }
    for (; g < groups; g++, in += kGroup) acc = Path::add(Path::mul(acc, key.step), Path::load(in, kLanes));
    Path::finish(h, Path::mul(acc, key.last));
}

FC_TARGET_BEGIN("avx2")

// Four lanes in radix 2^26: x0 + x1 2^26 + x2 2^52 + x3 2^78 + x4 2^104, one
// limb per 64-bit lane, multiplied 32 x 32 -> 64 bits (vpmuludq reads the low 32
// bits of each lane). Lane k holds blocks 4g + {0, 2, 1, 3}[k] (the unpack order).
//
// Bounds. mul() leaves x0, x2, x3 < 2^26, x1 < 2^26 + 2^9, x4 < 2^26 + 2^7, and
// so do the multipliers (r < 2^124 and 1 are below that too). A block adds
// m0..m3 < 2^26 and m4 < 2^25 (its 2^128 is 2^24 in limb 4); h from the object
// has x4 < 5 * 2^24. So every multiplicand limb is below 2^27.01 and every
// s = 5 b below 2^28.33: a product is below 2^55.34, a column of five below
// 2^57.66. No lane overflows and every vpmuludq operand is below 2^32.
// Carrying those columns:
//   d3 -> d4, d0 -> d1, d1 -> d2: carries below 2^31.7;
//   d4 -> d0: 5c < 2^34, d0 < 2^34;  d2 -> d3: d3 < 2^31.7;
//   d0 -> d1: c < 2^8, x1 < 2^26 + 2^9;  d3 -> d4: c < 2^6, x4 < 2^26 + 2^7.
// The four lanes' sum is below 2^28.01 per limb; finish() carries it to 26-bit
// limbs and folds the part from 2^130 up back into limb 0 (5c < 2^4.4): a
// value below 2^130 + 2^26.
struct Avx2 {
    // Below 40 blocks the scalar loop is faster. With 16 registers a second
    // chain spills more than it gains.
    static constexpr size_t kLanes = 4, kMinBlocks = 40;
    static constexpr bool kTwoChains = false;
    struct V {
        __m256i x[5];
    };
    struct Mult {  // a multiplier b and s = 5 b
        V b, s;
    };
    struct Key {
        Mult step, last;
    };

    static __m256i m26() { return _mm256_set1_epi64x(0x3ffffff); }
    static Mult mult(const V &b) {
        Mult m{b, b};
        for (int i = 0; i < 5; i++) m.s.x[i] = _mm256_add_epi64(b.x[i], _mm256_slli_epi64(b.x[i], 2));
        return m;
    }
    static void split(uint64_t x[5], Wide w) {
        x[0] = w.lo & 0x3ffffff;
        x[1] = (w.lo >> 26) & 0x3ffffff;
        x[2] = (w.lo >> 52 | w.hi << 12) & 0x3ffffff;
        x[3] = (w.hi >> 14) & 0x3ffffff;
        x[4] = w.hi >> 40 | w.top << 24;
    }
    static V bcast(Wide w) {
        uint64_t x[5];
        split(x, w);
        V v;
        for (int i = 0; i < 5; i++) v.x[i] = _mm256_set1_epi64x(int64_t(x[i]));
        return v;
    }

    // Lane k's block in its group, and block b's lane.
    static __m256i block_of_lane() { return _mm256_set_epi64x(3, 1, 2, 0); }
    static constexpr int lane_of_block(size_t b) { return int(2 * (b % 2) + b / 2); }
    static V load(const uint8_t *in, size_t keep) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
        const __m256i kept = _mm256_cmpgt_epi64(_mm256_set1_epi64x(int64_t(keep)), block_of_lane());
        const __m256i lo = _mm256_and_si256(_mm256_unpacklo_epi64(a, b), kept);
        const __m256i hi = _mm256_and_si256(_mm256_unpackhi_epi64(a, b), kept);
        V m;
        m.x[0] = _mm256_and_si256(lo, m26());
        m.x[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), m26());
        m.x[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), m26());
        m.x[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), m26());
        m.x[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_and_si256(_mm256_set1_epi64x(1 << 24), kept));
        return m;
    }
    static V add(const V &a, const V &b) {
        V v;
        for (int i = 0; i < 5; i++) v.x[i] = _mm256_add_epi64(a.x[i], b.x[i]);
        return v;
    }
    static V inject(const V &m, const uint32_t h[5]) {
        uint64_t x[5];
        split(x, poly1305_wide(h));
        V v;
        for (int i = 0; i < 5; i++) v.x[i] = _mm256_add_epi64(m.x[i], _mm256_set_epi64x(0, 0, 0, int64_t(x[i])));
        return v;
    }

    static __m256i mm(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
    static __m256i ad(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }
    static void carry(__m256i &from, __m256i &to) {
        to = _mm256_add_epi64(to, _mm256_srli_epi64(from, 26));
        from = _mm256_and_si256(from, m26());
    }

    // a * b modulo 2^130 - 5, lane by lane; 2^130 folds back as 5. The columns
    // are carried in two interleaved chains, each limb's excess moved up once
    // (limbs 0 and 3 twice): enough for the bounds above. (One arrangement
    // serves latency and throughput alike here.)
    template <bool Chained = false>
    static V mul(const V &a, const Mult &m) {
        const __m256i a0 = a.x[0], a1 = a.x[1], a2 = a.x[2], a3 = a.x[3], a4 = a.x[4];
        const V &b = m.b, &s = m.s;
        V d;
        d.x[0] = ad(ad(mm(a0, b.x[0]), mm(a1, s.x[4])), ad(ad(mm(a2, s.x[3]), mm(a3, s.x[2])), mm(a4, s.x[1])));
        d.x[1] = ad(ad(mm(a0, b.x[1]), mm(a1, b.x[0])), ad(ad(mm(a2, s.x[4]), mm(a3, s.x[3])), mm(a4, s.x[2])));
        d.x[2] = ad(ad(mm(a0, b.x[2]), mm(a1, b.x[1])), ad(ad(mm(a2, b.x[0]), mm(a3, s.x[4])), mm(a4, s.x[3])));
        d.x[3] = ad(ad(mm(a0, b.x[3]), mm(a1, b.x[2])), ad(ad(mm(a2, b.x[1]), mm(a3, b.x[0])), mm(a4, s.x[4])));
        d.x[4] = ad(ad(mm(a0, b.x[4]), mm(a1, b.x[3])), ad(ad(mm(a2, b.x[2]), mm(a3, b.x[1])), mm(a4, b.x[0])));
        carry(d.x[3], d.x[4]);
        carry(d.x[0], d.x[1]);
        const __m256i c = _mm256_srli_epi64(d.x[4], 26);
        d.x[4] = _mm256_and_si256(d.x[4], m26());
        d.x[0] = ad(d.x[0], ad(c, _mm256_slli_epi64(c, 2)));
        carry(d.x[1], d.x[2]);
        carry(d.x[2], d.x[3]);
        carry(d.x[0], d.x[1]);
        carry(d.x[3], d.x[4]);
        return d;
    }
    static Mult square(const Mult &m) { return mult(mul(m.b, m)); }

    static Key setup(const uint32_t r[4]) {
        const V r1 = bcast(poly1305_wide_r(r));
        const V r2 = mul(r1, mult(r1));
        // [r^2, r^2, r, r] times [r^2, 1, r^2, 1]: the last step's powers
        // [r^4, r^2, r^3, r] for the lanes' blocks {0, 2, 1, 3}.
        const V one = bcast(Wide{1, 0, 0});
        V u, w;
        for (int i = 0; i < 5; i++) {
            u.x[i] = _mm256_blend_epi32(r1.x[i], r2.x[i], 0x0f);
            w.x[i] = _mm256_blend_epi32(one.x[i], r2.x[i], 0x33);
        }
        const V last = mul(u, mult(w));
        V step;
        for (int i = 0; i < 5; i++) step.x[i] = _mm256_permute4x64_epi64(last.x[i], 0);
        return {mult(step), mult(last)};
    }
    static Mult power(const Key &key, size_t k) {
        // Lane of block 4 - k holds r^k; its two 32-bit halves to every lane.
        const int lane = lane_of_block(kLanes - k);
        const __m256i at = _mm256_setr_epi32(2 * lane, 2 * lane + 1, 2 * lane, 2 * lane + 1, 2 * lane, 2 * lane + 1,
                                             2 * lane, 2 * lane + 1);
        V v;
        for (int i = 0; i < 5; i++) v.x[i] = _mm256_permutevar8x32_epi32(key.last.b.x[i], at);
        return mult(v);
    }

    static uint64_t lanes_sum(__m256i v) {
        __m128i t = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
        return uint64_t(_mm_cvtsi128_si64(t));
    }
    static void finish(uint32_t h[5], const V &acc) {
        uint64_t x[5];
        for (int i = 0; i < 5; i++) x[i] = lanes_sum(acc.x[i]);
        for (int i = 0; i < 4; i++) {
            x[i + 1] += x[i] >> 26;
            x[i] &= 0x3ffffff;
        }
        x[0] += 5 * (x[4] >> 26);
        x[4] &= 0x3ffffff;
        poly1305_store_limbs<26, 5>(h, x);
    }
};

[[gnu::flatten]] void poly1305_blocks_avx2(uint32_t h[5], const uint32_t r[4], const uint8_t *in, size_t blocks) {
    poly1305_horner<Avx2>(h, r, in, blocks);
}

FC_TARGET_END

// GCC 12's AVX-512 headers fill the unused pass-through operand of shifts and
// broadcasts with a self-initialised variable, which -Wuninitialized reports
// once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
FC_TARGET_BEGIN("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")

// Eight lanes in radix 2^44: x0 + x1 2^44 + x2 2^88, one limb per 64-bit lane,
// multiplied with the 52-bit multiply-adds (vpmadd52luq/huq add the low and the
// high 52 bits of the 104-bit product of the operands' low 52 bits). 2^132
// folds back as 20, so s1 = 20 b1, s2 = 20 b2. Lane k holds blocks
// 8g + {0, 4, 1, 5, 2, 6, 3, 7}[k] (the unpack order).
//
// Bounds. mul() leaves x0 < 2^44, x1 < 2^44 + 2^7, x2 < 2^42, and so do the
// multipliers (r < 2^124 and 1 too), so s1 < 2^48.33, s2 < 2^46.33. A block adds
// m0, m1 < 2^44 and m2 < 2^41 (its 2^128 is 2^40 in limb 2); h from the object
// has x2 < 5 * 2^40; joining two chains adds a product to an accumulator. So
// multiplicand limbs are below 2^46, 2^46 and 2^44, and every multiply-add
// operand is below 2^52, as they need. Columns: d0 = a0 b0 + a1 s2 + a2 s1 <
// 2^93.5, d1 < 2^91.8, d2 < 2^90.6; in each the three low halves add up to less
// than 2^53.6 and the high halves to less than 2^41.5, 2^39.8, 2^38.6.
// Carrying: lo1 + (lo0 >> 44) + (hi0 << 8) < 2^53.7; lo2 + (lo1 >> 44) +
// (hi1 << 8) < 2^53.7; the part from 2^130 up, c = (lo2 >> 42) + (hi2 << 10)
// < 2^48.61, adds 5c < 2^50.93 to limb 0, whose carry into limb 1 is below 2^7.
// No lane overflows. The eight lanes' sum is below 2^47.01 per limb; finish()
// carries it to 44, 44 and 42 bits and folds the part from 2^130 up back into
// limb 0 (5c < 2^6): a value below 2^130 + 2^45.
struct Ifma {
    static constexpr size_t kLanes = 8, kMinBlocks = kWideMinBlocks;
    static constexpr bool kTwoChains = true;
    static constexpr uint64_t kMask44 = (uint64_t(1) << 44) - 1, kMask42 = (uint64_t(1) << 42) - 1;
    struct V {
        __m512i x0, x1, x2;
    };
    struct Mult {  // a multiplier b and s1 = 20 b1, s2 = 20 b2
        V b;
        __m512i s1, s2;
    };
    struct Key {
        Mult step, last;
    };

    static __m512i times20(__m512i v) { return _mm512_add_epi64(_mm512_slli_epi64(v, 4), _mm512_slli_epi64(v, 2)); }
    static Mult mult(const V &b) { return {b, times20(b.x1), times20(b.x2)}; }
    static void split(uint64_t x[3], Wide w) {
        x[0] = w.lo & kMask44;
        x[1] = (w.lo >> 44 | w.hi << 20) & kMask44;
        x[2] = w.hi >> 24 | w.top << 40;
    }
    static V bcast(Wide w) {
        uint64_t x[3];
        split(x, w);
        return {_mm512_set1_epi64(int64_t(x[0])), _mm512_set1_epi64(int64_t(x[1])), _mm512_set1_epi64(int64_t(x[2]))};
    }

    // Lane k's block in its group, and block b's lane.
    static __m512i block_of_lane() { return _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0); }
    static constexpr int lane_of_block(size_t b) { return int(2 * (b % 4) + b / 4); }
    static V load(const uint8_t *in, size_t keep) {
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
        const __mmask8 kept = _mm512_cmplt_epu64_mask(block_of_lane(), _mm512_set1_epi64(int64_t(keep)));
        const __m512i lo = _mm512_maskz_unpacklo_epi64(kept, a, b), hi = _mm512_maskz_unpackhi_epi64(kept, a, b);
        const __m512i mask = _mm512_set1_epi64(int64_t(kMask44));
        return {_mm512_and_si512(lo, mask),
                _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), mask),
                _mm512_or_si512(_mm512_srli_epi64(hi, 24), _mm512_maskz_set1_epi64(kept, int64_t(1) << 40))};
    }
    static V add(const V &a, const V &b) {
        return {_mm512_add_epi64(a.x0, b.x0), _mm512_add_epi64(a.x1, b.x1), _mm512_add_epi64(a.x2, b.x2)};
    }
    static V inject(const V &m, const uint32_t h[5]) {
        uint64_t x[3];
        split(x, poly1305_wide(h));
        return {_mm512_add_epi64(m.x0, _mm512_maskz_set1_epi64(1, int64_t(x[0]))),
                _mm512_add_epi64(m.x1, _mm512_maskz_set1_epi64(1, int64_t(x[1]))),
                _mm512_add_epi64(m.x2, _mm512_maskz_set1_epi64(1, int64_t(x[2])))};
    }

    static __m512i lo(__m512i acc, __m512i x, __m512i y) { return _mm512_madd52lo_epu64(acc, x, y); }
    static __m512i hi(__m512i acc, __m512i x, __m512i y) { return _mm512_madd52hi_epu64(acc, x, y); }

    static __m512i ad(__m512i x, __m512i y) { return _mm512_add_epi64(x, y); }

    // a * b modulo 2^130 - 5, lane by lane. In the columns a2 comes first, as it
    // is ready before a0 and a1 in the carry chain of the previous step. With
    // Chained, each column is one chain of multiply-adds (fewest instructions,
    // for the interleaved chains); otherwise the a1 term is added separately,
    // so that a step waits less for the previous one.
    template <bool Chained = false>
    static V mul(const V &a, const Mult &m) {
        const __m512i z = _mm512_setzero_si512();
        const V &b = m.b;
        __m512i lo0, hi0, lo1, hi1, lo2, hi2;
        if (Chained) {
            lo0 = lo(lo(lo(z, a.x2, m.s1), a.x0, b.x0), a.x1, m.s2);
            hi0 = hi(hi(hi(z, a.x2, m.s1), a.x0, b.x0), a.x1, m.s2);
            lo1 = lo(lo(lo(z, a.x2, m.s2), a.x0, b.x1), a.x1, b.x0);
            hi1 = hi(hi(hi(z, a.x2, m.s2), a.x0, b.x1), a.x1, b.x0);
            lo2 = lo(lo(lo(z, a.x2, b.x0), a.x0, b.x2), a.x1, b.x1);
            hi2 = hi(hi(hi(z, a.x2, b.x0), a.x0, b.x2), a.x1, b.x1);
        } else {
            lo0 = ad(lo(lo(z, a.x2, m.s1), a.x0, b.x0), lo(z, a.x1, m.s2));
            hi0 = ad(hi(hi(z, a.x2, m.s1), a.x0, b.x0), hi(z, a.x1, m.s2));
            lo1 = ad(lo(lo(z, a.x2, m.s2), a.x0, b.x1), lo(z, a.x1, b.x0));
            hi1 = ad(hi(hi(z, a.x2, m.s2), a.x0, b.x1), hi(z, a.x1, b.x0));
            lo2 = ad(lo(lo(z, a.x2, b.x0), a.x0, b.x2), lo(z, a.x1, b.x1));
            hi2 = ad(hi(hi(z, a.x2, b.x0), a.x0, b.x2), hi(z, a.x1, b.x1));
        }

        const __m512i m44 = _mm512_set1_epi64(int64_t(kMask44));
        lo1 = _mm512_add_epi64(lo1, _mm512_add_epi64(_mm512_srli_epi64(lo0, 44), _mm512_slli_epi64(hi0, 8)));
        lo2 = _mm512_add_epi64(lo2, _mm512_add_epi64(_mm512_srli_epi64(lo1, 44), _mm512_slli_epi64(hi1, 8)));
        const __m512i c = _mm512_add_epi64(_mm512_srli_epi64(lo2, 42), _mm512_slli_epi64(hi2, 10));
        const __m512i x0 = _mm512_add_epi64(_mm512_and_si512(lo0, m44), _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));
        return {_mm512_and_si512(x0, m44), _mm512_add_epi64(_mm512_and_si512(lo1, m44), _mm512_srli_epi64(x0, 44)),
                _mm512_and_si512(lo2, _mm512_set1_epi64(int64_t(kMask42)))};
    }
    static Mult square(const Mult &m) { return mult(mul(m.b, m)); }
    static V blend(__mmask8 k, const V &a, const V &b) {
        return {_mm512_mask_blend_epi64(k, a.x0, b.x0), _mm512_mask_blend_epi64(k, a.x1, b.x1),
                _mm512_mask_blend_epi64(k, a.x2, b.x2)};
    }
    static V lane0(const V &v) {
        return {_mm512_broadcastq_epi64(_mm512_castsi512_si128(v.x0)),
                _mm512_broadcastq_epi64(_mm512_castsi512_si128(v.x1)),
                _mm512_broadcastq_epi64(_mm512_castsi512_si128(v.x2))};
    }

    static Key setup(const uint32_t r[4]) {
        const V r1 = bcast(poly1305_wide_r(r));
        const V r2 = mul(r1, mult(r1));
        // [r^2, r^2, r, ...] times r^2 gives r^4 and r^3; then
        // [r^4, r^4, r^3, r^3, r^2, r^2, r, r] times [r^4, 1, r^4, 1, ...] gives
        // the last step's powers [r^8, r^4, r^7, r^3, r^6, r^2, r^5, r] for the
        // lanes' blocks {0, 4, 1, 5, 2, 6, 3, 7}.
        const V r43 = mul(blend(0x03, r1, r2), mult(r2));
        const V u = blend(0x0f, blend(0x30, r1, r2), r43);
        const V w = blend(0x55, bcast(Wide{1, 0, 0}), lane0(r43));
        const V last = mul(u, mult(w));
        return {mult(lane0(last)), mult(last)};
    }
    static Mult power(const Key &key, size_t k) {
        // Lane of block 8 - k holds r^k.
        const __m512i at = _mm512_set1_epi64(lane_of_block(kLanes - k));
        const V &l = key.last.b;
        return mult({_mm512_permutexvar_epi64(at, l.x0), _mm512_permutexvar_epi64(at, l.x1),
                     _mm512_permutexvar_epi64(at, l.x2)});
    }

    static void finish(uint32_t h[5], const V &acc) {
        uint64_t x[3] = {uint64_t(_mm512_reduce_add_epi64(acc.x0)), uint64_t(_mm512_reduce_add_epi64(acc.x1)),
                         uint64_t(_mm512_reduce_add_epi64(acc.x2))};
        x[1] += x[0] >> 44;
        x[0] &= kMask44;
        x[2] += x[1] >> 44;
        x[1] &= kMask44;
        x[0] += 5 * (x[2] >> 42);
        x[2] &= kMask42;
        poly1305_store_limbs<44, 3>(h, x);
    }
};

[[gnu::flatten]] void poly1305_blocks_ifma(uint32_t h[5], const uint32_t r[4], const uint8_t *in, size_t blocks) {
    poly1305_horner<Ifma>(h, r, in, blocks);
}

FC_TARGET_END
#pragma GCC diagnostic pop

using blocks_fn = void(uint32_t[5], const uint32_t[4], const uint8_t *, size_t);
FC_IFUNC(poly1305_blocks_long, blocks_fn,
         f.avx512ifma ? poly1305_blocks_ifma
         : f.avx2     ? poly1305_blocks_avx2
                      : poly1305_blocks64);

// Full reduction modulo 2^130 - 5, selecting by masks.
inline void poly1305_reduce(uint32_t h[5]) {
    FC_ASSERT(h[4]<8);
    using u128 = unsigned __int128;
    // Limbs 0 to 3 as one 128-bit value: the same steps, fewer carries.
    u128 v = u128(uint64_t(h[3]) << 32 | h[2]) << 64 | (uint64_t(h[1]) << 32 | h[0]);
    uint32_t top = h[4];
    for (int round = 0; round < 2; round++) {
        const u128 g = v + 5;
        const uint32_t t = top + uint32_t(g < v) - 4;
        // Top bit of t clear: h was at least 2^130 - 5, take g.
        const uint32_t take_g = fc::ct_is_zero_mask(t >> 31);
        const uint64_t take_g64 = uint64_t(int64_t(int32_t(take_g)));
        v = fc::ct_select(u128(take_g64) << 64 | take_g64, g, v);
        top = fc::ct_select(take_g, t, top);
    }
    for (int i = 0; i < 4; i++) h[i] = uint32_t(v >> (32 * i));
    h[4] = top;
}

}  // namespace

FC_API int poly1305_init(poly1305State **pstate, const uint8_t *r, size_t r_len, const uint8_t *s, size_t s_len) {
    if (r == nullptr || s == nullptr) return STATUS_NULL_ARGUMENT;
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    if (r_len != 16) return STATUS_BAD_KEY_LENGTH;
    if (s_len != 16) return STATUS_BAD_KEY_LENGTH;

    poly1305State *state = static_cast<poly1305State *>(calloc(1, sizeof(poly1305State)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    static constexpr uint32_t clamp[4] = {0x0fffffff, 0x0ffffffc, 0x0ffffffc, 0x0ffffffc};
    for (int i = 0; i < 4; i++) {
        state->r[i] = fc::load_le32(r + 4 * i) & clamp[i];
        state->rr[i] = (state->r[i] >> 2) * 5;
        state->s[i] = fc::load_le32(s + 4 * i);
    }
    state->s[4] = 0;
    return STATUS_OK;
}

FC_API int poly1305_update(poly1305State *state, const uint8_t *in, size_t len) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (in == nullptr) return STATUS_NULL_ARGUMENT;
    while (len > 0) {
        if (state->buffer_len == 0 && len >= 16) {
            // Whole blocks straight from the input: the same as passing them
            // through the buffer, without the copy.
            const size_t blocks = len / 16;
            if (blocks >= kWideMinBlocks)
                poly1305_blocks_long(state->h, state->r, in, blocks);
            else
                poly1305_blocks64(state->h, state->r, in, blocks);
            in += blocks * 16;
            len -= blocks * 16;
            continue;
        }
        const size_t room = 16 - state->buffer_len;
        const size_t n = len < room ? len : room;
        memcpy(state->buffer + state->buffer_len, in, n);
        state->buffer_len += uint32_t(n);
        in += n;
        len -= n;
        if (state->buffer_len == 16) {
            poly1305_process(state->h, state->r, state->rr, state->buffer, 16);
            state->buffer_len = 0;
        }
    }
    return STATUS_OK;
}

FC_API int poly1305_digest(const poly1305State *state, uint8_t *out, size_t out_len) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (out == nullptr) return STATUS_NULL_ARGUMENT;
    if (out_len != 16) return STATUS_BAD_DIGEST_LENGTH;

    // The tag step runs on a copy of the accumulator; the object is not changed.
    // Read as the block paths write it (two 64-bit words and the top limb): a
    // wider load would wait for those stores to retire instead of forwarding.
    const uint8_t *words = reinterpret_cast<const uint8_t *>(state->h);
    const uint64_t lo = fc::load_le64(words), hi = fc::load_le64(words + 8);
    uint32_t h[5] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32), state->h[4]};
    if (state->buffer_len != 0) poly1305_process(h, state->r, state->rr, state->buffer, state->buffer_len);
    poly1305_reduce(h);
    poly1305_accumulate(h, state->s);
    // The tag: h[0..3] as little-endian words, which is their order in memory.
    memcpy(out, h, 16);
    fc::wipe(h, sizeof h);
    return STATUS_OK;
}

FC_API int poly1305_destroy(poly1305State *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
