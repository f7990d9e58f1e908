/* poly1305_mac: the Poly1305 one-time authenticator of RFC 8439, computed
 * incrementally. The host passes the two halves of the 32-byte one-time key:
 * r (first 16 bytes) and s (last 16). Constant time in key and message. */
#ifndef FLATCRYPT_POLY1305_MAC_H
#define FLATCRYPT_POLY1305_MAC_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct poly1305State poly1305State;

/* poly1305_init: STATUS_NULL_ARGUMENT (r or s, then pstate null),
 * STATUS_BAD_KEY_LENGTH (r_len, then s_len not 16), nothing stored on these;
 * STATUS_OUT_OF_MEMORY (*pstate is then null); STATUS_OK. */
int poly1305_init(poly1305State **pstate, const uint8_t *r, size_t r_len, const uint8_t *s, size_t s_len);

/* poly1305_update: absorbs len bytes. STATUS_NULL_ARGUMENT (state, then in
 * null, even with len 0), STATUS_OK. */
int poly1305_update(poly1305State *state, const uint8_t *in, size_t len);

/* poly1305_digest: the 16-byte tag of everything absorbed so far; the object
 * is unchanged. STATUS_NULL_ARGUMENT (state, then out null),
 * STATUS_BAD_DIGEST_LENGTH (out_len not 16), STATUS_OK. */
int poly1305_digest(const poly1305State *state, uint8_t *out, size_t out_len);

/* poly1305_destroy: wipes and frees the object. STATUS_NULL_ARGUMENT, STATUS_OK. */
int poly1305_destroy(poly1305State *state);

#ifdef __cplusplus
}
#endif

#endif
