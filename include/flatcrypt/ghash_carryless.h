/* ghash_carryless: GHASH (NIST SP 800-38D 6.4) with PCLMULQDQ, four blocks per
 * pass over the precomputed powers H..H^4. Results equal ghash_tables bit for
 * bit; the expanded keys are not interchangeable. Load only where have_clmul()
 * returns 1. */
#ifndef FLATCRYPT_GHASH_CARRYLESS_H
#define FLATCRYPT_GHASH_CARRYLESS_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ghashPowers ghashPowers;

/* ghash_expand_clmul: expands the 16-byte hash subkey h into its four powers.
 * STATUS_NULL_ARGUMENT (either pointer null), STATUS_OUT_OF_MEMORY (*pexpanded
 * null), STATUS_OK. */
int ghash_expand_clmul(const uint8_t *h, ghashPowers **pexpanded);
/* ghash_clmul: y_out = GHASH of the len bytes of block_data started from y_in
 * (y_out may equal y_in). STATUS_NULL_ARGUMENT, STATUS_INCOMPLETE_DATA (len
 * not a multiple of 16; nothing written), STATUS_OK. */
int ghash_clmul(uint8_t *y_out, const uint8_t *block_data, size_t len, const uint8_t *y_in,
                const ghashPowers *expanded);
/* ghash_destroy_clmul: frees the powers; null accepted. Always STATUS_OK. */
int ghash_destroy_clmul(ghashPowers *expanded);

#ifdef __cplusplus
}
#endif

#endif
