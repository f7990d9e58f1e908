// DES (FIPS 46-3) as a block cipher object with an 8-byte block. The DES core
// is LibTomCrypt's (internal/ltc_des.hpp): its single-DES interface makes both
// schedules and runs one block (big-endian words, full initial and final
// permutations) per call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/des_cipher.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/ltc_des.hpp"

namespace {

// An object is one heap allocation whose first member is the generic BlockCipherObject, so a
// pointer to the head also addresses the whole desState. The start function fills the head's
// function pointers and expands the key into both schedules; encryption and decryption then only
// read them, through one template that fixes the direction at compile time. The stop function ends
// the object's life.
struct desState {
    BlockCipherObject head;
    fc::DesSchedules subkeys;  // enc_subkeys, dec_subkeys
};
static_assert(std::is_standard_layout_v<desState>);
static_assert(offsetof(desState, head) == 0);

template <bool kEncrypt>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    // Null buffers are rejected even when len is 0.
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const fc::DesSchedules *subkeys = &reinterpret_cast<const desState *>(obj)->subkeys;
    return fc::des_blocks<kEncrypt, 1>(subkeys, in, out, len, obj->block_len);
}

int DES_encrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<true>(state, in, out, len);
}

int DES_decrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<false>(state, in, out, len);
}

}  // namespace

FC_API int DES_stop_operation(BlockCipherObject *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    // The size must be that of desState: sizeof *state would cover just the head and leave the
    // subkeys in freed memory.
    fc::wipe(state, sizeof(desState));
    free(state);
    return STATUS_OK;
}

FC_API int DES_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate) {
    if (key == nullptr || pstate == nullptr) return STATUS_NULL_ARGUMENT;

    desState *state = static_cast<desState *>(calloc(1, sizeof(desState)));
    *pstate = reinterpret_cast<BlockCipherObject *>(state);
    // *pstate is already null here, so the caller holds no stale pointer.
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->head.encrypt = DES_encrypt;
    state->head.decrypt = DES_decrypt;
    state->head.destructor = DES_stop_operation;
    state->head.block_len = 8;

    // No key material has been stored yet, so freeing without a wipe leaks none.
    if (key_len != 8) {
        free(state);
        *pstate = nullptr;
        return STATUS_BAD_KEY_LENGTH;
    }

    fc::des_schedules(key, state->subkeys.enc_subkeys, state->subkeys.dec_subkeys);
    return STATUS_OK;
}
