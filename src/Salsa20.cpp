// Salsa20 (20 rounds, 16- or 32-byte key, 8-byte nonce, 64-bit block counter)
// and the Salsa20/8 core of scrypt (RFC 7914 section 3). Calls that want two
// blocks or more run them in vector lanes (4 blocks with SSE2, 8 with AVX2, 16
// with AVX-512, the path picked when the library is loaded; a short run as
// rows of 2 or 4 blocks per register), XORed straight into the output; a final
// partial block's keystream stays in the object for the next call. A single
// block, and the core, run as four rows of four words in one vector register
// each; the keystream is otherwise generated lazily, a block only when its
// first byte is needed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/salsa20_stream.h"
#include "internal/arx_lanes.hpp"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

struct salsa20State {
    uint32_t words[16];     // the Salsa20 input block; words 8, 9 the block counter
    uint8_t keyStream[64];  // the last generated block
    uint8_t usedKeyStream;  // bytes of keyStream consumed; 64 = nothing usable
};
static_assert(std::is_standard_layout_v<salsa20State>);

namespace {

constexpr uint8_t sigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3', '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
constexpr uint8_t tau[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '1', '6', '-', 'b', 'y', 't', 'e', ' ', 'k'};

template <class W>
inline void quarter(W &a, W &b, W &c, W &d) {
    b ^= fc::rotl_by<7>(a + d);
    c ^= fc::rotl_by<9>(b + a);
    d ^= fc::rotl_by<13>(c + b);
    a ^= fc::rotl_by<18>(d + c);
}

// Word-sliced: x[i] is word i of every block in the lanes; 10 double rounds
// (column round, then row round).
template <class W>
inline void rounds20(W x[16]) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; r++) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[5], x[9], x[13], x[1]);
        quarter(x[10], x[14], x[2], x[6]);
        quarter(x[15], x[3], x[7], x[11]);
        quarter(x[0], x[1], x[2], x[3]);
        quarter(x[5], x[6], x[7], x[4]);
        quarter(x[10], x[11], x[8], x[9]);
        quarter(x[15], x[12], x[13], x[14]);
    }
}

// V::lanes consecutive blocks from counter c (words 8, 9, with an exact carry
// and wrapping modulo 2^64 like the single block path); len bytes of in XORed
// into out, 0 < len <= 64 * V::lanes; a final partial block's keystream goes to ks.
template <class V>
inline void group(const uint32_t w[16], uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    // Broadcast straight from memory (a load, no shuffle) in every group, and
    // again for the final addition rather than kept in registers, which the
    // rounds need (or spilled to the stack, which would then hold the key).
    __asm__("" : "+r"(w));
    V x[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) x[i] = V::splat(w[i]);
    V::counters(c, true, x[8], x[9]);
    const V c8 = x[8], c9 = x[9];
    rounds20(x);
    __asm__("" : "+r"(w));
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) x[i] += i == 8 ? c8 : i == 9 ? c9 : V::splat(w[i]);
    V::emit(x, in, out, len, ks);
}

// One block as four rows of four words, each row a diagonal of the 4 x 4
// state: a = (x0, x5, x10, x15), b = (x4, x9, x14, x3), c = (x8, x13, x2, x7),
// d = (x12, x1, x6, x11), so that a column round is one quarter round on the
// rows; for the row round d, c and b turn by 1, 2 and 3 lanes. Every turn
// waits on a row that was finished early, none on the chain through a. A row
// type with several blocks per register runs them all.
template <class R>
inline void double_round_rows(R &a, R &b, R &c, R &d) {
    quarter(a, b, c, d);
    d = fc::turn<1>(d), c = fc::turn<2>(c), b = fc::turn<3>(b);
    quarter(a, d, c, b);
    d = fc::turn<3>(d), c = fc::turn<2>(c), b = fc::turn<1>(b);
}

// The input's rows (words 0-3, 4-7, ...) as the diagonals a, b, c, d, and back.
template <class R>
inline void to_diagonals(R &r0, R &r1, R &r2, R &r3) {
    const R a = fc::pick(r0, r1, r2, r3), b = fc::pick(r1, r2, r3, r0), c = fc::pick(r2, r3, r0, r1),
            d = fc::pick(r3, r0, r1, r2);
    r0 = a, r1 = b, r2 = c, r3 = d;
}
template <class R>
inline void from_diagonals(R &a, R &b, R &c, R &d) {
    const R r0 = fc::pick(a, d, c, b), r1 = fc::pick(b, a, d, c), r2 = fc::pick(c, b, a, d), r3 = fc::pick(d, c, b, a);
    a = r0, b = r1, c = r2, d = r3;
}

// The rows r0 .. r3 of the input become those of DoubleRounds double rounds
// plus the input.
template <int DoubleRounds, class R>
inline void rows_block(R &r0, R &r1, R &r2, R &r3) {
    to_diagonals(r0, r1, r2, r3);
    R a = r0, b = r1, c = r2, d = r3;
#pragma GCC unroll 10
    for (int i = 0; i < DoubleRounds; i++) double_round_rows(a, b, c, d);
    r0 += a, r1 += b, r2 += c, r3 += d;
    from_diagonals(r0, r1, r2, r3);
}

// Q::blocks blocks from counter c as rows, one block per 128 bits of each
// register, or twice as many in two sets of rows, their chains interleaved;
// len bytes, 0 < len <= 64 * Q::blocks * Sets, as in group.
template <class Q, int Sets>
inline void row_group(const uint32_t w[16], uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    static_assert(Sets == 1 || Sets == 2);
    Q r0 = Q::row(w), r1 = Q::row(w + 4), r2 = Q::counted(w + 8, c, true), r3 = Q::row(w + 12);
    if constexpr (Sets == 1) {
        rows_block<10>(r0, r1, r2, r3);
        Q::emit(r0, r1, r2, r3, in, out, len, ks);
    } else {
        constexpr size_t half = 64 * Q::blocks;
        Q s0 = r0, s1 = r1, s2 = Q::counted(w + 8, c + Q::blocks, true), s3 = r3;
        to_diagonals(r0, r1, r2, r3);
        to_diagonals(s0, s1, s2, s3);
        Q a = r0, b = r1, cc = r2, d = r3, e = s0, f = s1, g = s2, h = s3;
#pragma GCC unroll 10
        for (int i = 0; i < 10; i++) {
            double_round_rows(a, b, cc, d);
            double_round_rows(e, f, g, h);
        }
        r0 += a, r1 += b, r2 += cc, r3 += d;
        s0 += e, s1 += f, s2 += g, s3 += h;
        from_diagonals(r0, r1, r2, r3);
        from_diagonals(s0, s1, s2, s3);
        Q::emit(r0, r1, r2, r3, in, out, len < half ? len : half, ks);
        if (len > half) Q::emit(s0, s1, s2, s3, in + half, out + half, len - half, ks);
    }
}

// ceil(len / 64) blocks from counter c in groups of V.
template <class V>
inline void blocks(const uint32_t w[16], uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    while (len > 0) {
        const size_t n = len < 64 * V::lanes ? len : 64 * V::lanes;
        group<V>(w, c, in, out, n, ks);
        c += V::lanes;
        in += n;
        out += n;
        len -= n;
    }
}

// The same with a run that fits two sets of rows Q (up to 2 * Q::blocks
// blocks) finished as rows, which is cheaper than a group of V there.
template <class V, class Q>
inline void blocks_rows(const uint32_t w[16], uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    while (len > 128 * Q::blocks) {
        const size_t n = len < 64 * V::lanes ? len : 64 * V::lanes;
        group<V>(w, c, in, out, n, ks);
        c += V::lanes;
        in += n;
        out += n;
        len -= n;
    }
    if (len > 64 * Q::blocks)
        row_group<Q, 2>(w, c, in, out, len, ks);
    else if (len > 0)
        row_group<Q, 1>(w, c, in, out, len, ks);
}

// One keystream block from the words into ks.
template <class R>
inline void block(const uint32_t w[16], uint8_t *ks) {
    R r0 = fc::load_row<R>(w), r1 = fc::load_row<R>(w + 4), r2 = fc::load_row<R>(w + 8), r3 = fc::load_row<R>(w + 12);
    rows_block<10>(r0, r1, r2, r3);
    fc::store_rows(ks, r0, r1, r2, r3);
}

// The Salsa20/8 core of x XOR y into out: both inputs are read in full before
// out is written, so out may be either of them.
template <class R>
inline int core(const uint8_t *x, const uint8_t *y, uint8_t *out) {
    R r0 = fc::load_row<R>(x) ^ fc::load_row<R>(y), r1 = fc::load_row<R>(x + 16) ^ fc::load_row<R>(y + 16),
      r2 = fc::load_row<R>(x + 32) ^ fc::load_row<R>(y + 32), r3 = fc::load_row<R>(x + 48) ^ fc::load_row<R>(y + 48);
    rows_block<4>(r0, r1, r2, r3);
    fc::store_rows(out, r0, r1, r2, r3);
    return STATUS_OK;
}

using blocks_fn = void(const uint32_t *, uint64_t, const uint8_t *, uint8_t *, size_t, uint8_t *);
using block_fn = void(const uint32_t *, uint8_t *);
using core_fn = int(const uint8_t *, const uint8_t *, uint8_t *);

[[gnu::noinline, gnu::flatten]] void blocks_sse2_body(const uint32_t *w, uint64_t c, const uint8_t *in, uint8_t *out,
                                                      size_t len, uint8_t *ks) {
    blocks<fc::V4>(w, c, in, out, len, ks);
}
void blocks_sse2(const uint32_t *w, uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    blocks_sse2_body(w, c, in, out, len, ks);
    fc::burn_stack();
}
[[gnu::flatten]] void block_sse2(const uint32_t *w, uint8_t *ks) { block<fc::V4>(w, ks); }
[[gnu::flatten]] int core_sse2(const uint8_t *x, const uint8_t *y, uint8_t *out) { return core<fc::V4>(x, y, out); }

FC_TARGET_BEGIN("avx2")
[[gnu::noinline, gnu::flatten]] void blocks_avx2_body(const uint32_t *w, uint64_t c, const uint8_t *in, uint8_t *out,
                                                      size_t len, uint8_t *ks) {
    blocks_rows<fc::V8, fc::Y8>(w, c, in, out, len, ks);
}
void blocks_avx2(const uint32_t *w, uint64_t c, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    blocks_avx2_body(w, c, in, out, len, ks);
    fc::burn_stack();
}
[[gnu::flatten]] void block_avx2(const uint32_t *w, uint8_t *ks) { block<fc::V4s>(w, ks); }
[[gnu::flatten]] int core_avx2(const uint8_t *x, const uint8_t *y, uint8_t *out) { return core<fc::V4s>(x, y, out); }
FC_TARGET_END

FC_TARGET_BEGIN("avx2,avx512f,avx512vl,avx512bw,avx512dq,bmi2")
[[gnu::flatten]] void blocks_avx512(const uint32_t *w, uint64_t c, const uint8_t *in, uint8_t *out, size_t len,
                                    uint8_t *ks) {
    blocks_rows<fc::V16, fc::Q16>(w, c, in, out, len, ks);
}
[[gnu::flatten]] void block_avx512(const uint32_t *w, uint8_t *ks) { block<fc::V4v>(w, ks); }
[[gnu::flatten]] int core_avx512(const uint8_t *x, const uint8_t *y, uint8_t *out) { return core<fc::V4v>(x, y, out); }
FC_TARGET_END

FC_IFUNC(blocks_impl, blocks_fn, f.avx512 ? blocks_avx512 : f.avx2 ? blocks_avx2 : blocks_sse2);
FC_IFUNC(block_impl, block_fn, f.avx512 ? block_avx512 : f.avx2 ? block_avx2 : block_sse2);
FC_IFUNC(core_impl, core_fn, f.avx512 ? core_avx512 : f.avx2 ? core_avx2 : core_sse2);

inline uint64_t counter_of(const uint32_t w[16]) { return uint64_t(w[9]) << 32 | w[8]; }

// The 64-bit block counter moves on by n, modulo 2^64: never a branch.
inline void advance(uint32_t w[16], uint64_t n) {
    const uint64_t c = counter_of(w) + n;
    w[8] = uint32_t(c);
    w[9] = uint32_t(c >> 32);
}

}  // namespace

FC_API int Salsa20_stream_init(const uint8_t *key, size_t key_len, const uint8_t *nonce, size_t nonce_len,
                               salsa20State **pstate) {
    if (key == nullptr || nonce == nullptr) return STATUS_NULL_ARGUMENT;
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    if (key_len != 16 && key_len != 32) return STATUS_BAD_KEY_LENGTH;
    if (nonce_len != 8) return STATUS_BAD_NONCE_LENGTH;

    salsa20State *state = static_cast<salsa20State *>(calloc(1, sizeof(salsa20State)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    const uint8_t *constant = key_len == 32 ? sigma : tau;
    const uint8_t *key_high = key_len == 32 ? key + 16 : key;
    uint32_t *w = state->words;
    for (int i = 0; i < 4; i++) {
        w[i * 5] = fc::load_le32(constant + 4 * i);
        w[1 + i] = fc::load_le32(key + 4 * i);
        w[11 + i] = fc::load_le32(key_high + 4 * i);
    }
    w[6] = fc::load_le32(nonce);
    w[7] = fc::load_le32(nonce + 4);
    w[8] = 0;
    w[9] = 0;
    state->usedKeyStream = 64;
    return STATUS_OK;
}

FC_API int Salsa20_stream_encrypt(salsa20State *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (len == 0) return STATUS_OK;
    // Unspecified by the interface, but a null here must not crash the caller.
    if (state == nullptr || in == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;

    while (len > 0) {
        if (state->usedKeyStream == 64) {
            if (len > 64) {
                // All the blocks the call still wants; a final partial one
                // stays in keyStream with its unused bytes.
                blocks_impl(state->words, counter_of(state->words), in, out, len, state->keyStream);
                advance(state->words, len / 64 + (len % 64 != 0));
                state->usedKeyStream = len % 64 == 0 ? 64 : uint8_t(len % 64);
                return STATUS_OK;
            }
            block_impl(state->words, state->keyStream);
            advance(state->words, 1);
            state->usedKeyStream = 0;
        }
        const size_t avail = size_t(64 - state->usedKeyStream);
        const size_t n = len < avail ? len : avail;
        fc::xor_bytes(out, in, state->keyStream + state->usedKeyStream, n);
        state->usedKeyStream = uint8_t(state->usedKeyStream + n);
        in += n;
        out += n;
        len -= n;
    }
    return STATUS_OK;
}

FC_API int Salsa20_stream_destroy(salsa20State *state) {
    if (state == nullptr) return STATUS_OK;
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}

FC_API int Salsa20_8_core(const uint8_t *x, const uint8_t *y, uint8_t *out) {
    if (y == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (x == nullptr) return STATUS_NULL_ARGUMENT;
    return core_impl(x, y, out);
}
