// Byte helpers of the units: byte-order loads and stores with no alignment
// assumption (GCC turns each into a single mov, plus bswap for big-endian),
// unaligned 16-byte loads and stores in an SSE2 register, XOR of byte strings,
// and the wipe of secret material.
#pragma once

#include <emmintrin.h>
#include <string.h>

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "flatcrypt targets x86-64");

namespace fc {

constexpr uint16_t load_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
constexpr uint32_t load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
constexpr uint64_t load_le64(const uint8_t *p) { return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32; }
constexpr uint64_t load_be64(const uint8_t *p) { return uint64_t(load_be32(p)) << 32 | uint64_t(load_be32(p + 4)); }
constexpr void store_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
constexpr void store_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
constexpr void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
constexpr void store_le64(uint8_t *p, uint64_t v) {
    store_le32(p, uint32_t(v));
    store_le32(p + 4, uint32_t(v >> 32));
}
constexpr void store_be64(uint8_t *p, uint64_t v) {
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

using std::rotl;
using std::rotr;

inline __m128i load128(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store128(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// out = a XOR b over n bytes: 16 at a time in an SSE2 register, then 8, then
// single bytes. Each step loads before it stores, so out may be a or b. Inlined,
// so that a length known at compile time (a 16- or 8-byte block) leaves one step:
// one 16-byte store, which a 16-byte load right after forwards from.
[[gnu::always_inline]] inline void xor_bytes(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) store128(out + i, _mm_xor_si128(load128(a + i), load128(b + i)));
    if (i + 8 <= n) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        memcpy(out + i, &x, 8);
        i += 8;
    }
    for (; i < n; i++) out[i] = uint8_t(a[i] ^ b[i]);
}

// Wipes secret material before it is released; the call is never optimised away.
inline void wipe(void *p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace fc
