// Cipher block chaining (NIST SP 800-38A 6.2) over any cipher object whose
// block is at most 16 bytes. No padding; the chaining value carries across calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/cbc_mode.h"
#include "internal/export.hpp"

struct cbcState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint8_t iv[16];             // chaining value in the first block_len bytes
};
static_assert(std::is_standard_layout_v<cbcState>);

namespace {

constexpr size_t kMaxBlock = 16;

inline void xor_block(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n) {
    if (n == 16) {  // the common case in two word operations
        uint64_t x[2], y[2];
        memcpy(x, a, 16);
        memcpy(y, b, 16);
        x[0] ^= y[0];
        x[1] ^= y[1];
        memcpy(out, x, 16);
        return;
    }
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

FC_API int CBC_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, cbcState **pstate) {
    if (iv == nullptr || pstate == nullptr || cipher == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    if (iv_len != block_len) return STATUS_CBC_BAD_IV_LENGTH;

    cbcState *state = static_cast<cbcState *>(calloc(1, sizeof(cbcState)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->cipher = cipher;
    memcpy(state->iv, iv, block_len);
    return STATUS_OK;
}

FC_API int CBC_encrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    BlockCipherObject *cipher = state->cipher;
    const size_t block_len = cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;

    uint8_t chain[kMaxBlock], temp[kMaxBlock];
    memcpy(chain, state->iv, block_len);
    while (len >= block_len) {
        xor_block(temp, in, chain, block_len);
        const int rc = cipher->encrypt(cipher, temp, out, block_len);
        if (rc != STATUS_OK) {
            fc::wipe(temp, sizeof temp);
            return rc;
        }
        memcpy(chain, out, block_len);
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    memcpy(state->iv, chain, block_len);
    fc::wipe(temp, sizeof temp);
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

FC_API int CBC_decrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    BlockCipherObject *cipher = state->cipher;
    const size_t block_len = cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;

    uint8_t chain[kMaxBlock], temp[kMaxBlock];
    memcpy(chain, state->iv, block_len);
    while (len >= block_len) {
        const int rc = cipher->decrypt(cipher, in, temp, block_len);
        if (rc != STATUS_OK) {
            fc::wipe(temp, sizeof temp);
            return rc;
        }
        xor_block(temp, temp, chain, block_len);
        // Save the ciphertext before writing: out may be in.
        memcpy(chain, in, block_len);
        memcpy(out, temp, block_len);
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    memcpy(state->iv, chain, block_len);
    fc::wipe(temp, sizeof temp);
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

FC_API int CBC_stop_operation(cbcState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    state->cipher->destructor(state->cipher);
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
