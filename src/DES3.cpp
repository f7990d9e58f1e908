// Triple DES (TDEA, NIST SP 800-67) as a block cipher object with an 8-byte
// block: E(K3, D(K2, E(K1, B))) and its inverse, composed from three calls of
// LibTomCrypt's single-DES block routine. A 16-byte key is K1 K2 with K3 = K1.
#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/tdes_cipher.h"
#include "internal/export.hpp"

namespace {

// One stage of the cascade, laid out as LibTomCrypt's struct des_key: des_ecb_encrypt
// runs the stage's enc_subkeys, des_ecb_decrypt its dec_subkeys. Pairing schedule i
// of encryption with schedule i of decryption in stage i lets both directions walk
// the stages 0, 1, 2 with one routine each.
struct des3Stage {
    uint32_t enc_subkeys[32];
    uint32_t dec_subkeys[32];
};
static_assert(sizeof(des3Stage) == sizeof(des_key));
static_assert(offsetof(des3Stage, dec_subkeys) == offsetof(des_key, dk));
static_assert(sizeof(ulong32) == sizeof(uint32_t));

struct des3State {
    BlockCipherObject head;
    des3Stage stages[3];
};
static_assert(std::is_standard_layout_v<des3State>);
static_assert(offsetof(des3State, head) == 0);

inline symmetric_key *as_ltc(const des3Stage *s) {
    return reinterpret_cast<symmetric_key *>(const_cast<des3Stage *>(s));
}

template <bool kEncrypt>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = obj->block_len;
    const des3Stage *stages = reinterpret_cast<const des3State *>(obj)->stages;
    symmetric_key *k0 = as_ltc(&stages[0]), *k1 = as_ltc(&stages[1]), *k2 = as_ltc(&stages[2]);
    while (len >= block_len) {
        // The first stage reads the whole input block before anything is written,
        // the other two work on out alone, so out may be in.
        if constexpr (kEncrypt) {
            des_ecb_encrypt(in, out, k0);
            des_ecb_encrypt(out, out, k1);
            des_ecb_encrypt(out, out, k2);
        } else {
            des_ecb_decrypt(in, out, k0);
            des_ecb_decrypt(out, out, k1);
            des_ecb_decrypt(out, out, k2);
        }
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

int DES3_encrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<true>(state, in, out, len);
}

int DES3_decrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<false>(state, in, out, len);
}

// The encrypting and decrypting DES schedules of one 8-byte key.
void schedules(const uint8_t *key, uint32_t enc[32], uint32_t dec[32]) {
    symmetric_key scratch;
    des_setup(key, 8, 0, &scratch);
    memcpy(enc, scratch.des.ek, 32 * sizeof(uint32_t));
    memcpy(dec, scratch.des.dk, 32 * sizeof(uint32_t));
    fc::wipe(&scratch, sizeof scratch);
}

}  // namespace

FC_API int DES3_stop_operation(BlockCipherObject *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    fc::wipe(state, sizeof(des3State));
    free(state);
    return STATUS_OK;
}

FC_API int DES3_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate) {
    if (key == nullptr || pstate == nullptr) return STATUS_NULL_ARGUMENT;

    des3State *state = static_cast<des3State *>(calloc(1, sizeof(des3State)));
    *pstate = reinterpret_cast<BlockCipherObject *>(state);
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->head.encrypt = DES3_encrypt;
    state->head.decrypt = DES3_decrypt;
    state->head.destructor = DES3_stop_operation;
    state->head.block_len = 8;

    if (key_len != 16 && key_len != 24) {
        free(state);
        *pstate = nullptr;
        return STATUS_BAD_KEY_LENGTH;
    }

    const uint8_t *k1 = key, *k2 = key + 8, *k3 = key_len == 24 ? key + 16 : key;
    uint32_t e1[32], d1[32], e2[32], d2[32], e3[32], d3[32];
    schedules(k1, e1, d1);
    schedules(k2, e2, d2);
    schedules(k3, e3, d3);
    // Encryption: E(K1), D(K2), E(K3); decryption: D(K3), E(K2), D(K1).
    des3Stage *s = state->stages;
    memcpy(s[0].enc_subkeys, e1, sizeof e1);
    memcpy(s[1].enc_subkeys, d2, sizeof d2);
    memcpy(s[2].enc_subkeys, e3, sizeof e3);
    memcpy(s[0].dec_subkeys, d3, sizeof d3);
    memcpy(s[1].dec_subkeys, e2, sizeof e2);
    memcpy(s[2].dec_subkeys, d1, sizeof d1);
    fc::wipe(e1, sizeof e1);
    fc::wipe(d1, sizeof d1);
    fc::wipe(e2, sizeof e2);
    fc::wipe(d2, sizeof d2);
    fc::wipe(e3, sizeof e3);
    fc::wipe(d3, sizeof d3);
    return STATUS_OK;
}
