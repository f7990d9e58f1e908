/* ctr_mode: counter mode (NIST SP 800-38A 6.5) over any cipher object. The
 * counter field (counter_len bytes after prefix_len bytes of the counter block)
 * is little- or big-endian; the mode refuses to reuse a counter value. A
 * successful start takes ownership of the cipher. */
#ifndef FLATCRYPT_CTR_MODE_H
#define FLATCRYPT_CTR_MODE_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ctrState ctrState;

int CTR_start_operation(BlockCipherObject *cipher, const uint8_t *initialCounterBlock, size_t initialCounterBlock_len,
                        size_t prefix_len, uint32_t counter_len, int littleEndian, ctrState **pstate);
int CTR_encrypt(ctrState *state, const uint8_t *in, uint8_t *out, size_t len);
int CTR_decrypt(ctrState *state, const uint8_t *in, uint8_t *out, size_t len);
int CTR_stop_operation(ctrState *state);

#ifdef __cplusplus
}
#endif

#endif
