// GHASH (NIST SP 800-38D 6.4) with carry-less multiply: several blocks
// multiplied by descending powers of H and summed unreduced, then one reduction
// (aggregated reduction). The baseline path runs four blocks per pass with
// PCLMULQDQ over the key's H^4..H^1; where the loader finds VPCLMULQDQ, wider
// paths run 16 blocks per pass on 256-bit or 512-bit registers, over powers up
// to H^16 computed in registers at the start of the call from the key's four
// (the expanded key keeps its four). No tables and no branch on key or data.
// The host loads this library only where the CPU reports carry-less multiply.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "flatcrypt/ghash_carryless.h"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

// K1..K4: H^1..H^4 in internal form, each carrying the extra factor x of K1.
struct ghashPowers {
    __m128i k[4];
};
static_assert(std::is_standard_layout_v<ghashPowers>);

namespace {

// Internal form: the 16-byte string reversed, so the register holds it as one
// big-endian 128-bit number.
inline __m128i reverse_bytes(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
inline __m128i load_internal(const uint8_t *p) {
    return reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline __m128i swap_halves(__m128i v) { return _mm_shuffle_epi32(v, 0x4E); }

// The 256-bit carry-less product of a and b, as (lo, hi) 128-bit halves.
struct Wide {
    __m128i lo, hi;
};
inline Wide multiply_wide(__m128i a, __m128i b) {
    const __m128i ll = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i hh = _mm_clmulepi64_si128(a, b, 0x11);
    const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    return {_mm_xor_si128(ll, _mm_slli_si128(mid, 8)), _mm_xor_si128(hh, _mm_srli_si128(mid, 8))};
}

// Two folds by the constant 0xC2 << 56 bring the product back to 128 bits.
// The first multiply reads only the low 64 bits of the low part, which the
// middle term (shifted up by 64) never touches: `lo_early` is the low part
// before the middle term is added, so that multiply need not wait for it.
inline __m128i reduce(__m128i lo_early, Wide p) {
    const __m128i poly = _mm_set_epi64x(0, int64_t(0xC200000000000000ull));
    const __m128i t1 = _mm_xor_si128(_mm_clmulepi64_si128(lo_early, poly, 0x00), swap_halves(p.lo));
    // swap(t1) ^ hi is formed while the second multiply runs.
    return _mm_xor_si128(_mm_clmulepi64_si128(t1, poly, 0x00), _mm_xor_si128(swap_halves(t1), p.hi));
}
inline __m128i reduce(Wide p) { return reduce(p.lo, p); }

// Unreduced sums of products: the middle terms of all products are summed
// before they are split over the two halves, which gives the same 256-bit sum.
struct Accumulator {
    __m128i lo, hi, mid;
    void add(__m128i a, __m128i b) {
        lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
        hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
        mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)));
    }
    Wide wide() const { return {_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8))}; }
    __m128i reduced() const { return reduce(lo, wide()); }
};

inline __m128i mul(__m128i a, __m128i b) { return reduce(multiply_wide(a, b)); }

// The baseline path: four blocks per pass over K4..K1, then one block at a time.
void ghash_sse(uint8_t *y_out, const uint8_t *p, size_t blocks, const uint8_t *y_in, const ghashPowers *key) {
    const __m128i k1 = _mm_load_si128(&key->k[0]);
    const __m128i k2 = _mm_load_si128(&key->k[1]);
    const __m128i k3 = _mm_load_si128(&key->k[2]);
    const __m128i k4 = _mm_load_si128(&key->k[3]);
    __m128i y = load_internal(y_in);
    for (; blocks >= 4; blocks -= 4, p += 64) {
        // The three products that do not depend on y run first and overlap the
        // previous pass; the one through y joins last, so y's chain stays short.
        Accumulator acc{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        acc.add(load_internal(p + 48), k1);
        acc.add(load_internal(p + 32), k2);
        acc.add(load_internal(p + 16), k3);
        acc.add(_mm_xor_si128(y, load_internal(p)), k4);
        y = acc.reduced();
    }
    for (; blocks > 0; blocks--, p += 16) y = mul(_mm_xor_si128(y, load_internal(p)), k1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y_out), reverse_bytes(y));
}

// The wide paths share this loop. A path gives its lanes (blocks per register),
// kVectors registers per pass (kPass blocks), and these steps over its State:
//   start(s, y_in, key, n)  loads y and the powers the first n registers of a
//                           pass need, counted from the end: register kVectors-1
//                           holds the lowest powers (.., H^2, H^1), the one before
//                           it the next ones, up to H^kPass in register 0;
//   pass(s, p)              kPass blocks, one reduction;
//   tail(s, p, m)           the last m < kPass blocks, one reduction;
//   finish(s, y_out)        stores y.
// The State lives in registers: powers of H are never stored to memory.
template <class Path>
inline void ghash_wide(uint8_t *y_out, const uint8_t *p, size_t blocks, const uint8_t *y_in, const ghashPowers *key) {
    typename Path::State s;
    const size_t first = blocks < Path::kPass ? blocks : Path::kPass;
    Path::start(s, y_in, key, (first + Path::kLanes - 1) / Path::kLanes);
    for (; blocks >= Path::kPass; blocks -= Path::kPass, p += 16 * Path::kPass) Path::pass(s, p);
    if (blocks != 0) Path::tail(s, p, blocks);
    Path::finish(s, y_out);
}

// The tail of m < kPass blocks is laid out from its end: register j (from 0)
// holds the blocks that meet the powers of pass register kVectors-1-j, so that
// the last block meets H^1; the leading rem = m % kLanes blocks go to the top
// lanes of one more register, below them zeros that meet unused powers. y joins
// the first block. Only m, a length, decides which registers take part.

// Sixteen registers hold a pass's eight powers and the accumulators only if the
// products are summed one register after the other; GCC would otherwise
// re-associate a pass's XORs into a tree that keeps every product live and
// spills them (and with them the powers of H) to the stack. Not with clang,
// whose MemorySanitizer checks the operands of inline assembly strictly.
#if defined(__clang__)
#define FC_IN_ORDER(v) (void)0
#else
#define FC_IN_ORDER(v) __asm__("" : "+x"(v))
#endif

FC_TARGET_BEGIN("avx2,vpclmulqdq")

// 256-bit registers: two blocks each, eight registers (16 blocks) per pass.
struct Ymm {
    static constexpr size_t kLanes = 2, kVectors = 8, kPass = 16;
    using V = __m256i;
    struct State {
        V pw[kVectors];
        __m128i y;
    };
    struct Acc {
        V lo, mi, hi;
    };

    static V load(const uint8_t *p) {
        const V rev = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const V *>(p)), rev);
    }
    static V x(V a, V b) { return _mm256_xor_si256(a, b); }
    static void add(Acc &a, V d, V k) {
        a.lo = x(a.lo, _mm256_clmulepi64_epi128(d, k, 0x00));
        a.hi = x(a.hi, _mm256_clmulepi64_epi128(d, k, 0x11));
        a.mi = x(a.mi, x(_mm256_clmulepi64_epi128(d, k, 0x01), _mm256_clmulepi64_epi128(d, k, 0x10)));
        FC_IN_ORDER(a.lo);
        FC_IN_ORDER(a.mi);
        FC_IN_ORDER(a.hi);
    }
    static Acc product(V d, V k) {
        Acc a{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        add(a, d, k);
        return a;
    }
    // Each lane reduced on its own: the low part folds into the middle, the
    // middle into the high part, each by one multiply by 0xC2 << 56.
    static V reduce(const Acc &a) {
        const V poly = _mm256_broadcastsi128_si256(_mm_set_epi64x(0, int64_t(0xC200000000000000ull)));
        const V mi = x(x(a.mi, _mm256_shuffle_epi32(a.lo, 0x4E)), _mm256_clmulepi64_epi128(a.lo, poly, 0x00));
        return x(x(a.hi, _mm256_shuffle_epi32(mi, 0x4E)), _mm256_clmulepi64_epi128(mi, poly, 0x00));
    }
    static __m128i sum_lanes(V v) { return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
    static V with_y(V v, __m128i y) { return x(v, _mm256_zextsi128_si256(y)); }

    static void start(State &s, const uint8_t *y_in, const ghashPowers *key, size_t n) {
        s.y = load_internal(y_in);
        const V k12 = _mm256_loadu_si256(reinterpret_cast<const V *>(&key->k[0]));  // K1, K2
        const V k34 = _mm256_loadu_si256(reinterpret_cast<const V *>(&key->k[2]));  // K3, K4
        const V k4 = _mm256_permute4x64_epi64(k34, 0xEE);
        const V zero = _mm256_setzero_si256();
        s.pw[7] = _mm256_permute4x64_epi64(k12, 0x4E);          // K2, K1
        s.pw[6] = _mm256_permute4x64_epi64(k34, 0x4E);          // K4, K3
        s.pw[5] = n > 2 ? reduce(product(s.pw[7], k4)) : zero;  // K6, K5
        s.pw[4] = n > 3 ? reduce(product(s.pw[6], k4)) : zero;  // K8, K7
        const V k8 = _mm256_permute4x64_epi64(s.pw[4], 0x44);
        for (size_t j = 0; j < 4; j++) s.pw[3 - j] = n > 4 + j ? reduce(product(s.pw[7 - j], k8)) : zero;  // K10, K9 ..
    }
    static void pass(State &s, const uint8_t *p) {
        Acc a = product(load(p + 32), s.pw[1]);
        for (size_t j = 2; j < kVectors; j++) add(a, load(p + 32 * j), s.pw[j]);
        add(a, with_y(load(p), s.y), s.pw[0]);
        s.y = sum_lanes(reduce(a));
    }
    static void tail(State &s, const uint8_t *p, size_t m) {
        const size_t q = m / kLanes, rem = m % kLanes;
        const uint8_t *end = p + 16 * m;
        Acc a{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        for (size_t j = 0; j + 1 < kVectors; j++) {
            if (j >= q) break;
            V d = load(end - 32 * (j + 1));
            if (rem == 0 && j + 1 == q) d = with_y(d, s.y);
            add(a, d, s.pw[kVectors - 1 - j]);
        }
        if (rem != 0) {
            // One block, in the upper lane, with y.
            const V d = _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_xor_si128(load_internal(p), s.y), 1);
            V k = s.pw[kVectors - 1];
            for (size_t j = 1; j < kVectors; j++)
                if (j == q) k = s.pw[kVectors - 1 - j];
            add(a, d, k);
        }
        s.y = sum_lanes(reduce(a));
    }
    static void finish(const State &s, uint8_t *y_out) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y_out), reverse_bytes(s.y));
    }
};

[[gnu::flatten]] void ghash_avx2(uint8_t *y_out, const uint8_t *p, size_t blocks, const uint8_t *y_in,
                                 const ghashPowers *key) {
    ghash_wide<Ymm>(y_out, p, blocks, y_in, key);
}

FC_TARGET_END

// GCC 12's AVX-512 shuffle headers fill their unused pass-through operand with
// a self-initialised variable, which -Wuninitialized reports once inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
FC_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,vpclmulqdq")

// 512-bit registers: four blocks each, four registers (16 blocks) per pass.
struct Zmm {
    static constexpr size_t kLanes = 4, kVectors = 4, kPass = 16;
    using V = __m512i;
    struct State {
        V pw[kVectors];
        __m128i y;
    };
    struct Acc {
        V lo, mi, hi;
    };

    static V reverse(V v) {
        return _mm512_shuffle_epi8(
            v, _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    }
    static V load(const uint8_t *p) { return reverse(_mm512_loadu_si512(p)); }
    static V x(V a, V b) { return _mm512_xor_si512(a, b); }
    static void add(Acc &a, V d, V k) {
        a.lo = x(a.lo, _mm512_clmulepi64_epi128(d, k, 0x00));
        a.hi = x(a.hi, _mm512_clmulepi64_epi128(d, k, 0x11));
        a.mi = x(a.mi, x(_mm512_clmulepi64_epi128(d, k, 0x01), _mm512_clmulepi64_epi128(d, k, 0x10)));
    }
    static Acc product(V d, V k) {
        Acc a{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        add(a, d, k);
        return a;
    }
    static V reduce(const Acc &a) {
        const V poly = _mm512_broadcast_i32x4(_mm_set_epi64x(0, int64_t(0xC200000000000000ull)));
        const V mi = x(x(a.mi, _mm512_shuffle_epi32(a.lo, _MM_PERM_BADC)), _mm512_clmulepi64_epi128(a.lo, poly, 0x00));
        return x(x(a.hi, _mm512_shuffle_epi32(mi, _MM_PERM_BADC)), _mm512_clmulepi64_epi128(mi, poly, 0x00));
    }
    static __m128i sum_lanes(V v) {
        const __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
        return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    }
    static V with_y(V v, __m128i y) { return x(v, _mm512_zextsi128_si512(y)); }

    static void start(State &s, const uint8_t *y_in, const ghashPowers *key, size_t n) {
        s.y = load_internal(y_in);
        const V k = _mm512_loadu_si512(key);  // K1, K2, K3, K4
        const V k4 = _mm512_shuffle_i64x2(k, k, 0xFF);
        s.pw[3] = _mm512_shuffle_i64x2(k, k, 0x1B);                               // K4 .. K1
        s.pw[2] = n > 1 ? reduce(product(s.pw[3], k4)) : _mm512_setzero_si512();  // K8 .. K5
        const V k8 = _mm512_shuffle_i64x2(s.pw[2], s.pw[2], 0x00);
        s.pw[1] = n > 2 ? reduce(product(s.pw[2], k4)) : _mm512_setzero_si512();  // K12 .. K9
        s.pw[0] = n > 3 ? reduce(product(s.pw[2], k8)) : _mm512_setzero_si512();  // K16 .. K13
    }
    static void pass(State &s, const uint8_t *p) {
        Acc a = product(load(p + 64), s.pw[1]);
        add(a, load(p + 128), s.pw[2]);
        add(a, load(p + 192), s.pw[3]);
        add(a, with_y(load(p), s.y), s.pw[0]);
        s.y = sum_lanes(reduce(a));
    }
    static void tail(State &s, const uint8_t *p, size_t m) {
        const size_t q = m / kLanes, rem = m % kLanes;
        const uint8_t *end = p + 16 * m;
        Acc a{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        for (size_t j = 0; j + 1 < kVectors; j++) {
            if (j >= q) break;
            V d = load(end - 64 * (j + 1));
            if (rem == 0 && j + 1 == q) d = with_y(d, s.y);
            add(a, d, s.pw[kVectors - 1 - j]);
        }
        if (rem != 0) {
            // rem blocks read with a mask (nothing past them), y added, then moved
            // up to the top lanes.
            V d = with_y(reverse(_mm512_maskz_loadu_epi64(__mmask8((1u << (2 * rem)) - 1), p)), s.y);
            const V zero = _mm512_setzero_si512();
            d = rem == 1   ? _mm512_alignr_epi64(d, zero, 2)
                : rem == 2 ? _mm512_alignr_epi64(d, zero, 4)
                           : _mm512_alignr_epi64(d, zero, 6);
            V k = s.pw[kVectors - 1];
            for (size_t j = 1; j < kVectors; j++)
                if (j == q) k = s.pw[kVectors - 1 - j];
            add(a, d, k);
        }
        s.y = sum_lanes(reduce(a));
    }
    static void finish(const State &s, uint8_t *y_out) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y_out), reverse_bytes(s.y));
    }
};

[[gnu::flatten]] void ghash_avx512(uint8_t *y_out, const uint8_t *p, size_t blocks, const uint8_t *y_in,
                                   const ghashPowers *key) {
    ghash_wide<Zmm>(y_out, p, blocks, y_in, key);
}

FC_TARGET_END
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using ghash_fn = void(uint8_t *, const uint8_t *, size_t, const uint8_t *, const ghashPowers *);
FC_IFUNC(ghash_impl, ghash_fn, f.vpclmul512 ? ghash_avx512 : f.vpclmul ? ghash_avx2 : ghash_sse);

}  // namespace

FC_API int ghash_expand_clmul(const uint8_t *h, ghashPowers **pexpanded) {
    if (h == nullptr || pexpanded == nullptr) return STATUS_NULL_ARGUMENT;
    void *mem = nullptr;
    if (posix_memalign(&mem, 16, sizeof(ghashPowers)) != 0) {
        *pexpanded = nullptr;
        return STATUS_OUT_OF_MEMORY;
    }
    ghashPowers *powers = static_cast<ghashPowers *>(mem);

    // K1 = H shifted left by one bit, reduced through a mask of the bit shifted out.
    const __m128i hv = load_internal(h);
    const __m128i shifted = _mm_or_si128(_mm_slli_epi64(hv, 1), _mm_srli_epi64(_mm_slli_si128(hv, 8), 63));
    const __m128i top = _mm_srai_epi32(_mm_shuffle_epi32(hv, 0xFF), 31);
    const __m128i poly = _mm_set_epi64x(int64_t(0xC200000000000000ull), 1);
    const __m128i k1 = _mm_xor_si128(shifted, _mm_and_si128(top, poly));
    const __m128i k2 = mul(k1, k1);
    const __m128i k3 = mul(k2, k1);
    const __m128i k4 = mul(k3, k1);
    _mm_store_si128(&powers->k[0], k1);
    _mm_store_si128(&powers->k[1], k2);
    _mm_store_si128(&powers->k[2], k3);
    _mm_store_si128(&powers->k[3], k4);
    *pexpanded = powers;
    return STATUS_OK;
}

FC_API int ghash_clmul(uint8_t *y_out, const uint8_t *block_data, size_t len, const uint8_t *y_in,
                       const ghashPowers *expanded) {
    if (y_out == nullptr || block_data == nullptr || y_in == nullptr || expanded == nullptr)
        return STATUS_NULL_ARGUMENT;
    if (len % 16 != 0) return STATUS_INCOMPLETE_DATA;
    ghash_impl(y_out, block_data, len / 16, y_in, expanded);
    return STATUS_OK;
}

FC_API int ghash_destroy_clmul(ghashPowers *expanded) {
    if (expanded == nullptr) return STATUS_OK;
    fc::wipe(expanded, sizeof *expanded);
    free(expanded);
    return STATUS_OK;
}
