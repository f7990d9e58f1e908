/* chacha20_stream: the ChaCha20 stream cipher as a seekable keystream object,
 * and HChaCha20. The nonce length picks the input layout: 8 bytes (64-bit
 * block counter), 12 bytes (RFC 8439, 32-bit block counter) or 16 bytes (the
 * four last words, HChaCha20 only). No keystream block is handed out twice. */
#ifndef FLATCRYPT_CHACHA20_STREAM_H
#define FLATCRYPT_CHACHA20_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct chacha20State chacha20State;

/* chacha20_init: STATUS_NULL_ARGUMENT (pstate or nonce null),
 * STATUS_BAD_KEY_LENGTH (key null or key_len not 32), STATUS_BAD_NONCE_LENGTH
 * (nonce_len not 8, 12 or 16), nothing stored on these; STATUS_OUT_OF_MEMORY
 * (*pstate is then null); STATUS_OK. */
int chacha20_init(chacha20State **pstate, const uint8_t *key, size_t key_len, const uint8_t *nonce, size_t nonce_len);

/* chacha20_encrypt: XORs len bytes of in with the next keystream bytes into out
 * (in == out allowed). STATUS_NULL_ARGUMENT (in or out, then state null),
 * STATUS_BAD_NONCE_LENGTH (a 16-byte-nonce object), STATUS_OK (len 0 changes
 * nothing), STATUS_DATA_LIMIT when the block counter would wrap (bytes before
 * the limit are written); after that every call refuses with
 * STATUS_DATA_LIMIT until chacha20_seek succeeds. */
int chacha20_encrypt(chacha20State *state, const uint8_t *in, uint8_t *out, size_t len);

/* chacha20_seek: positions the keystream at byte offset of block
 * block_high * 2^32 + block_low. STATUS_NULL_ARGUMENT, STATUS_BAD_NONCE_LENGTH
 * (16-byte-nonce object), STATUS_POSITION_LIMIT (offset above 63; block_high
 * not 0 for a 12-byte nonce, 2^32 or more for an 8-byte nonce), nothing
 * changed on these; STATUS_DATA_LIMIT (the last block number: the object then
 * refuses to encrypt until a later seek succeeds); STATUS_OK. */
int chacha20_seek(chacha20State *state, uint64_t block_high, uint32_t block_low, uint32_t offset);

/* chacha20_destroy: wipes and frees the object. STATUS_NULL_ARGUMENT, STATUS_OK. */
int chacha20_destroy(chacha20State *state);

/* hchacha20: the 32-byte HChaCha20 subkey of a 32-byte key and a 16-byte
 * nonce (the first step of XChaCha20). STATUS_NULL_ARGUMENT (nonce or out,
 * then key null), STATUS_OUT_OF_MEMORY, STATUS_OK. */
int hchacha20(const uint8_t *key, const uint8_t *nonce, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
