/* keccak_sponge: the FIPS 202 sponge over Keccak-p[1600] with 24 rounds
 * (Keccak-f[1600]) or 12 rounds (round constants 12 to 23). The caller picks the
 * capacity in bytes and the first padding byte, so one object serves SHA3-*,
 * SHAKE*, TurboSHAKE* and other domains; the library adds pad10*1's last bit.
 * An object absorbs until its first squeeze, then only squeezes (until reset). */
#ifndef FLATCRYPT_KECCAK_SPONGE_H
#define FLATCRYPT_KECCAK_SPONGE_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct keccakState keccakState;

/* keccak_init: allocates an absorbing sponge with `capacity` bytes (0 to 199)
 * and 12 or 24 rounds. The new object is stored through pstate before the
 * parameter checks, so after BAD_DIGEST_LENGTH or BAD_ROUNDS *pstate holds a
 * zero-filled object that must be released with keccak_destroy.
 * STATUS_NULL_ARGUMENT, STATUS_OUT_OF_MEMORY (*pstate null),
 * STATUS_BAD_DIGEST_LENGTH (capacity >= 200), STATUS_BAD_ROUNDS. */
int keccak_init(keccakState **pstate, size_t capacity, uint8_t rounds);

/* keccak_reset: back to absorbing an empty message; capacity and rounds kept.
 * STATUS_NULL_ARGUMENT. */
int keccak_reset(keccakState *self);

/* keccak_absorb: absorbs len bytes (in must be non-null even for len 0).
 * STATUS_NULL_ARGUMENT, STATUS_INVALID_CALL (already squeezing; nothing changes). */
int keccak_absorb(keccakState *self, const uint8_t *in, size_t len);

/* keccak_squeeze: pads with padding_byte on the first call (even for len 0),
 * then writes the next len output bytes; padding_byte is ignored afterwards.
 * STATUS_NULL_ARGUMENT. */
int keccak_squeeze(keccakState *self, uint8_t *out, size_t len, uint8_t padding_byte);

/* keccak_digest: the len bytes the next squeeze would give, computed on a copy
 * (self is unchanged). len must be half the capacity.
 * STATUS_NULL_ARGUMENT, STATUS_INVALID_CALL (nothing written). */
int keccak_digest(const keccakState *self, uint8_t *out, size_t len, uint8_t padding_byte);

/* keccak_copy: overwrites the existing dst with src (phase, position, parameters).
 * STATUS_NULL_ARGUMENT. */
int keccak_copy(const keccakState *src, keccakState *dst);

/* keccak_destroy: wipes and frees the object; null is accepted. Always STATUS_OK. */
int keccak_destroy(keccakState *self);

#ifdef __cplusplus
}
#endif

#endif
