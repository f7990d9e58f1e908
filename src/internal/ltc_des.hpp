// The DES core of LibTomCrypt on schedules of our own. LibTomCrypt keeps a DES
// key in a 4 KiB symmetric_key union; of it, des_ecb_encrypt and
// des_ecb_decrypt read only the des member, two 32-word schedules. A
// DesSchedules is laid out as that member, so the objects keep 256 bytes per
// DES key and hand a pointer to them to LibTomCrypt as its union.
#pragma once

#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"

namespace fc {

struct DesSchedules {
    uint32_t enc_subkeys[32];  // run by des_ecb_encrypt
    uint32_t dec_subkeys[32];  // run by des_ecb_decrypt
};
static_assert(sizeof(DesSchedules) == sizeof(des_key));
static_assert(offsetof(DesSchedules, dec_subkeys) == offsetof(des_key, dk));
static_assert(sizeof(ulong32) == sizeof(uint32_t));

inline symmetric_key *as_ltc(const DesSchedules *s) {
    return reinterpret_cast<symmetric_key *>(const_cast<DesSchedules *>(s));
}

// The encrypting and decrypting schedules of one 8-byte key. des_setup writes
// a full symmetric_key on the stack, wiped once its schedules are copied.
inline void des_schedules(const uint8_t *key, uint32_t enc[32], uint32_t dec[32]) {
    symmetric_key scratch;
    des_setup(key, 8, 0, &scratch);
    memcpy(enc, scratch.des.ek, 32 * sizeof(uint32_t));
    memcpy(dec, scratch.des.dk, 32 * sizeof(uint32_t));
    wipe(&scratch, sizeof scratch);
}

// Runs the whole blocks of in through the stages in order (one for DES, three
// for triple DES): encryption with each stage's enc_subkeys, decryption with its
// dec_subkeys. LibTomCrypt reads a whole block into two words before it writes,
// and the later stages work on out alone, so out may be in. STATUS_OK, or
// STATUS_INCOMPLETE_DATA with the trailing bytes untouched.
template <bool kEncrypt, size_t kStages>
int des_blocks(const DesSchedules *stages, const uint8_t *in, uint8_t *out, size_t len, size_t block_len) {
    while (len >= block_len) {
        const uint8_t *from = in;
        for (size_t i = 0; i < kStages; i++, from = out) {
            if constexpr (kEncrypt)
                des_ecb_encrypt(from, out, as_ltc(&stages[i]));
            else
                des_ecb_decrypt(from, out, as_ltc(&stages[i]));
        }
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

}  // namespace fc
