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
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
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

    // Whole blocks. The cipher transforms the keystream block in place: it reads
    // the block before it writes, and fails (if at all) before writing anything.
    const BlockCipherFn encrypt = cipher->encrypt;
    if (block_len == 16) {
        while (len >= 16) {
            const int rc = encrypt(cipher, ks, ks, 16);
            if (rc != STATUS_OK) {
                state->usedKeyStream = used;
                return rc;
            }
            fc::xor_bytes(out, in, ks, 16);
            in += 16;
            out += 16;
            len -= 16;
            used = 16;
        }
    }

    // Any remaining bytes, one keystream block at a time, refilled only when needed.
    while (len > 0) {
        if (used == block_len) {
            const int rc = encrypt(cipher, ks, ks, block_len);
            if (rc != STATUS_OK) {
                state->usedKeyStream = used;
                return rc;
            }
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
    state->usedKeyStream = used;
    return STATUS_OK;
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
