/* ofb_mode: output feedback (NIST SP 800-38A 6.4) over any cipher object with
 * block_len <= 16. Data of any length; leftover keystream serves the next call.
 * Encryption and decryption are the same operation. A successful start takes
 * ownership of the cipher: OFB_stop_operation destroys it. */
#ifndef FLATCRYPT_OFB_MODE_H
#define FLATCRYPT_OFB_MODE_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ofbState ofbState;

/* OFB_start_operation: STATUS_NULL_ARGUMENT, STATUS_BAD_BLOCK_LENGTH,
 * STATUS_OFB_BAD_IV_LENGTH (all with *pstate untouched), STATUS_OUT_OF_MEMORY
 * (*pstate null). */
int OFB_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, ofbState **pstate);
/* OFB_encrypt, OFB_decrypt: STATUS_NULL_ARGUMENT, STATUS_BAD_BLOCK_LENGTH, or a
 * failure of the cipher. */
int OFB_encrypt(ofbState *state, const uint8_t *in, uint8_t *out, size_t len);
int OFB_decrypt(ofbState *state, const uint8_t *in, uint8_t *out, size_t len);
/* OFB_stop_operation: destroys the cipher too. STATUS_NULL_ARGUMENT on null. */
int OFB_stop_operation(ofbState *state);

#ifdef __cplusplus
}
#endif

#endif
