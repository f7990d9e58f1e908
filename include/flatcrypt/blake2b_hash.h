/* blake2b_hash: BLAKE2b (RFC 7693), unkeyed or keyed (the MAC mode), with any
 * digest length from 1 to 64 bytes. No salt, personalisation or tree mode. */
#ifndef FLATCRYPT_BLAKE2B_HASH_H
#define FLATCRYPT_BLAKE2B_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct blake2bState blake2bState;

/* blake2b_init: key_len 0 to 64 (key must be non-null even when key_len is 0),
 * digest_len 1 to 64. STATUS_NULL_ARGUMENT (pstate), STATUS_BAD_KEY_LENGTH,
 * STATUS_BAD_DIGEST_LENGTH (pstate untouched after these), STATUS_OUT_OF_MEMORY
 * (*pstate null). */
int blake2b_init(blake2bState **pstate, const uint8_t *key, size_t key_len, size_t digest_len);

/* blake2b_update: in may be null only when len is 0. STATUS_NULL_ARGUMENT,
 * STATUS_DATA_LIMIT (2^128 bytes reached; part of the data may have been taken). */
int blake2b_update(blake2bState *state, const uint8_t *in, size_t len);

/* blake2b_digest: writes the whole chained state, 64 bytes, whatever digest_len
 * was; the digest is its first digest_len bytes. The object is unchanged.
 * STATUS_NULL_ARGUMENT, STATUS_DATA_LIMIT (out unwritten). */
int blake2b_digest(const blake2bState *state, uint8_t *out);

/* blake2b_copy: overwrites the existing dst with src. STATUS_NULL_ARGUMENT. */
int blake2b_copy(const blake2bState *src, blake2bState *dst);

/* blake2b_destroy: wipes and frees the object; null is accepted. Always STATUS_OK. */
int blake2b_destroy(blake2bState *state);

#ifdef __cplusplus
}
#endif

#endif
