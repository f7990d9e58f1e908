/* rc2_cipher: RC2 (RFC 2268) as a block cipher object with an 8-byte block.
 * The key length (5 to 128 bytes) and the effective key length in bits (T1,
 * 40 to 1024) are given separately; neither has a default. */
#ifndef FLATCRYPT_RC2_CIPHER_H
#define FLATCRYPT_RC2_CIPHER_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ARC2_start_operation: STATUS_NULL_ARGUMENT (nothing allocated),
 * STATUS_OUT_OF_MEMORY (*pstate null), STATUS_BAD_KEY_LENGTH for key_len or
 * effective_bits out of range (checked after the allocation; the object is
 * freed again and *pstate is null). */
int ARC2_start_operation(const uint8_t *key, size_t key_len, size_t effective_bits, BlockCipherObject **pstate);
/* ARC2_stop_operation: also the object's destructor. STATUS_NULL_ARGUMENT on null. */
int ARC2_stop_operation(BlockCipherObject *state);

#ifdef __cplusplus
}
#endif

#endif
