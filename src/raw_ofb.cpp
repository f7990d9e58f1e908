// Output feedback (NIST SP 800-38A 6.4) over any cipher object whose block is
// at most 16 bytes. The keystream is the chain of encryptions of the IV; what a
// call leaves over serves the next, and encryption and decryption are one operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/ofb_mode.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct ofbState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint64_t usedKeyStream;     // bytes of keyStream used; block_len means spent
    uint8_t keyStream[16];      // the current output block (the IV after start)
};
static_assert(std::is_standard_layout_v<ofbState>);

namespace {

constexpr size_t kMaxBlock = 16;

}  // namespace

FC_API int OFB_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, ofbState **pstate) {
    if (iv == nullptr || pstate == nullptr || cipher == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = cipher->block_len;
    // A block of 0 bytes is refused like one above 16: the keystream would never advance.
    if (block_len == 0 || block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    if (iv_len != block_len) return STATUS_OFB_BAD_IV_LENGTH;

    ofbState *state = static_cast<ofbState *>(calloc(1, sizeof(ofbState)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->cipher = cipher;
    state->usedKeyStream = block_len;
    memcpy(state->keyStream, iv, block_len);
    return STATUS_OK;
}

FC_API int OFB_encrypt(ofbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    BlockCipherObject *cipher = state->cipher;
    const size_t block_len = cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    if (len == 0) return STATUS_OK;

    uint8_t *ks = state->keyStream;
    size_t used = state->usedKeyStream;

    // Finish the block a previous call left part used.
    if (used < block_len) {
        size_t chunk = block_len - used;
        if (chunk > len) chunk = len;
        fc::xor_bytes(out, in, ks + used, chunk);
        in += chunk;
        out += chunk;
        len -= chunk;
        used += chunk;
    }

    // Each keystream block is the encryption of a copy of the one before, never
    // of the block in place, so a cipher need not support working in place.
    const BlockCipherFn encrypt = cipher->encrypt;
    alignas(16) uint8_t temp[kMaxBlock];
    int rc = STATUS_OK;
    if (block_len == 16 && len >= 16) {
        // Whole blocks alternate between keyStream and temp, each block the input
        // of the next: the same as copying it first, without a copy in the chain
        // of dependent cipher calls. keyStream gets the current block at the end.
        uint8_t *cur = ks, *next = temp;
        while (len >= 16) {
            rc = encrypt(cipher, cur, next, 16);
            if (rc != STATUS_OK) break;
            uint8_t *const t = cur;
            cur = next;
            next = t;
            fc::xor_bytes(out, in, cur, 16);
            in += 16;
            out += 16;
            len -= 16;
            used = 16;
        }
        if (cur != ks) memcpy(ks, cur, 16);
        if (rc != STATUS_OK) goto done;
    }

    // Any remaining bytes, one keystream block at a time, refilled only when needed.
    while (len > 0) {
        if (used == block_len) {
            memcpy(temp, ks, block_len);
            rc = encrypt(cipher, temp, ks, block_len);
            if (rc != STATUS_OK) goto done;
            used = 0;
        }
        size_t chunk = block_len - used;
        if (chunk > len) chunk = len;
        fc::xor_bytes(out, in, ks + used, chunk);
        in += chunk;
        out += chunk;
        len -= chunk;
        used += chunk;
    }

done:
    state->usedKeyStream = used;
    fc::wipe(temp, sizeof temp);
    return rc;
}

FC_API int OFB_decrypt(ofbState *state, const uint8_t *in, uint8_t *out, size_t len) {
    return OFB_encrypt(state, in, out, len);
}

FC_API int OFB_stop_operation(ofbState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    state->cipher->destructor(state->cipher);
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
