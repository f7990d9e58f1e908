/* md5_hash: MD5 (RFC 1321) as an incremental hash object, and an accelerator
 * for the inner loop of PBKDF2-HMAC-MD5 (RFC 8018, RFC 2104). Digests finish a
 * copy, so the object is never changed by them. */
#ifndef FLATCRYPT_MD5_HASH_H
#define FLATCRYPT_MD5_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md5State md5State;

/* STATUS_NULL_ARGUMENT (pstate null); STATUS_OUT_OF_MEMORY (NULL stored in *pstate). */
int MD5_init(md5State **pstate);
/* STATUS_NULL_ARGUMENT (hs or in null, even for len 0); STATUS_DATA_LIMIT when
 * the compressed data reaches 2^61 bytes (the rest of the input is not absorbed). */
int MD5_update(md5State *hs, const uint8_t *in, size_t len);
/* Writes 16 bytes. STATUS_NULL_ARGUMENT (hs or out null). */
int MD5_digest(const md5State *hs, uint8_t *out);
/* Overwrites dst with src. STATUS_NULL_ARGUMENT (src or dst null). */
int MD5_copy(const md5State *src, md5State *dst);
/* Accepts NULL; always STATUS_OK. */
int MD5_destroy(md5State *hs);
/* final_digest (16 bytes) = U1 ^ ... ^ U_iterations, as SHA256_pbkdf2_hmac_assist
 * with MD5. STATUS_NULL_ARGUMENT (inner, outer, first_digest or final_digest
 * null); STATUS_BAD_ROUNDS (iterations 0). Nothing is written on failure. */
int MD5_pbkdf2_hmac_assist(const md5State *inner, const md5State *outer, const uint8_t *first_digest,
                           uint8_t *final_digest, size_t iterations);

#ifdef __cplusplus
}
#endif

#endif
