/* xor_bytes: XOR of byte strings. Neither routine checks its pointers; with
 * len 0 nothing is dereferenced. out may be the same buffer as an input (in
 * place); other overlaps are not supported. */
#ifndef FLATCRYPT_XOR_BYTES_H
#define FLATCRYPT_XOR_BYTES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* strxor: out[i] = in1[i] ^ in2[i] for i < len. No result. */
void strxor(const uint8_t *in1, const uint8_t *in2, uint8_t *out, size_t len);
/* strxor_c: out[i] = in[i] ^ (c & 0xff) for i < len. No result. */
void strxor_c(const uint8_t *in, int c, uint8_t *out, size_t len);

#ifdef __cplusplus
}
#endif

#endif
