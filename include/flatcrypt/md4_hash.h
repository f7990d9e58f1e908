/* md4_hash: MD4 (RFC 1320) as an incremental hash object with a 16-byte digest.
 * Digests finish a copy, so the object is never changed by them. MD4 is broken;
 * it is here for protocols that still name it. */
#ifndef FLATCRYPT_MD4_HASH_H
#define FLATCRYPT_MD4_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md4State md4State;

/* STATUS_NULL_ARGUMENT (pstate null); STATUS_OUT_OF_MEMORY (NULL stored in *pstate). */
int md4_init(md4State **pstate);
/* STATUS_NULL_ARGUMENT (hs or in null, even for len 0); no length limit. */
int md4_update(md4State *hs, const uint8_t *in, size_t len);
/* Writes 16 bytes. STATUS_NULL_ARGUMENT (hs or out null). */
int md4_digest(const md4State *hs, uint8_t *out);
/* Overwrites dst with src. STATUS_NULL_ARGUMENT (src or dst null). */
int md4_copy(const md4State *src, md4State *dst);
/* Accepts NULL; always STATUS_OK. */
int md4_destroy(md4State *hs);

#ifdef __cplusplus
}
#endif

#endif
