// Four 32-bit lanes in one SSE2 register (baseline x86-64), with the operators
// the ARX round functions need, so that one templated round function serves a
// single block (uint32_t words) and four blocks at once (V4 words).
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace fc {

struct V4 {
    __m128i v;
};

inline V4 operator+(V4 a, V4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V4 operator^(V4 a, V4 b) { return {_mm_xor_si128(a.v, b.v)}; }
inline V4 &operator+=(V4 &a, V4 b) { return a = a + b; }
inline V4 &operator^=(V4 &a, V4 b) { return a = a ^ b; }

template <int N>
inline uint32_t rotl_by(uint32_t x) { return std::rotl(x, N); }

template <int N>
inline V4 rotl_by(V4 x) {
    if constexpr (N == 16)
        return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(x.v, 0xB1), 0xB1)};
    else
        return {_mm_or_si128(_mm_slli_epi32(x.v, N), _mm_srli_epi32(x.v, 32 - N))};
}

inline V4 splat(uint32_t w) { return {_mm_set1_epi32(int(w))}; }
inline V4 lanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {_mm_setr_epi32(int(a), int(b), int(c), int(d))};
}

// Given word rows w[0..3] (lane k = block k), XORs block k's 16 bytes of those
// words with in + 64 * k into out + 64 * k.
inline void xor_transposed(const V4 w[4], const uint8_t *in, uint8_t *out) {
    const __m128i t0 = _mm_unpacklo_epi32(w[0].v, w[1].v);
    const __m128i t1 = _mm_unpacklo_epi32(w[2].v, w[3].v);
    const __m128i t2 = _mm_unpackhi_epi32(w[0].v, w[1].v);
    const __m128i t3 = _mm_unpackhi_epi32(w[2].v, w[3].v);
    const __m128i b[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                          _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; k++) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 64 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 64 * k), _mm_xor_si128(m, b[k]));
    }
}

}  // namespace fc
