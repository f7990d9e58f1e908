/* rc4_stream: the RC4 stream cipher (key schedule and output generator as
 * commonly published, no keystream dropped) as a keystream object. One
 * operation encrypts and decrypts. Table-driven: not constant-time. */
#ifndef FLATCRYPT_RC4_STREAM_H
#define FLATCRYPT_RC4_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct arc4State arc4State;

/* ARC4_stream_init: keys a new object (keys above 256 bytes contribute their
 * first 256). STATUS_NULL_ARGUMENT (pstate, then key null; nothing stored),
 * STATUS_BAD_KEY_LENGTH (key_len 0; nothing stored), STATUS_OUT_OF_MEMORY
 * (*pstate is then null), STATUS_OK. */
int ARC4_stream_init(const uint8_t *key, uint32_t key_len, arc4State **pstate);

/* ARC4_stream_encrypt: XORs len bytes of in with the next keystream bytes into
 * out (in == out allowed). STATUS_OK; STATUS_NULL_ARGUMENT when len is not 0
 * and state, in or out is null (nothing changes). */
int ARC4_stream_encrypt(arc4State *state, const uint8_t *in, uint8_t *out, size_t len);

/* ARC4_stream_destroy: wipes and frees the object; null is accepted. STATUS_OK. */
int ARC4_stream_destroy(arc4State *state);

#ifdef __cplusplus
}
#endif

#endif
