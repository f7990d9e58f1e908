/* cbc_mode: cipher block chaining (NIST SP 800-38A 6.2) over any cipher object
 * with block_len <= 16. No padding. A successful start takes ownership of the
 * cipher: CBC_stop_operation destroys it. */
#ifndef FLATCRYPT_CBC_MODE_H
#define FLATCRYPT_CBC_MODE_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cbcState cbcState;

int CBC_start_operation(BlockCipherObject *cipher, const uint8_t *iv, size_t iv_len, cbcState **pstate);
int CBC_encrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len);
int CBC_decrypt(cbcState *state, const uint8_t *in, uint8_t *out, size_t len);
int CBC_stop_operation(cbcState *state);

#ifdef __cplusplus
}
#endif

#endif
