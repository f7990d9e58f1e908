/* salsa20_stream: the Salsa20 stream cipher (20 rounds, 16- or 32-byte key,
 * 8-byte nonce, 64-bit block counter) as a keystream object, and the
 * Salsa20/8 core that scrypt's BlockMix uses (RFC 7914 section 3). */
#ifndef FLATCRYPT_SALSA20_STREAM_H
#define FLATCRYPT_SALSA20_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct salsa20State salsa20State;

/* Salsa20_stream_init: STATUS_NULL_ARGUMENT (key or nonce, then pstate null),
 * STATUS_BAD_KEY_LENGTH (key_len not 16 or 32), STATUS_BAD_NONCE_LENGTH
 * (nonce_len not 8), nothing stored on these; STATUS_OUT_OF_MEMORY (*pstate is
 * then null); STATUS_OK. */
int Salsa20_stream_init(const uint8_t *key, size_t key_len, const uint8_t *nonce, size_t nonce_len,
                        salsa20State **pstate);

/* Salsa20_stream_encrypt: XORs len bytes of in with the next keystream bytes
 * into out (in == out allowed). STATUS_OK (len 0 always); STATUS_NULL_ARGUMENT
 * when len is not 0 and state, in or out is null (nothing changes). */
int Salsa20_stream_encrypt(salsa20State *state, const uint8_t *in, uint8_t *out, size_t len);

/* Salsa20_stream_destroy: wipes and frees the object; null is accepted. STATUS_OK. */
int Salsa20_stream_destroy(salsa20State *state);

/* Salsa20_8_core: out = Salsa20/8(x XOR y) on 64-byte blocks; out may equal x
 * or y, no alignment needed. STATUS_NULL_ARGUMENT (y or out, then x null),
 * STATUS_OK. This is the core function scryptROMix takes. */
int Salsa20_8_core(const uint8_t *x, const uint8_t *y, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
