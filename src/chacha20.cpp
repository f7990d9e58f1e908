// ChaCha20 (RFC 8439 rounds) as a seekable keystream object with three input
// layouts chosen by the nonce length, and HChaCha20. Calls that want two blocks
// or more run them in vector lanes (4 blocks with SSE2, 8 with AVX2, 16 with
// AVX-512, the path picked when the library is loaded; a short run as rows of
// 2 or 4 blocks per register), XORed straight into the output; a final partial
// block's keystream stays in the object for the next call. A single block is
// generated only when its first byte is needed. No keystream block is ever
// handed out twice: once the counter would wrap, the object refuses until it
// is seeked back into range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/chacha20_stream.h"
#include "internal/arx_lanes.hpp"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

struct chacha20State {
    uint32_t words[16];      // the ChaCha20 input block
    uint64_t nonce_len;      // 8, 12 or 16: the counter layout
    uint32_t usedKeyStream;  // bytes of keyStream handed out; 64 = nothing usable
    uint8_t keyStream[64];   // the block numbered one below the counter
    uint32_t exhausted;      // 1 after STATUS_DATA_LIMIT, until a successful seek
};
static_assert(std::is_standard_layout_v<chacha20State>);

namespace {

alignas(16) constexpr uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

template <class W>
inline void quarter(W &a, W &b, W &c, W &d) {
    a += b;
    d ^= a;
    d = fc::rotl_by<16>(d);
    c += d;
    b ^= c;
    b = fc::rotl_by<12>(b);
    a += b;
    d ^= a;
    d = fc::rotl_by<8>(d);
    c += d;
    b ^= c;
    b = fc::rotl_by<7>(b);
}

// Word-sliced: x[i] is word i of every block in the lanes.
template <class W>
inline void rounds20(W x[16]) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; r++) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
}

// One block as rows a = words 0-3, b = 4-7, c = 8-11, d = 12-15: a column
// round is one quarter round on the rows. For the diagonal round a, c and d
// turn so that lane i holds the diagonal through lane i of b; b, the last row
// a quarter round finishes and the first the next one needs, never waits for
// a turn. A row type with several blocks per register runs them all.
template <class R>
inline void double_round_rows(R &a, R &b, R &c, R &d) {
    quarter(a, b, c, d);
    a = fc::turn<3>(a), c = fc::turn<1>(c), d = fc::turn<2>(d);
    quarter(a, b, c, d);
    a = fc::turn<1>(a), c = fc::turn<3>(c), d = fc::turn<2>(d);
}

template <class R>
inline void rows20(R &a, R &b, R &c, R &d) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; r++) double_round_rows(a, b, c, d);
}

// Two sets of rows at once, their chains interleaved.
template <class R>
inline void rows20(R &a0, R &b0, R &c0, R &d0, R &a1, R &b1, R &c1, R &d1) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; r++) {
        double_round_rows(a0, b0, c0, d0);
        double_round_rows(a1, b1, c1, d1);
    }
}

// V::lanes blocks from counter c (words 12, and 13 with carry when the counter
// is 64 bits wide); len bytes of in XORed into out, 0 < len <= 64 * V::lanes;
// a final partial block's keystream goes to ks.
template <class V>
inline void group(const uint32_t w[16], uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len,
                  uint8_t *ks) {
    // Broadcast straight from memory (a load, no shuffle) in every group.
    __asm__("" : "+r"(w));
    V x[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) x[i] = V::splat(w[i]);
    V::counters(c, carry, x[12], x[13]);
    const V c12 = x[12], c13 = x[13];
    rounds20(x);
    // The words are read again rather than kept in registers, which the rounds
    // need (or spilled to the stack, which would then hold the key).
    __asm__("" : "+r"(w));
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) x[i] += i == 12 ? c12 : i == 13 ? c13 : V::splat(w[i]);
    V::emit(x, in, out, len, ks);
}

// Q::blocks blocks from counter c as rows, one block per 128 bits of each
// register (see rows20), or twice as many in two sets of rows; len bytes,
// 0 < len <= 64 * Q::blocks * Sets, as in group.
template <class Q, int Sets>
inline void row_group(const uint32_t w[16], uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len,
                      uint8_t *ks) {
    static_assert(Sets == 1 || Sets == 2);
    constexpr size_t half = 64 * Q::blocks;
    __asm__("" : "+r"(w));
    const Q d00 = Q::counted(w + 12, c, carry);
    Q a0 = Q::row(w), b0 = Q::row(w + 4), c0 = Q::row(w + 8), d0 = d00;
    if constexpr (Sets == 1) {
        rows20(a0, b0, c0, d0);
        __asm__("" : "+r"(w));
        a0 += Q::row(w), b0 += Q::row(w + 4), c0 += Q::row(w + 8), d0 += d00;
        Q::emit(a0, b0, c0, d0, in, out, len, ks);
    } else {
        const Q d10 = Q::counted(w + 12, c + Q::blocks, carry);
        Q a1 = a0, b1 = b0, c1 = c0, d1 = d10;
        rows20(a0, b0, c0, d0, a1, b1, c1, d1);
        __asm__("" : "+r"(w));
        a0 += Q::row(w), b0 += Q::row(w + 4), c0 += Q::row(w + 8), d0 += d00;
        a1 += Q::row(w), b1 += Q::row(w + 4), c1 += Q::row(w + 8), d1 += d10;
        Q::emit(a0, b0, c0, d0, in, out, len < half ? len : half, ks);
        if (len > half) Q::emit(a1, b1, c1, d1, in + half, out + half, len - half, ks);
    }
}

// ceil(len / 64) blocks from counter c in groups of V. The caller keeps the
// last block number out.
template <class V>
inline void blocks(const uint32_t w[16], uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len,
                   uint8_t *ks) {
    while (len > 0) {
        const size_t n = len < 64 * V::lanes ? len : 64 * V::lanes;
        group<V>(w, c, carry, in, out, n, ks);
        c += V::lanes;
        in += n;
        out += n;
        len -= n;
    }
}

// The same with a run that fits two sets of rows Q (up to 2 * Q::blocks
// blocks) finished as rows, which is cheaper than a group of V there.
template <class V, class Q>
inline void blocks_rows(const uint32_t w[16], uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len,
                        uint8_t *ks) {
    while (len > 128 * Q::blocks) {
        const size_t n = len < 64 * V::lanes ? len : 64 * V::lanes;
        group<V>(w, c, carry, in, out, n, ks);
        c += V::lanes;
        in += n;
        out += n;
        len -= n;
    }
    if (len > 64 * Q::blocks)
        row_group<Q, 2>(w, c, carry, in, out, len, ks);
    else if (len > 0)
        row_group<Q, 1>(w, c, carry, in, out, len, ks);
}

// One block of keystream (after the final addition) into ks.
template <class R>
inline void block(const uint32_t w[16], uint8_t *ks) {
    const R a0 = fc::load_row<R>(w), b0 = fc::load_row<R>(w + 4), c0 = fc::load_row<R>(w + 8),
            d0 = fc::load_row<R>(w + 12);
    R a = a0, b = b0, c = c0, d = d0;
    rows20(a, b, c, d);
    fc::store_row(ks, a + a0);
    fc::store_row(ks + 16, b + b0);
    fc::store_row(ks + 32, c + c0);
    fc::store_row(ks + 48, d + d0);
}

// HChaCha20: the rounds over constants, key and the 16-byte nonce; rows 0 and
// 3 without the final addition.
template <class R>
inline void hrounds(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    R a = fc::load_row<R>(constants), b = fc::load_row<R>(key), c = fc::load_row<R>(key + 16),
      d = fc::load_row<R>(nonce);
    rows20(a, b, c, d);
    fc::store_row(out, a);
    fc::store_row(out + 16, d);
}

using blocks_fn = void(const uint32_t *, uint64_t, bool, const uint8_t *, uint8_t *, size_t, uint8_t *);
using block_fn = void(const uint32_t *, uint8_t *);
using hchacha_fn = void(const uint8_t *, const uint8_t *, uint8_t *);

[[gnu::noinline, gnu::flatten]] void blocks_sse2_body(const uint32_t *w, uint64_t c, bool carry, const uint8_t *in,
                                                      uint8_t *out, size_t len, uint8_t *ks) {
    blocks<fc::V4>(w, c, carry, in, out, len, ks);
}
void blocks_sse2(const uint32_t *w, uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    blocks_sse2_body(w, c, carry, in, out, len, ks);
    fc::burn_stack();
}
[[gnu::flatten]] void block_sse2(const uint32_t *w, uint8_t *ks) { block<fc::V4>(w, ks); }
[[gnu::flatten]] void hchacha_sse2(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    hrounds<fc::V4>(key, nonce, out);
}

FC_TARGET_BEGIN("avx2")
[[gnu::noinline, gnu::flatten]] void blocks_avx2_body(const uint32_t *w, uint64_t c, bool carry, const uint8_t *in,
                                                      uint8_t *out, size_t len, uint8_t *ks) {
    blocks_rows<fc::V8, fc::Y8>(w, c, carry, in, out, len, ks);
}
void blocks_avx2(const uint32_t *w, uint64_t c, bool carry, const uint8_t *in, uint8_t *out, size_t len, uint8_t *ks) {
    blocks_avx2_body(w, c, carry, in, out, len, ks);
    fc::burn_stack();
}
[[gnu::flatten]] void block_avx2(const uint32_t *w, uint8_t *ks) { block<fc::V4s>(w, ks); }
[[gnu::flatten]] void hchacha_avx2(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    hrounds<fc::V4s>(key, nonce, out);
}
FC_TARGET_END

FC_TARGET_BEGIN("avx2,avx512f,avx512vl,avx512bw,avx512dq,bmi2")
[[gnu::flatten]] void blocks_avx512(const uint32_t *w, uint64_t c, bool carry, const uint8_t *in, uint8_t *out,
                                    size_t len, uint8_t *ks) {
    blocks_rows<fc::V16, fc::Q16>(w, c, carry, in, out, len, ks);
}
[[gnu::flatten]] void block_avx512(const uint32_t *w, uint8_t *ks) { block<fc::V4v>(w, ks); }
[[gnu::flatten]] void hchacha_avx512(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    hrounds<fc::V4v>(key, nonce, out);
}
FC_TARGET_END

FC_IFUNC(blocks_impl, blocks_fn, f.avx512 ? blocks_avx512 : f.avx2 ? blocks_avx2 : blocks_sse2);
FC_IFUNC(block_impl, block_fn, f.avx512 ? block_avx512 : f.avx2 ? block_avx2 : block_sse2);
FC_IFUNC(hchacha_impl, hchacha_fn, f.avx512 ? hchacha_avx512 : f.avx2 ? hchacha_avx2 : hchacha_sse2);

// The block counter as one number: 64-bit for an 8-byte nonce, 32-bit for 12.
inline uint64_t counter_of(const chacha20State *s) {
    return s->nonce_len == 8 ? (uint64_t(s->words[13]) << 32 | s->words[12]) : s->words[12];
}

void set_counter(chacha20State *state, uint64_t c) {
    state->words[12] = uint32_t(c);
    if (state->nonce_len == 8) state->words[13] = uint32_t(c >> 32);
}

// Generates the block the counter names into keyStream, marks it unused and
// moves the counter on. STATUS_DATA_LIMIT when the counter wraps: that block,
// the last one, is then never to be handed out.
int chacha20_core(chacha20State *state) {
    block_impl(state->words, state->keyStream);
    state->usedKeyStream = 0;
    if (state->nonce_len == 8) {
        if (++state->words[12] == 0 && ++state->words[13] == 0) return STATUS_DATA_LIMIT;
    } else if (state->nonce_len == 12) {
        if (++state->words[12] == 0) return STATUS_DATA_LIMIT;
    }
    return STATUS_OK;
}

// Fills a zeroed object: constants, key, counter 0, nonce, empty buffer.
void setup(chacha20State *state, const uint8_t *key, const uint8_t *nonce, size_t nonce_len) {
    uint32_t *w = state->words;
    for (int i = 0; i < 4; i++) w[i] = constants[i];
    for (int i = 0; i < 8; i++) w[4 + i] = fc::load_le32(key + 4 * i);
    // The nonce fills the last words; the counter words in front of it start at 0.
    const size_t first = 16 - nonce_len / 4;
    for (size_t i = 0; i < nonce_len / 4; i++) w[first + i] = fc::load_le32(nonce + 4 * i);
    state->nonce_len = nonce_len;
    state->usedKeyStream = 64;
}

void release(chacha20State *state) {
    fc::wipe(state, sizeof *state);
    free(state);
}

}  // namespace

FC_API int chacha20_init(chacha20State **pstate, const uint8_t *key, size_t key_len, const uint8_t *nonce,
                         size_t nonce_len) {
    if (pstate == nullptr || nonce == nullptr) return STATUS_NULL_ARGUMENT;
    if (key == nullptr || key_len != 32) return STATUS_BAD_KEY_LENGTH;
    if (nonce_len != 8 && nonce_len != 12 && nonce_len != 16) return STATUS_BAD_NONCE_LENGTH;

    chacha20State *state = static_cast<chacha20State *>(calloc(1, sizeof(chacha20State)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    setup(state, key, nonce, nonce_len);
    return STATUS_OK;
}

FC_API int chacha20_encrypt(chacha20State *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (state->nonce_len != 8 && state->nonce_len != 12) return STATUS_BAD_NONCE_LENGTH;
    if (len == 0) return STATUS_OK;
    if (state->exhausted) return STATUS_DATA_LIMIT;

    // Runs of blocks stop short of the last block number, which only the
    // single block path may generate (and then refuse).
    const bool wide_counter = state->nonce_len == 8;
    const uint64_t last = wide_counter ? UINT64_MAX : UINT32_MAX;
    int rc = STATUS_OK;
    while (len > 0) {
        if (state->usedKeyStream == 64) {
            const uint64_t c = counter_of(state);
            const uint64_t room = last - c;  // blocks c .. last - 1
            if (len > 64 && room > 1) {
                uint64_t count = len / 64 + (len % 64 != 0);
                size_t n = len;
                if (count > room) count = room, n = size_t(room) * 64;
                blocks_impl(state->words, c, wide_counter, in, out, n, state->keyStream);
                set_counter(state, c + count);
                state->usedKeyStream = n % 64 == 0 ? 64 : uint32_t(n % 64);
                in += n;
                out += n;
                len -= n;
                continue;
            }
            rc = chacha20_core(state);
            if (rc != STATUS_OK) {
                state->exhausted = 1;
                break;
            }
        }
        const size_t avail = 64 - state->usedKeyStream;
        const size_t n = len < avail ? len : avail;
        fc::xor_bytes(out, in, state->keyStream + state->usedKeyStream, n);
        state->usedKeyStream += uint32_t(n);
        in += n;
        out += n;
        len -= n;
    }
    return rc;
}

FC_API int chacha20_seek(chacha20State *state, uint64_t block_high, uint32_t block_low, uint32_t offset) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (state->nonce_len != 8 && state->nonce_len != 12) return STATUS_BAD_NONCE_LENGTH;
    if (offset > 63) return STATUS_POSITION_LIMIT;
    if (state->nonce_len == 12 && block_high != 0) return STATUS_POSITION_LIMIT;
    // Word 13 holds 32 bits: a larger block_high would land on another block.
    if (block_high > UINT32_MAX) return STATUS_POSITION_LIMIT;

    state->words[12] = block_low;
    if (state->nonce_len == 8) state->words[13] = uint32_t(block_high);
    const int rc = chacha20_core(state);
    if (rc == STATUS_OK) {
        state->usedKeyStream = offset;
        state->exhausted = 0;
    } else {
        state->exhausted = 1;
    }
    return rc;
}

FC_API int chacha20_destroy(chacha20State *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    release(state);
    return STATUS_OK;
}

FC_API int hchacha20(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    if (nonce == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (key == nullptr) return STATUS_NULL_ARGUMENT;

    // The temporary object of the interface is allocated and released on every
    // call (a failed allocation is reported and nothing is written), but the
    // key never enters it: the rounds run in four vector registers with no
    // spill to memory (hchacha_* in objdump -d show no store but the two to
    // out), so neither the object nor the stack holds anything to wipe. The
    // rounds come between the two calls, which the processor overlaps with them.
    chacha20State *state = static_cast<chacha20State *>(calloc(1, sizeof(chacha20State)));
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    hchacha_impl(key, nonce, out);
    free(state);
    return STATUS_OK;
}
