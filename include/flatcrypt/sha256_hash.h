/* sha256_hash: SHA-256 (FIPS 180-4) as an incremental hash object, and an
 * accelerator for the inner loop of PBKDF2-HMAC-SHA-256 (RFC 8018, RFC 2104).
 * The object holds no pointers; digests finish a copy, so the object is never
 * changed by them. */
#ifndef FLATCRYPT_SHA256_HASH_H
#define FLATCRYPT_SHA256_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sha256State sha256State;

/* STATUS_NULL_ARGUMENT (pstate null); STATUS_OUT_OF_MEMORY (NULL stored in *pstate). */
int SHA256_init(sha256State **pstate);
/* STATUS_NULL_ARGUMENT (hs or in null, even for len 0); STATUS_DATA_LIMIT when
 * the compressed data reaches 2^61 bytes (the rest of the input is not absorbed). */
int SHA256_update(sha256State *hs, const uint8_t *in, size_t len);
/* Writes 32 bytes. STATUS_NULL_ARGUMENT (hs or out null); STATUS_BAD_DIGEST_LENGTH
 * (digest_size is not 32; nothing written). */
int SHA256_digest(const sha256State *hs, uint8_t *out, size_t digest_size);
/* Overwrites dst with src. STATUS_NULL_ARGUMENT (src or dst null). */
int SHA256_copy(const sha256State *src, sha256State *dst);
/* Accepts NULL; always STATUS_OK. */
int SHA256_destroy(sha256State *hs);
/* final_digest = U1 ^ U2 ^ ... ^ U_iterations, where U_j = SHA-256 of outer's
 * prefix followed by SHA-256 of inner's prefix followed by U_(j-1). inner and
 * outer are only read. STATUS_NULL_ARGUMENT (inner, outer, first_digest or
 * final_digest null); STATUS_BAD_ROUNDS (iterations 0); STATUS_BAD_DIGEST_LENGTH
 * (digest_size differs from the objects' 32). Nothing is written on failure. */
int SHA256_pbkdf2_hmac_assist(const sha256State *inner, const sha256State *outer, const uint8_t *first_digest,
                              uint8_t *final_digest, size_t iterations, size_t digest_size);

#ifdef __cplusplus
}
#endif

#endif
