// GHASH (NIST SP 800-38D 6.4) with PCLMULQDQ: four blocks per pass multiplied
// by H^4..H^1 and summed unreduced, then one reduction (aggregated reduction).
// No tables and no branch on key or data. The host loads this library only
// where the CPU reports carry-less multiply.
#include <emmintrin.h>
#include <tmmintrin.h>
#include <wmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "flatcrypt/ghash_carryless.h"
#include "internal/bytes.hpp"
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
    Wide wide() const {
        return {_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8))};
    }
    __m128i reduced() const { return reduce(lo, wide()); }
};

inline __m128i mul(__m128i a, __m128i b) { return reduce(multiply_wide(a, b)); }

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
    const __m128i k1 = _mm_load_si128(&expanded->k[0]);
    const __m128i k2 = _mm_load_si128(&expanded->k[1]);
    const __m128i k3 = _mm_load_si128(&expanded->k[2]);
    const __m128i k4 = _mm_load_si128(&expanded->k[3]);
    __m128i y = load_internal(y_in);
    const uint8_t *p = block_data;
    size_t left = len;
    while (left >= 64) {
        // The three products that do not depend on y run first and overlap the
        // previous pass; the one through y joins last, so y's chain stays short.
        Accumulator acc{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        acc.add(load_internal(p + 48), k1);
        acc.add(load_internal(p + 32), k2);
        acc.add(load_internal(p + 16), k3);
        acc.add(_mm_xor_si128(y, load_internal(p)), k4);
        y = acc.reduced();
        p += 64;
        left -= 64;
    }
    while (left >= 16) {
        y = mul(_mm_xor_si128(y, load_internal(p)), k1);
        p += 16;
        left -= 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y_out), reverse_bytes(y));
    return STATUS_OK;
}

FC_API int ghash_destroy_clmul(ghashPowers *expanded) {
    if (expanded == nullptr) return STATUS_OK;
    fc::wipe(expanded, sizeof *expanded);
    free(expanded);
    return STATUS_OK;
}
