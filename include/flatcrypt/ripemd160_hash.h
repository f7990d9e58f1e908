/* ripemd160_hash: RIPEMD-160 (ISO/IEC 10118-3) as an incremental hash object with a 20-byte digest.
 * Digests finish a copy, so the object is never changed by them.  */
#ifndef FLATCRYPT_RIPEMD160_HASH_H
#define FLATCRYPT_RIPEMD160_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ripemd160State ripemd160State;

/* STATUS_NULL_ARGUMENT (pstate null); STATUS_OUT_OF_MEMORY (NULL stored in *pstate). */
int ripemd160_init(ripemd160State **pstate);
/* STATUS_NULL_ARGUMENT (hs or in null, even for len 0); no length limit. */
int ripemd160_update(ripemd160State *hs, const uint8_t *in, size_t len);
/* Writes 20 bytes. STATUS_NULL_ARGUMENT (hs or out null). */
int ripemd160_digest(const ripemd160State *hs, uint8_t *out);
/* Overwrites dst with src. STATUS_NULL_ARGUMENT (src or dst null). */
int ripemd160_copy(const ripemd160State *src, ripemd160State *dst);
/* Accepts NULL; always STATUS_OK. */
int ripemd160_destroy(ripemd160State *hs);

#ifdef __cplusplus
}
#endif

#endif
