/* tdes_cipher: triple DES (TDEA, NIST SP 800-67), encrypt-decrypt-encrypt with
 * K1 K2 K3 (24-byte key) or K1 K2 K1 (16-byte key), as a block cipher object
 * with an 8-byte block. Parity bits are ignored; no key is refused for its value. */
#ifndef FLATCRYPT_TDES_CIPHER_H
#define FLATCRYPT_TDES_CIPHER_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DES3_start_operation: key_len 16 or 24. STATUS_NULL_ARGUMENT (nothing
 * allocated), STATUS_OUT_OF_MEMORY (*pstate null), STATUS_BAD_KEY_LENGTH
 * (checked after the allocation; the object is freed again and *pstate is null). */
int DES3_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate);
/* DES3_stop_operation: also the object's destructor. STATUS_NULL_ARGUMENT on null. */
int DES3_stop_operation(BlockCipherObject *state);

#ifdef __cplusplus
}
#endif

#endif
