/*
 * The head every block cipher object begins with.
 *
 * A cipher library's start operation fills it; a mode library reaches the
 * cipher only through it. encrypt/decrypt transform the whole blocks at the
 * start of `in` (len / block_len of them), independently, and return
 * STATUS_INCOMPLETE_DATA when a partial block is left (never read or written).
 * destructor frees the object and everything it owns.
 */
#ifndef FLATCRYPT_BLOCK_CIPHER_H
#define FLATCRYPT_BLOCK_CIPHER_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BlockCipherObject BlockCipherObject;

typedef int (*BlockCipherFn)(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len);
typedef int (*BlockCipherDestructor)(BlockCipherObject *state);

struct BlockCipherObject {
    BlockCipherFn encrypt;
    BlockCipherFn decrypt;
    BlockCipherDestructor destructor;
    size_t block_len;
};

#ifdef __cplusplus
}
#endif

#endif
