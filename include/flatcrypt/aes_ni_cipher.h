/* aes_ni_cipher: AES (FIPS 197) through the AES-NI instructions.
 * Load only where have_aes_ni() returns 1. */
#ifndef FLATCRYPT_AES_NI_CIPHER_H
#define FLATCRYPT_AES_NI_CIPHER_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* AESNI_start_operation: key_len 16, 24 or 32. STATUS_NULL_ARGUMENT,
 * STATUS_BAD_KEY_LENGTH (pstate untouched), STATUS_OUT_OF_MEMORY (*pstate null). */
int AESNI_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate);
/* AESNI_stop_operation: also the object's destructor. STATUS_NULL_ARGUMENT on null. */
int AESNI_stop_operation(BlockCipherObject *state);

#ifdef __cplusplus
}
#endif

#endif
