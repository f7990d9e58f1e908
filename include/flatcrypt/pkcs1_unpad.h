/* pkcs1_unpad: constant-time removal of PKCS#1 v1.5 encryption padding (block
 * type 2, RFC 8017 7.2.2) from an RSA-decrypted block. */
#ifndef FLATCRYPT_PKCS1_UNPAD_H
#define FLATCRYPT_PKCS1_UNPAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* pkcs1_decode: writes all len_em bytes of output and returns the index where
 * the plaintext starts: with good padding output is a copy of em and the index
 * is one past the separator; with bad padding (or a message whose length is
 * not expected_pt_len, when that is not 0) output is zeros followed by the
 * sentinel and the index is len_em - len_sentinel. The same instructions run
 * for good and bad blocks of one length.
 * Returns -1, with output not written, for len_em <= 11, len_em < len_sentinel,
 * a null em, sentinel or output, expected_pt_len > len_em - 11, len_em above
 * INT_MAX (the index would not fit the result), or a failed allocation. */
int pkcs1_decode(const uint8_t *em, size_t len_em, const uint8_t *sentinel, size_t len_sentinel, size_t expected_pt_len,
                 uint8_t *output);

#ifdef __cplusplus
}
#endif

#endif
