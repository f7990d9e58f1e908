/* blake2s_hash: BLAKE2s (RFC 7693), unkeyed or keyed (the MAC mode), with any
 * digest length from 1 to 32 bytes. No salt, personalisation or tree mode. */
#ifndef FLATCRYPT_BLAKE2S_HASH_H
#define FLATCRYPT_BLAKE2S_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct blake2sState blake2sState;

/* blake2s_init: key_len 0 to 32 (key must be non-null even when key_len is 0),
 * digest_len 1 to 32. STATUS_NULL_ARGUMENT (pstate), STATUS_BAD_KEY_LENGTH,
 * STATUS_BAD_DIGEST_LENGTH (pstate untouched after these), STATUS_OUT_OF_MEMORY
 * (*pstate null). */
int blake2s_init(blake2sState **pstate, const uint8_t *key, size_t key_len, size_t digest_len);

/* blake2s_update: in may be null only when len is 0. STATUS_NULL_ARGUMENT,
 * STATUS_DATA_LIMIT (2^64 bytes reached; part of the data may have been taken). */
int blake2s_update(blake2sState *state, const uint8_t *in, size_t len);

/* blake2s_digest: writes the whole chained state, 32 bytes, whatever digest_len
 * was; the digest is its first digest_len bytes. The object is unchanged.
 * STATUS_NULL_ARGUMENT, STATUS_DATA_LIMIT (out unwritten). */
int blake2s_digest(const blake2sState *state, uint8_t *out);

/* blake2s_copy: overwrites the existing dst with src. STATUS_NULL_ARGUMENT. */
int blake2s_copy(const blake2sState *src, blake2sState *dst);

/* blake2s_destroy: wipes and frees the object; null is accepted. Always STATUS_OK. */
int blake2s_destroy(blake2sState *state);

#ifdef __cplusplus
}
#endif

#endif
