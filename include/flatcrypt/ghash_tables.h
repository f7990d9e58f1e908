/* ghash_tables: GHASH (NIST SP 800-38D 6.4) with a 4 KiB table per key and
 * ordinary integer instructions. Every bit of a block costs one table read
 * whose address does not depend on the data (both candidates share one
 * 32-byte line). Its expanded key is not interchangeable with ghash_carryless. */
#ifndef FLATCRYPT_GHASH_TABLES_H
#define FLATCRYPT_GHASH_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ghashTable ghashTable;

/* ghash_expand_portable: expands the 16-byte hash subkey h into a new table.
 * STATUS_NULL_ARGUMENT (either pointer null), STATUS_OUT_OF_MEMORY (*pexpanded
 * null), STATUS_OK. */
int ghash_expand_portable(const uint8_t *h, ghashTable **pexpanded);
/* ghash_portable: y_out = GHASH of the len bytes of block_data started from
 * y_in (y_out may equal y_in). STATUS_NULL_ARGUMENT, STATUS_INCOMPLETE_DATA
 * (len not a multiple of 16; nothing written), STATUS_OK. */
int ghash_portable(uint8_t *y_out, const uint8_t *block_data, size_t len, const uint8_t *y_in,
                   const ghashTable *expanded);
/* ghash_destroy_portable: frees the table; null accepted. Always STATUS_OK. */
int ghash_destroy_portable(ghashTable *expanded);

#ifdef __cplusplus
}
#endif

#endif
