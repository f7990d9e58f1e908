// DES (FIPS 46-3) as a block cipher object with an 8-byte block. The DES core
// is LibTomCrypt's: its single-DES interface makes both schedules and runs one
// block (big-endian words, full initial and final permutations) per call.
#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/des_cipher.h"
#include "internal/export.hpp"

namespace {

// Laid out as LibTomCrypt's struct des_key (ek, dk), so that a pointer to it can
// be handed to des_ecb_encrypt/des_ecb_decrypt, which read only that member of
// the symmetric_key union. Keeping just these 256 bytes instead of the 4 KiB union
// keeps the object small.
struct desSchedules {
    uint32_t enc_subkeys[32];
    uint32_t dec_subkeys[32];
};
static_assert(sizeof(desSchedules) == sizeof(des_key));
static_assert(offsetof(desSchedules, dec_subkeys) == offsetof(des_key, dk));
static_assert(sizeof(ulong32) == sizeof(uint32_t));

struct desState {
    BlockCipherObject head;
    desSchedules subkeys;
};
static_assert(std::is_standard_layout_v<desState>);
static_assert(offsetof(desState, head) == 0);

inline symmetric_key *as_ltc(const desSchedules *s) {
    return reinterpret_cast<symmetric_key *>(const_cast<desSchedules *>(s));
}

template <bool kEncrypt>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = obj->block_len;
    symmetric_key *key = as_ltc(&reinterpret_cast<const desState *>(obj)->subkeys);
    // LibTomCrypt reads the whole block into two words before it writes, so out may be in.
    while (len >= block_len) {
        if constexpr (kEncrypt)
            des_ecb_encrypt(in, out, key);
        else
            des_ecb_decrypt(in, out, key);
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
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
    fc::wipe(state, sizeof(desState));
    free(state);
    return STATUS_OK;
}

FC_API int DES_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate) {
    if (key == nullptr || pstate == nullptr) return STATUS_NULL_ARGUMENT;

    desState *state = static_cast<desState *>(calloc(1, sizeof(desState)));
    *pstate = reinterpret_cast<BlockCipherObject *>(state);
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->head.encrypt = DES_encrypt;
    state->head.decrypt = DES_decrypt;
    state->head.destructor = DES_stop_operation;
    state->head.block_len = 8;

    if (key_len != 8) {
        free(state);
        *pstate = nullptr;
        return STATUS_BAD_KEY_LENGTH;
    }

    // des_setup writes into a full symmetric_key; only its DES schedules are kept.
    symmetric_key scratch;
    des_setup(key, 8, 0, &scratch);
    memcpy(state->subkeys.enc_subkeys, scratch.des.ek, sizeof state->subkeys.enc_subkeys);
    memcpy(state->subkeys.dec_subkeys, scratch.des.dk, sizeof state->subkeys.dec_subkeys);
    fc::wipe(&scratch, sizeof scratch);
    return STATUS_OK;
}
