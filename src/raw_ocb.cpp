// OCB authenticated encryption (RFC 7253 sections 4.1 to 4.3) over a cipher
// object with a 16-byte block. The host derives Offset_0 from the nonce and
// truncates the tag. Associated data and message are streamed separately; the
// whole L table is built at start so a block costs one lookup and one cipher call.
#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/ocb_mode.h"
#include "internal/bytes.hpp"
#include "internal/ct.hpp"
#include "internal/export.hpp"

struct ocbState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint8_t L_star[16];         // E(0^128)
    uint8_t L_dollar[16];       // double(L_*)
    uint8_t L[65][16];          // L_0 = double(L_$), L_i = double(L_(i-1)); L_64 serves index 0
    uint64_t counter_A;         // index of the next whole associated-data block
    uint8_t offset_A[16];
    uint8_t sum[16];
    uint64_t counter_P;  // index of the next whole message block
    uint8_t offset_P[16];
    uint8_t checksum[16];
    // Set by a call whose length is not a whole number of blocks: RFC 7253 allows
    // nothing after a partial block, and a further one would take Offset_* again.
    uint8_t closed_A;
    uint8_t closed_P;
};
static_assert(std::is_standard_layout_v<ocbState>);

namespace {

constexpr size_t kBlock = 16;

using fc::load128;
using fc::store128;

// RFC 7253 double(): a left shift of the big-endian 128-bit value, with 0x87
// folded in by a mask made from the bit shifted out, never by a branch.
void double_block(uint8_t out[16], const uint8_t in[16]) {
    const uint64_t hi = fc::load_be64(in), lo = fc::load_be64(in + 8);
    const uint64_t mask = fc::ct_bit_mask(hi >> 63);
    fc::store_be64(out, hi << 1 | lo >> 63);
    fc::store_be64(out + 8, lo << 1 ^ (mask & 0x87));
}

// ntz(i) for a block index; 64 for an index of 0, which selects L_64.
inline unsigned ntz(uint64_t i) { return unsigned(std::countr_zero(i)); }

// A counter of 0 on entry means the object never finished its start (L is not
// computed) or a stream already wrapped its block counter: either way nothing it
// would produce could be trusted, so it is refused.
inline bool usable(const ocbState *state) { return state->counter_A != 0 && state->counter_P != 0; }

template <bool kEncrypt>
int transcrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (!usable(state)) return STATUS_INVALID_CALL;
    if (len != 0 && state->closed_P) return STATUS_INVALID_CALL;
    if (len % kBlock != 0) state->closed_P = 1;
    BlockCipherObject *cipher = state->cipher;
    const BlockCipherFn fn = kEncrypt ? cipher->encrypt : cipher->decrypt;
    __m128i offset = load128(state->offset_P), checksum = load128(state->checksum);
    uint64_t counter = state->counter_P;
    alignas(16) uint8_t temp[kBlock];
    int rc = STATUS_OK;

    while (len >= kBlock) {
        offset = _mm_xor_si128(offset, load128(state->L[ntz(counter)]));
        // The input block is held in a register before anything is written, so the
        // checksum sees the plaintext even when out is in.
        const __m128i input = load128(in);
        store128(temp, _mm_xor_si128(offset, input));
        if (++counter == 0) {
            rc = STATUS_DATA_LIMIT;
            goto done;
        }
        rc = fn(cipher, temp, out, kBlock);
        if (rc != STATUS_OK) goto done;
        {
            const __m128i output = _mm_xor_si128(load128(out), offset);
            store128(out, output);
            checksum = _mm_xor_si128(checksum, kEncrypt ? input : output);
        }
        in += kBlock;
        out += kBlock;
        len -= kBlock;
    }

    if (len > 0) {
        // Offset_*, and the pad from it (the forward cipher in both directions).
        offset = _mm_xor_si128(offset, load128(state->L_star));
        alignas(16) uint8_t pad[kBlock], plain[kBlock] = {};
        store128(temp, offset);
        rc = cipher->encrypt(cipher, temp, pad, kBlock);
        if (rc == STATUS_OK) {
            for (size_t i = 0; i < len; i++) {
                const uint8_t x = in[i];
                const uint8_t y = uint8_t(x ^ pad[i]);
                out[i] = y;
                plain[i] = kEncrypt ? x : y;
            }
            plain[len] = 0x80;  // the single 1 bit RFC 7253 appends to P_*
            checksum = _mm_xor_si128(checksum, load128(plain));
        }
        fc::wipe(pad, sizeof pad);
        fc::wipe(plain, sizeof plain);
    }

done:
    store128(state->offset_P, offset);
    store128(state->checksum, checksum);
    state->counter_P = counter;
    fc::wipe(temp, sizeof temp);
    return rc;
}

}  // namespace

FC_API int OCB_start_operation(BlockCipherObject *cipher, const uint8_t *offset_0, size_t offset_0_len,
                               ocbState **pstate) {
    if (cipher == nullptr || pstate == nullptr || offset_0 == nullptr) return STATUS_NULL_ARGUMENT;
    if (cipher->block_len != kBlock || offset_0_len != kBlock) return STATUS_BAD_BLOCK_LENGTH;

    ocbState *state = static_cast<ocbState *>(calloc(1, sizeof(ocbState)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->cipher = cipher;

    // The checksum is still all zero: it serves as the zero block.
    const int rc = cipher->encrypt(cipher, state->checksum, state->L_star, kBlock);
    if (rc != STATUS_OK) return rc;

    double_block(state->L_dollar, state->L_star);
    double_block(state->L[0], state->L_dollar);
    for (size_t i = 1; i < 65; i++) double_block(state->L[i], state->L[i - 1]);
    state->counter_A = 1;
    state->counter_P = 1;
    memcpy(state->offset_P, offset_0, kBlock);
    return STATUS_OK;
}

FC_API int OCB_transcrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len, int direction) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    FC_ASSERT(OCB_ENCRYPT==direction || OCB_DECRYPT==direction);
    return direction == OCB_ENCRYPT ? transcrypt<true>(state, in, out, len) : transcrypt<false>(state, in, out, len);
}

FC_API int OCB_encrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    return transcrypt<true>(state, in, out, len);
}

FC_API int OCB_decrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    return transcrypt<false>(state, in, out, len);
}

// RFC 7253 HASH over the associated data, continued across calls.
FC_API int OCB_update(ocbState *state, const uint8_t *in, size_t len) {
    if (state == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    if (!usable(state)) return STATUS_INVALID_CALL;
    if (len != 0 && state->closed_A) return STATUS_INVALID_CALL;
    if (len % kBlock != 0) state->closed_A = 1;
    BlockCipherObject *cipher = state->cipher;
    __m128i offset = load128(state->offset_A), sum = load128(state->sum);
    uint64_t counter = state->counter_A;
    alignas(16) uint8_t temp[kBlock];
    int rc = STATUS_OK;

    while (len >= kBlock) {
        offset = _mm_xor_si128(offset, load128(state->L[ntz(counter)]));
        store128(temp, _mm_xor_si128(offset, load128(in)));
        if (++counter == 0) {
            rc = STATUS_DATA_LIMIT;
            goto done;
        }
        rc = cipher->encrypt(cipher, temp, temp, kBlock);
        if (rc != STATUS_OK) goto done;
        sum = _mm_xor_si128(sum, load128(temp));
        in += kBlock;
        len -= kBlock;
    }
    if (len > 0) {
        uint8_t block[kBlock] = {};
        memcpy(block, in, len);
        block[len] = 0x80;
        store128(temp, _mm_xor_si128(_mm_xor_si128(load128(block), offset), load128(state->L_star)));
        fc::wipe(block, sizeof block);
        rc = cipher->encrypt(cipher, temp, temp, kBlock);
        if (rc == STATUS_OK) sum = _mm_xor_si128(sum, load128(temp));
    }

done:
    store128(state->offset_A, offset);
    store128(state->sum, sum);
    state->counter_A = counter;
    fc::wipe(temp, sizeof temp);
    return rc;
}

FC_API int OCB_digest(ocbState *state, uint8_t *tag, size_t tag_len) {
    if (state == nullptr || tag == nullptr) return STATUS_NULL_ARGUMENT;
    if (tag_len != kBlock) return STATUS_BAD_TAG_LENGTH;
    if (!usable(state)) return STATUS_INVALID_CALL;
    BlockCipherObject *cipher = state->cipher;
    alignas(16) uint8_t temp[kBlock], full[kBlock];
    store128(temp, _mm_xor_si128(_mm_xor_si128(load128(state->checksum), load128(state->offset_P)),
                                 load128(state->L_dollar)));
    // Into a local first: a failing cipher leaves tag untouched.
    const int rc = cipher->encrypt(cipher, temp, full, kBlock);
    if (rc == STATUS_OK) store128(tag, _mm_xor_si128(load128(full), load128(state->sum)));
    fc::wipe(temp, sizeof temp);
    fc::wipe(full, sizeof full);
    return rc;
}

FC_API int OCB_stop_operation(ocbState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    state->cipher->destructor(state->cipher);
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
