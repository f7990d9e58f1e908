// XOR of byte strings, 64 then 16 bytes per step with SSE2 and bytes for the
// tail. Each step loads its input before it stores, so out may equal an input.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "flatcrypt/xor_bytes.h"
#include "internal/export.hpp"

namespace {

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

}  // namespace

FC_API void strxor(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len) {
    size_t i = 0;
    for (; len - i >= 64; i += 64) {
        const __m128i a0 = load(in1 + i), a1 = load(in1 + i + 16), a2 = load(in1 + i + 32), a3 = load(in1 + i + 48);
        const __m128i b0 = load(in2 + i), b1 = load(in2 + i + 16), b2 = load(in2 + i + 32), b3 = load(in2 + i + 48);
        store(out + i, _mm_xor_si128(a0, b0));
        store(out + i + 16, _mm_xor_si128(a1, b1));
        store(out + i + 32, _mm_xor_si128(a2, b2));
        store(out + i + 48, _mm_xor_si128(a3, b3));
    }
    for (; len - i >= 16; i += 16) store(out + i, _mm_xor_si128(load(in1 + i), load(in2 + i)));
    for (; i < len; i++) out[i] = uint8_t(in1[i] ^ in2[i]);
}

FC_API void strxor_c(const uint8_t *in, int c, uint8_t *out, size_t len) {
    const uint8_t k = uint8_t(c);
    const __m128i kv = _mm_set1_epi8(char(k));
    size_t i = 0;
    for (; len - i >= 64; i += 64) {
        const __m128i a0 = load(in + i), a1 = load(in + i + 16), a2 = load(in + i + 32), a3 = load(in + i + 48);
        store(out + i, _mm_xor_si128(a0, kv));
        store(out + i + 16, _mm_xor_si128(a1, kv));
        store(out + i + 32, _mm_xor_si128(a2, kv));
        store(out + i + 48, _mm_xor_si128(a3, kv));
    }
    for (; len - i >= 16; i += 16) store(out + i, _mm_xor_si128(load(in + i), kv));
    for (; i < len; i++) out[i] = uint8_t(in[i] ^ k);
}
