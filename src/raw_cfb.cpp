// Cipher feedback (NIST SP 800-38A 6.3) over any cipher object, with segments
// of 1 to block_len bytes. A segment a call leaves half done is continued by the
// next call; the next cipher call is made only when a further byte needs it.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/cfb_mode.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct cfbState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint64_t segment_len;       // 1 to block_len
    uint64_t usedKeyStream;     // bytes of the current segment processed, 0 to segment_len
    uint8_t *keyStream;         // block_len bytes: the cipher output for the current segment
    uint8_t *next_iv;           // block_len bytes: the next cipher input being assembled
};
static_assert(std::is_standard_layout_v<cfbState>);

namespace {

using fc::load128;
using fc::store128;

// Frees next_iv, then keyStream, then the object.
void release(struct cfbState *state, size_t block_len) {
    if (state->next_iv != nullptr) {
        fc::wipe(state->next_iv, block_len);
        free(state->next_iv);
    }
    if (state->keyStream != nullptr) {
        fc::wipe(state->keyStream, block_len);
        free(state->keyStream);
    }
    fc::wipe(state, sizeof *state);
    free(state);
}

// Whole 16-byte segments of a 16-byte cipher, the chaining kept in 16-byte
// loads and stores so that each cipher input is forwarded from a single store.
// Entered with the segment spent; returns the cipher's status, with in, out and
// len moved past the segments done (len is below 16 on success).
template <bool kDecrypt>
int full_blocks(struct cfbState *state, const uint8_t *&in, uint8_t *&out, size_t &len) {
    BlockCipherObject *cipher = state->cipher;
    const BlockCipherFn encrypt = cipher->encrypt;
    uint8_t *ks = state->keyStream, *next_iv = state->next_iv;
    while (len >= 16) {
        const int rc = encrypt(cipher, next_iv, ks, 16);
        if (rc != STATUS_OK) return rc;
        const __m128i x = load128(in);
        const __m128i y = _mm_xor_si128(x, load128(ks));
        store128(next_iv, kDecrypt ? x : y);
        store128(out, y);
        in += 16;
        out += 16;
        len -= 16;
    }
    return STATUS_OK;
}

// CFB-8 over a 16-byte cipher: the shift of the cipher input by one byte and the
// new ciphertext byte are combined in a register and stored once.
template <bool kDecrypt>
int byte_segments(struct cfbState *state, const uint8_t *&in, uint8_t *&out, size_t &len) {
    BlockCipherObject *cipher = state->cipher;
    const BlockCipherFn encrypt = cipher->encrypt;
    uint8_t *ks = state->keyStream, *next_iv = state->next_iv;
    while (len > 0) {
        const int rc = encrypt(cipher, next_iv, ks, 16);
        if (rc != STATUS_OK) return rc;
        const uint8_t x = *in, y = uint8_t(x ^ ks[0]);
        const uint8_t c = kDecrypt ? x : y;
        const __m128i shifted = _mm_srli_si128(load128(next_iv), 1);
        store128(next_iv, _mm_or_si128(shifted, _mm_slli_si128(_mm_cvtsi32_si128(c), 15)));
        *out = y;
        in++;
        out++;
        len--;
    }
    return STATUS_OK;
}

template <bool kDecrypt>
int CFB_transcrypt(struct cfbState *cfbState, const uint8_t *in, uint8_t *out, size_t len) {
    const size_t segment_len = cfbState->segment_len;
    FC_ASSERT(cfbState->usedKeyStream <= segment_len);
    if (len == 0) return STATUS_OK;

    BlockCipherObject *cipher = cfbState->cipher;
    const size_t block_len = cipher->block_len;
    uint8_t *ks = cfbState->keyStream, *next_iv = cfbState->next_iv;
    size_t used = cfbState->usedKeyStream;

    while (len > 0) {
        if (used == segment_len) {
            // Whole segments of the common shapes take a path without byte loops.
            if (block_len == 16 && segment_len == 16 && len >= 16) {
                const int rc = full_blocks<kDecrypt>(cfbState, in, out, len);
                if (rc != STATUS_OK) {
                    cfbState->usedKeyStream = used;
                    return rc;
                }
                continue;
            }
            if (block_len == 16 && segment_len == 1) {
                const int rc = byte_segments<kDecrypt>(cfbState, in, out, len);
                cfbState->usedKeyStream = used;
                return rc;
            }
            const int rc = cipher->encrypt(cipher, next_iv, ks, block_len);
            if (rc != STATUS_OK) {
                cfbState->usedKeyStream = used;
                return rc;
            }
            memmove(next_iv, next_iv + segment_len, block_len - segment_len);
            used = 0;
        }
        size_t chunk = segment_len - used;
        if (chunk > len) chunk = len;
        uint8_t *feedback = next_iv + (block_len - segment_len) + used;
        const uint8_t *k = ks + used;
        for (size_t i = 0; i < chunk; i++) {
            // Decryption saves the ciphertext byte before writing, encryption
            // after: either way out may be in.
            const uint8_t x = in[i];
            const uint8_t y = uint8_t(x ^ k[i]);
            if (kDecrypt) feedback[i] = x;
            out[i] = y;
            if (!kDecrypt) feedback[i] = y;
        }
        in += chunk;
        out += chunk;
        len -= chunk;
        used += chunk;
    }
    cfbState->usedKeyStream = used;
    return STATUS_OK;
}

}  // namespace

FC_API int CFB_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, size_t segment_len,
                               cfbState **pstate) {
    if (iv == nullptr || pstate == nullptr || cipher == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = cipher->block_len;
    if (iv_len != block_len) return STATUS_CFB_BAD_IV_LENGTH;
    if (segment_len > iv_len || segment_len == 0) return STATUS_CFB_BAD_SEGMENT_LENGTH;

    cfbState *state = static_cast<cfbState *>(calloc(1, sizeof(cfbState)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->next_iv = static_cast<uint8_t *>(calloc(1, block_len));
    state->keyStream = state->next_iv == nullptr ? nullptr : static_cast<uint8_t *>(calloc(1, block_len));
    if (state->next_iv == nullptr || state->keyStream == nullptr) {
        release(state, block_len);
        *pstate = nullptr;
        return STATUS_OUT_OF_MEMORY;
    }
    state->cipher = cipher;
    state->segment_len = segment_len;
    state->usedKeyStream = 0;
    memcpy(state->next_iv, iv + segment_len, block_len - segment_len);

    const int rc = cipher->encrypt(cipher, iv, state->keyStream, block_len);
    if (rc != STATUS_OK) {
        // Returned with the object left at *pstate on purpose: it owns the cipher
        // now and the caller stops it. Its first segment is marked spent, with the
        // whole IV as the pending cipher input, so the first data call retries the
        // encryption instead of using keystream that was never produced.
        memcpy(state->next_iv, iv, block_len);
        state->usedKeyStream = segment_len;
    }
    return rc;
}

FC_API int CFB_encrypt(cfbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    return CFB_transcrypt<false>(state, in, out, len);
}

FC_API int CFB_decrypt(cfbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    return CFB_transcrypt<true>(state, in, out, len);
}

FC_API int CFB_stop_operation(cfbState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = state->cipher->block_len;
    state->cipher->destructor(state->cipher);
    release(state, block_len);
    return STATUS_OK;
}
