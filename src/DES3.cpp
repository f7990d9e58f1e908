// Triple DES (TDEA, NIST SP 800-67) as a block cipher object with an 8-byte
// block: E(K3, D(K2, E(K1, B))) and its inverse, composed from three calls of
// LibTomCrypt's single-DES block routine (internal/ltc_des.hpp). A 16-byte key
// is K1 K2 with K3 = K1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/tdes_cipher.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/ltc_des.hpp"

namespace {

// Stage i of the cascade holds schedule i of encryption and schedule i of
// decryption (as enc_subkeys and dec_subkeys), so that both directions walk the
// stages 0, 1, 2 with one LibTomCrypt routine each.
struct des3State {
    BlockCipherObject head;
    fc::DesSchedules stages[3];
};
static_assert(std::is_standard_layout_v<des3State>);
static_assert(offsetof(des3State, head) == 0);

template <bool kEncrypt>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const fc::DesSchedules *stages = reinterpret_cast<const des3State *>(obj)->stages;
    return fc::des_blocks<kEncrypt, 3>(stages, in, out, len, obj->block_len);
}

int DES3_encrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<true>(state, in, out, len);
}

int DES3_decrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<false>(state, in, out, len);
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
    fc::des_schedules(k1, e1, d1);
    fc::des_schedules(k2, e2, d2);
    fc::des_schedules(k3, e3, d3);
    // Encryption: E(K1), D(K2), E(K3); decryption: D(K3), E(K2), D(K1).
    fc::DesSchedules *s = state->stages;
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
