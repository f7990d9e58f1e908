/* ocb_mode: OCB authenticated encryption (RFC 7253 4.1 to 4.3) over a cipher
 * object with a 16-byte block. The host computes Offset_0 from the nonce and
 * truncates the 16-byte tag. Associated data (OCB_update) and message
 * (OCB_encrypt/OCB_decrypt) are streamed in any interleaving; a call whose
 * length is not a multiple of 16 must be the last of its kind. One object serves
 * one message in one direction. A successful start takes ownership of the
 * cipher: OCB_stop_operation destroys it. */
#ifndef FLATCRYPT_OCB_MODE_H
#define FLATCRYPT_OCB_MODE_H

#include "block_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { OCB_ENCRYPT = 0, OCB_DECRYPT = 1 };

typedef struct ocbState ocbState;

/* OCB_start_operation: STATUS_NULL_ARGUMENT (cipher, offset_0 or pstate null),
 * STATUS_BAD_BLOCK_LENGTH (block_len or offset_0_len not 16), both with *pstate
 * untouched; STATUS_OUT_OF_MEMORY (*pstate null); a failure of the cipher while
 * computing L_* (the object stays stored at *pstate and owns the cipher: stop
 * it; it refuses all data with STATUS_INVALID_CALL). */
int OCB_start_operation(BlockCipherObject *cipher, const uint8_t *offset_0, size_t offset_0_len, ocbState **pstate);
/* OCB_transcrypt: STATUS_NULL_ARGUMENT, STATUS_DATA_LIMIT (the block counter
 * would wrap), STATUS_INVALID_CALL (an object whose start failed or whose
 * counter wrapped), or a failure of the cipher; a direction other than
 * OCB_ENCRYPT/OCB_DECRYPT aborts. out may equal in in both directions; other
 * overlaps are not supported. */
int OCB_transcrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len, int direction);
int OCB_encrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len);
int OCB_decrypt(ocbState *state, const uint8_t *in, uint8_t *out, size_t len);
/* OCB_update (associated data): STATUS_NULL_ARGUMENT, STATUS_DATA_LIMIT,
 * STATUS_INVALID_CALL (as above), or a failure of the cipher. */
int OCB_update(ocbState *state, const uint8_t *in, size_t len);
/* OCB_digest: the 16-byte tag of everything fed so far; the object is unchanged.
 * STATUS_NULL_ARGUMENT, STATUS_BAD_TAG_LENGTH (tag_len not 16),
 * STATUS_INVALID_CALL (as above), or a failure of the cipher (tag untouched). */
int OCB_digest(ocbState *state, uint8_t *tag, size_t tag_len);
/* OCB_stop_operation: destroys the cipher too. STATUS_NULL_ARGUMENT on null. */
int OCB_stop_operation(ocbState *state);

#ifdef __cplusplus
}
#endif

#endif
