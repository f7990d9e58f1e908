// Salsa20 (20 rounds, 16- or 32-byte key, 8-byte nonce, 64-bit block counter)
// and the Salsa20/8 core of scrypt (RFC 7914 section 3). The stream runs four
// blocks at once in SSE2 lanes when whole blocks are wanted; the keystream is
// otherwise generated lazily, a block only when its first byte is needed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/salsa20_stream.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/simd4.hpp"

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

// rounds / 2 double rounds (column round, then row round) on x.
template <class W>
inline void double_rounds(W x[16], unsigned rounds) {
    for (unsigned r = 0; r < rounds; r += 2) {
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

// One block: out = rounds of in, plus in, little-endian; then the 64-bit
// counter in words 8, 9 moves on. The counter is one 64-bit addition, never a
// branch: in the scrypt core these words are secret.
inline void salsa20_block(unsigned rounds, uint32_t in[16], uint8_t out[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = in[i];
    double_rounds(x, rounds);
    for (int i = 0; i < 16; i++) fc::store_le32(out + 4 * i, x[i] + in[i]);
    const uint64_t counter = (uint64_t(in[9]) << 32 | in[8]) + 1;
    in[8] = uint32_t(counter);
    in[9] = uint32_t(counter >> 32);
}

// Four consecutive blocks from the counter in words 8, 9, XORed from in into
// out (256 bytes); the counter moves on by 4 (modulo 2^64, like the single
// block path).
void salsa20_blocks4(uint32_t words[16], const uint8_t *in, uint8_t *out) {
    const uint64_t c = uint64_t(words[9]) << 32 | words[8];
    const uint64_t c1 = c + 1, c2 = c + 2, c3 = c + 3;
    fc::V4 init[16];
    for (int i = 0; i < 16; i++) init[i] = fc::splat(words[i]);
    init[8] = fc::lanes(uint32_t(c), uint32_t(c1), uint32_t(c2), uint32_t(c3));
    init[9] = fc::lanes(uint32_t(c >> 32), uint32_t(c1 >> 32), uint32_t(c2 >> 32), uint32_t(c3 >> 32));
    fc::V4 x[16];
    for (int i = 0; i < 16; i++) x[i] = init[i];
    double_rounds(x, 20);
    for (int i = 0; i < 16; i++) x[i] += init[i];
    for (int g = 0; g < 4; g++) fc::xor_transposed(x + 4 * g, in + 16 * g, out + 16 * g);
    const uint64_t next = c + 4;
    words[8] = uint32_t(next);
    words[9] = uint32_t(next >> 32);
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
            if (len >= 256) {
                // Whole blocks, none of it kept: the buffer stays empty.
                salsa20_blocks4(state->words, in, out);
                in += 256;
                out += 256;
                len -= 256;
                continue;
            }
            salsa20_block(20, state->words, state->keyStream);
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
    // Both inputs are read in full before out is written, so out may alias them.
    uint32_t scratch[16];
    for (int i = 0; i < 16; i++) scratch[i] = fc::load_le32(x + 4 * i) ^ fc::load_le32(y + 4 * i);
    salsa20_block(8, scratch, out);
    fc::wipe(scratch, sizeof scratch);
    return STATUS_OK;
}
