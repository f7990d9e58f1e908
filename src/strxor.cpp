// XOR of byte strings in vector registers: 16-byte vectors with SSE2, 32-byte
// with AVX2, 64-byte with AVX-512BW (and a masked tail); the loader picks the
// widest the CPU supports. Every group of vectors is loaded before any of it is
// stored, at the same offsets, so out may equal an input.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "flatcrypt/xor_bytes.h"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

namespace {

// Both routines in one loop: with Const the second operand is the byte k
// (strxor_c) and in2 is not read. Ops gives the vector width W,
// step<Const, N>(in1, in2, k, out) for N whole vectors, and
// tail<Const>(in1, in2, k, out, n) for n < W bytes.
template <class Ops, bool Const>
inline void xor_loop(const uint8_t *in1, const uint8_t *in2, uint8_t k, uint8_t *out, size_t len) {
    constexpr size_t W = Ops::W;
    auto second = [in2](size_t i) { return Const ? in2 : in2 + i; };
    size_t i = 0;
    if (len >= 4 * W) {
        // Bring out to a W-byte boundary first: stores that straddle cache lines
        // cost twice, and equally offset inputs become aligned too.
        i = size_t(-reinterpret_cast<uintptr_t>(out)) & (W - 1);
        if (i != 0) Ops::template tail<Const>(in1, in2, k, out, i);
    }
    for (; len - i >= 8 * W; i += 8 * W) Ops::template step<Const, 8>(in1 + i, second(i), k, out + i);
    for (; len - i >= W; i += W) Ops::template step<Const, 1>(in1 + i, second(i), k, out + i);
    if (i < len) Ops::template tail<Const>(in1 + i, second(i), k, out + i, len - i);
}

template <bool Const>
inline void xor_bytewise(const uint8_t *in1, const uint8_t *in2, uint8_t k, uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(in1[i] ^ (Const ? k : in2[i]));
}

// One path's steps over its vector type V, given its load, store, xor and
// broadcast; the tail is the path's own.
#define FC_XOR_STEP(V, W_, load, store, vxor, bcast)                                                        \
    static constexpr size_t W = W_;                                                                         \
    template <bool Const, int N>                                                                            \
    static void step(const uint8_t *a, const uint8_t *b, uint8_t k, uint8_t *o) {                           \
        V x[N];                                                                                             \
        for (int j = 0; j < N; j++) x[j] = vxor(load(a + j * W), Const ? bcast(char(k)) : load(b + j * W)); \
        for (int j = 0; j < N; j++) store(o + j * W, x[j]);                                                 \
    }

struct Sse2 {
    FC_XOR_STEP(__m128i, 16, fc::load128, fc::store128, _mm_xor_si128, _mm_set1_epi8)
    template <bool Const>
    static void tail(const uint8_t *a, const uint8_t *b, uint8_t k, uint8_t *o, size_t n) {
        xor_bytewise<Const>(a, b, k, o, n);
    }
};

[[gnu::flatten]] void xor_sse2(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len) {
    xor_loop<Sse2, false>(in1, in2, 0, out, len);
}
[[gnu::flatten]] void xor_c_sse2(const uint8_t *in, uint8_t k, uint8_t *out, size_t len) {
    xor_loop<Sse2, true>(in, nullptr, k, out, len);
}

FC_TARGET_BEGIN("avx2")

inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

struct Avx2 {
    FC_XOR_STEP(__m256i, 32, load32, store32, _mm256_xor_si256, _mm256_set1_epi8)
    template <bool Const>
    static void tail(const uint8_t *a, const uint8_t *b, uint8_t k, uint8_t *o, size_t n) {
        if (n >= 16) {
            Sse2::step<Const, 1>(a, b, k, o);
            a += 16, o += 16, n -= 16;
            if (!Const) b += 16;
        }
        xor_bytewise<Const>(a, b, k, o, n);
    }
};

[[gnu::flatten]] void xor_avx2(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len) {
    xor_loop<Avx2, false>(in1, in2, 0, out, len);
}
[[gnu::flatten]] void xor_c_avx2(const uint8_t *in, uint8_t k, uint8_t *out, size_t len) {
    xor_loop<Avx2, true>(in, nullptr, k, out, len);
}

FC_TARGET_END

FC_TARGET_BEGIN("avx512f,avx512bw,bmi2")

inline __m512i load64(const uint8_t *p) { return _mm512_loadu_si512(p); }
inline void store64(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

struct Avx512 {
    FC_XOR_STEP(__m512i, 64, load64, store64, _mm512_xor_si512, _mm512_set1_epi8)
    // One masked load and store: the masked-off bytes are neither read nor written.
    template <bool Const>
    static void tail(const uint8_t *a, const uint8_t *b, uint8_t k, uint8_t *o, size_t n) {
        const __mmask64 m = _bzhi_u64(~uint64_t(0), unsigned(n));
        const __m512i y = Const ? _mm512_set1_epi8(char(k)) : _mm512_maskz_loadu_epi8(m, b);
        _mm512_mask_storeu_epi8(o, m, _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, a), y));
    }
};

[[gnu::flatten]] void xor_avx512(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len) {
    xor_loop<Avx512, false>(in1, in2, 0, out, len);
}
[[gnu::flatten]] void xor_c_avx512(const uint8_t *in, uint8_t k, uint8_t *out, size_t len) {
    xor_loop<Avx512, true>(in, nullptr, k, out, len);
}

FC_TARGET_END

using xor_fn = void(const uint8_t *, const uint8_t *, uint8_t *, size_t);
using xor_c_fn = void(const uint8_t *, uint8_t, uint8_t *, size_t);
FC_IFUNC(xor_impl, xor_fn, f.avx512 &&f.bmi2 ? xor_avx512 : f.avx2 ? xor_avx2 : xor_sse2);
FC_IFUNC(xor_c_impl, xor_c_fn, f.avx512 &&f.bmi2 ? xor_c_avx512 : f.avx2 ? xor_c_avx2 : xor_c_sse2);

}  // namespace

FC_API void strxor(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len) { xor_impl(in1, in2, out, len); }

FC_API void strxor_c(const uint8_t *in, int c, uint8_t *out, size_t len) { xor_c_impl(in, uint8_t(c), out, len); }
