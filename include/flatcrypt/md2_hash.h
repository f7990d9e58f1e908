/* md2_hash: MD2 (RFC 1319) as an incremental hash object with a 16-byte digest.
 * Digests finish a copy, so the object is never changed by them. MD2 is broken, and
 * its table lookups are not constant-time; it is here for old formats. */
#ifndef FLATCRYPT_MD2_HASH_H
#define FLATCRYPT_MD2_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md2State md2State;

/* STATUS_NULL_ARGUMENT (pstate null); STATUS_OUT_OF_MEMORY (NULL stored in *pstate). */
int md2_init(md2State **pstate);
/* STATUS_NULL_ARGUMENT (hs or in null, even for len 0); no length limit. */
int md2_update(md2State *hs, const uint8_t *in, size_t len);
/* Writes 16 bytes. STATUS_NULL_ARGUMENT (hs or out null). */
int md2_digest(const md2State *hs, uint8_t *out);
/* Overwrites dst with src. STATUS_NULL_ARGUMENT (src or dst null). */
int md2_copy(const md2State *src, md2State *dst);
/* Accepts NULL; always STATUS_OK. */
int md2_destroy(md2State *hs);

#ifdef __cplusplus
}
#endif

#endif
