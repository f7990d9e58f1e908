// Cipher block chaining (NIST SP 800-38A 6.2) over any cipher object whose
// block is at most 16 bytes. No padding; the chaining value carries across calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/cbc_mode.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct cbcState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint8_t iv[16];             // chaining value in the first block_len bytes
};
static_assert(std::is_standard_layout_v<cbcState>);

namespace {

constexpr size_t kMaxBlock = 16;

}  // namespace

FC_API int CBC_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, cbcState **pstate) {
    if (iv == nullptr || pstate == nullptr || cipher == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = cipher->block_len;
    // A block of 0 bytes is refused like one above 16: the block loops would never advance.
    if (block_len == 0 || block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    if (iv_len != block_len) return STATUS_CBC_BAD_IV_LENGTH;

    cbcState *state = static_cast<cbcState *>(calloc(1, sizeof(cbcState)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->cipher = cipher;
    memcpy(state->iv, iv, block_len);
    return STATUS_OK;
}

namespace {

// The block loops, with the block length a compile-time constant for the
// ciphers we ship (16 and 8; kN 0 reads it at run time) so that the chaining
// value stays in registers between cipher calls.
template <size_t kN>
int encrypt_blocks(cbcState *state, const uint8_t *in, uint8_t *out, size_t len, size_t block_len) {
    const size_t n = kN != 0 ? kN : block_len;
    BlockCipherObject *cipher = state->cipher;
    uint8_t chain[kMaxBlock], temp[kMaxBlock];
    memcpy(chain, state->iv, n);
    while (len >= n) {
        fc::xor_bytes(temp, in, chain, n);
        const int rc = cipher->encrypt(cipher, temp, out, n);
        if (rc != STATUS_OK) {
            fc::wipe(temp, sizeof temp);
            return rc;
        }
        memcpy(chain, out, n);
        in += n;
        out += n;
        len -= n;
    }
    memcpy(state->iv, chain, n);
    fc::wipe(temp, sizeof temp);
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

template <size_t kN>
int decrypt_blocks(cbcState *state, const uint8_t *in, uint8_t *out, size_t len, size_t block_len) {
    const size_t n = kN != 0 ? kN : block_len;
    BlockCipherObject *cipher = state->cipher;
    uint8_t chain[kMaxBlock], temp[kMaxBlock];
    memcpy(chain, state->iv, n);
    while (len >= n) {
        const int rc = cipher->decrypt(cipher, in, temp, n);
        if (rc != STATUS_OK) {
            fc::wipe(temp, sizeof temp);
            return rc;
        }
        fc::xor_bytes(temp, temp, chain, n);
        // Save the ciphertext before writing: out may be in.
        memcpy(chain, in, n);
        memcpy(out, temp, n);
        in += n;
        out += n;
        len -= n;
    }
    memcpy(state->iv, chain, n);
    fc::wipe(temp, sizeof temp);
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

}  // namespace

FC_API int CBC_encrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = state->cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    switch (block_len) {
        case 16: return encrypt_blocks<16>(state, in, out, len, block_len);
        case 8: return encrypt_blocks<8>(state, in, out, len, block_len);
        default: return encrypt_blocks<0>(state, in, out, len, block_len);
    }
}

FC_API int CBC_decrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = state->cipher->block_len;
    if (block_len > kMaxBlock) return STATUS_BAD_BLOCK_LENGTH;
    switch (block_len) {
        case 16: return decrypt_blocks<16>(state, in, out, len, block_len);
        case 8: return decrypt_blocks<8>(state, in, out, len, block_len);
        default: return decrypt_blocks<0>(state, in, out, len, block_len);
    }
}

FC_API int CBC_stop_operation(cbcState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    state->cipher->destructor(state->cipher);
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}
