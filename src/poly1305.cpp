// Poly1305 (RFC 8439 section 2.5). The object keeps r and the accumulator in
// radix 2^32 (four and five 32-bit limbs); runs of whole blocks taken straight
// from the input are absorbed in radix 2^64. The accumulator stays partially
// reduced between blocks; the tag step reduces it fully with masks, never a
// branch, so timing depends only on the (public) lengths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/poly1305_mac.h"
#include "internal/bytes.hpp"
#include "internal/ct.hpp"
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

// m = block | 0x01 | zeros, as five little-endian words.
inline void poly1305_load_m(uint32_t m[5], const uint8_t *block, size_t len) {
    FC_ASSERT(len<=16);
    if (len == 16) {
        for (int i = 0; i < 4; i++) m[i] = fc::load_le32(block + 4 * i);
        m[4] = 1;
        return;
    }
    uint8_t padded[20] = {0};
    memcpy(padded, block, len);
    padded[len] = 1;
    for (int i = 0; i < 5; i++) m[i] = fc::load_le32(padded + 4 * i);
    fc::wipe(padded, sizeof padded);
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
// two low bits clear, so 2^128 * r1 folds back as h1 * (r1 + r1 / 4).
void poly1305_blocks64(uint32_t h[5], const uint32_t r[4], const uint8_t *in, size_t blocks) {
    using u128 = unsigned __int128;
    const uint64_t r0 = uint64_t(r[1]) << 32 | r[0];
    const uint64_t r1 = uint64_t(r[3]) << 32 | r[2];
    const uint64_t s1 = r1 + (r1 >> 2);
    uint64_t h0 = uint64_t(h[1]) << 32 | h[0];
    uint64_t h1 = uint64_t(h[3]) << 32 | h[2];
    uint64_t h2 = h[4];
    for (; blocks > 0; blocks--, in += 16) {
        u128 t = u128(h0) + fc::load_le64(in);
        h0 = uint64_t(t);
        t = u128(h1) + fc::load_le64(in + 8) + uint64_t(t >> 64);
        h1 = uint64_t(t);
        h2 += uint64_t(t >> 64) + 1;

        const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2 * s1);
        uint64_t d2 = h2 * r0;
        h0 = uint64_t(d0);
        d1 += uint64_t(d0 >> 64);
        h1 = uint64_t(d1);
        d2 += uint64_t(d1 >> 64);
        // Everything from 2^130 up folds back times 5.
        const uint64_t c = (d2 >> 2) + (d2 & ~uint64_t(3));
        h2 = d2 & 3;
        t = u128(h0) + c;
        h0 = uint64_t(t);
        t = u128(h1) + uint64_t(t >> 64);
        h1 = uint64_t(t);
        h2 += uint64_t(t >> 64);
    }
    h[0] = uint32_t(h0);
    h[1] = uint32_t(h0 >> 32);
    h[2] = uint32_t(h1);
    h[3] = uint32_t(h1 >> 32);
    h[4] = uint32_t(h2);
}

// Full reduction modulo 2^130 - 5, selecting by masks.
inline void poly1305_reduce(uint32_t h[5]) {
    FC_ASSERT(h[4]<8);
    for (int round = 0; round < 2; round++) {
        uint32_t g[4];
        uint64_t c = 5;
        for (int i = 0; i < 4; i++) {
            c += h[i];
            g[i] = uint32_t(c);
            c >>= 32;
        }
        const uint32_t t = uint32_t(h[4] + c - 4);
        // Top bit of t clear: h was at least 2^130 - 5, take g.
        const uint32_t take_g = fc::ct_is_zero_mask(t >> 31);
        for (int i = 0; i < 4; i++) h[i] = fc::ct_select(take_g, g[i], h[i]);
        h[4] = fc::ct_select(take_g, t, h[4]);
    }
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

    poly1305State copy = *state;
    if (copy.buffer_len != 0) poly1305_process(copy.h, copy.r, copy.rr, copy.buffer, copy.buffer_len);
    poly1305_reduce(copy.h);
    poly1305_accumulate(copy.h, copy.s);
    for (int i = 0; i < 4; i++) fc::store_le32(out + 4 * i, copy.h[i]);
    fc::wipe(&copy, sizeof copy);
    return STATUS_OK;
}

FC_API int poly1305_destroy(poly1305State *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
