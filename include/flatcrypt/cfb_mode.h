/* cfb_mode: cipher feedback (NIST SP 800-38A 6.3) over any cipher object, with
 * segments of 1 to block_len bytes (CFB-8 to full-block CFB). Data of any
 * length; a segment left half done is continued by the next call. An object
 * serves one direction. A successful start takes ownership of the cipher:
 * CFB_stop_operation destroys it. */
#ifndef FLATCRYPT_CFB_MODE_H
#define FLATCRYPT_CFB_MODE_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cfbState cfbState;

/* CFB_start_operation: STATUS_NULL_ARGUMENT, STATUS_CFB_BAD_IV_LENGTH (iv_len
 * differs from block_len), STATUS_CFB_BAD_SEGMENT_LENGTH (0 or above iv_len),
 * all with *pstate untouched; STATUS_OUT_OF_MEMORY (*pstate null); otherwise
 * the result of encrypting the IV: a nonzero one still leaves the object made
 * and owning the cipher (stop it), and its first data call retries that encryption. */
int CFB_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, size_t segment_len,
                        cfbState **pstate);
/* CFB_encrypt, CFB_decrypt: STATUS_NULL_ARGUMENT, or a failure of the cipher. */
int CFB_encrypt(cfbState *state, const uint8_t *in, uint8_t *out, size_t len);
int CFB_decrypt(cfbState *state, const uint8_t *in, uint8_t *out, size_t len);
/* CFB_stop_operation: destroys the cipher too. STATUS_NULL_ARGUMENT on null. */
int CFB_stop_operation(cfbState *state);

#ifdef __cplusplus
}
#endif

#endif
