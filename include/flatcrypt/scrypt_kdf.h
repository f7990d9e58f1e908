/* scrypt_kdf: scrypt's memory-hard ROMix with its BlockMix (RFC 7914 sections
 * 4 and 5) over a 64-byte core passed by the caller (in practice Salsa20_8_core
 * of salsa20_stream). PBKDF2 and the parallel lanes are the host's. */
#ifndef FLATCRYPT_SCRYPT_KDF_H
#define FLATCRYPT_SCRYPT_KDF_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A core writes to out a 64-byte function of x XOR y; out may equal x or y. */
typedef int (*scrypt_core_fn)(const uint8_t *x, const uint8_t *y, uint8_t *out);

/* scryptROMix: out = ROMix_N(in) for a block of len = 128 * r bytes; in may
 * equal out. STATUS_NULL_ARGUMENT (out or core, then in null),
 * STATUS_BAD_BLOCK_LENGTH (len 0, not a multiple of 64, or an odd number of
 * 64-byte sub-blocks), STATUS_BAD_ROUNDS (N 0), STATUS_OUT_OF_MEMORY (the
 * (N + 1) * len table), STATUS_OK. N should be a power of two; j is taken as
 * Integerify AND (N - 1). */
int scryptROMix(const uint8_t *in, uint8_t *out, size_t len, uint32_t N, scrypt_core_fn core);

#ifdef __cplusplus
}
#endif

#endif
