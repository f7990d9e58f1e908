// RC4 (the key schedule and output generator as commonly published, nothing
// dropped). Table-driven, so not constant-time: the permutation is indexed by
// secret values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/rc4_stream.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct arc4State {
    uint8_t S[256];
    uint8_t i;
    uint8_t j;
};
static_assert(std::is_standard_layout_v<arc4State>);

namespace {

// One output byte. j is kept as a byte, so its wrap costs nothing and it
// indexes S directly.
inline uint8_t next_byte(uint8_t *S, unsigned &i, uint8_t &j) {
    i = (i + 1) & 255;
    const uint8_t ti = S[i];
    j = uint8_t(j + ti);
    const uint8_t tj = S[j];
    S[i] = tj;
    S[j] = ti;
    return S[uint8_t(ti + tj)];
}

}  // namespace

FC_API int ARC4_stream_init(const uint8_t *key, uint32_t key_len, arc4State **pstate) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    if (key == nullptr) return STATUS_NULL_ARGUMENT;
    // The schedule reduces the key position modulo key_len.
    if (key_len == 0) return STATUS_BAD_KEY_LENGTH;

    arc4State *state = static_cast<arc4State *>(calloc(1, sizeof(arc4State)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    uint8_t *S = state->S;
    for (unsigned n = 0; n < 256; n++) S[n] = uint8_t(n);
    unsigned a = 0;
    uint32_t k = 0;
    for (unsigned n = 0; n < 256; n++) {
        const uint8_t t = S[n];
        a = (a + key[k] + t) & 255;
        S[n] = S[a];
        S[a] = t;
        if (++k == key_len) k = 0;
    }
    fc::wipe(&a, sizeof a);
    state->i = 0;
    state->j = 0;
    return STATUS_OK;
}

FC_API int ARC4_stream_encrypt(arc4State *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (len == 0) return STATUS_OK;
    // Unspecified by the interface, but a null here must not crash the caller.
    if (state == nullptr || in == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;

    uint8_t *S = state->S;
    unsigned i = state->i;
    uint8_t j = state->j;
    size_t n = 0;
    // Eight keystream bytes gathered into one word, XORed with eight input
    // bytes. While i does not wrap within the eight steps, S[i + 1 .. i + 8]
    // are addressed from one base without masking (i is public: the position).
    for (; n + 8 <= len; n += 8) {
        uint64_t ks = 0;
        if (i <= 247) {
            uint8_t *p = S + i;
#pragma GCC unroll 8
            for (unsigned b = 0; b < 8; b++) {
                const uint8_t ti = p[b + 1];
                j = uint8_t(j + ti);
                const uint8_t tj = S[j];
                p[b + 1] = tj;
                S[j] = ti;
                ks |= uint64_t(S[uint8_t(ti + tj)]) << (8 * b);
            }
            i += 8;
        } else {
            for (unsigned b = 0; b < 8; b++) ks |= uint64_t(next_byte(S, i, j)) << (8 * b);
        }
        uint64_t m;
        memcpy(&m, in + n, 8);
        m ^= ks;
        memcpy(out + n, &m, 8);
    }
    for (; n < len; n++) out[n] = uint8_t(in[n] ^ next_byte(S, i, j));
    state->i = uint8_t(i);
    state->j = j;
    return STATUS_OK;
}

FC_API int ARC4_stream_destroy(arc4State *state) {
    if (state == nullptr) return STATUS_OK;
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
