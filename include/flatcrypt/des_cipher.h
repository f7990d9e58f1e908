/* des_cipher: DES (FIPS 46-3) as a block cipher object with an 8-byte block,
 * on LibTomCrypt's DES core. Parity bits are ignored; weak keys are accepted.
 * The block functions are reached only through the object's head. */
#ifndef FLATCRYPT_DES_CIPHER_H
#define FLATCRYPT_DES_CIPHER_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DES_start_operation: key_len 8. STATUS_NULL_ARGUMENT (nothing allocated),
 * STATUS_OUT_OF_MEMORY (*pstate null), STATUS_BAD_KEY_LENGTH (checked after the
 * allocation; the object is freed again and *pstate is null). */
int DES_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate);
/* DES_stop_operation: also the object's destructor. STATUS_NULL_ARGUMENT on null. */
int DES_stop_operation(BlockCipherObject *state);

#ifdef __cplusplus
}
#endif

#endif
