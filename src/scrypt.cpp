// scrypt's ROMix and BlockMix (RFC 7914 sections 4 and 5) over a 64-byte core
// passed in by the host (Salsa20/8 in practice). The table V holds N + 1
// blocks in one allocation per call and is wiped before it is released: it is
// derived from the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flatcrypt/scrypt_kdf.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

namespace {

// Even results go to the first half of out, odd results to the second: the
// interleaving of RFC 7914's BlockMix. The core XORs X with the next input
// sub-block itself, so X is never copied.
void scryptBlockMix(const uint8_t *in, uint8_t *out, size_t two_r, scrypt_core_fn core) {
    FC_ASSERT((void*)in != (void*)out);
    const uint8_t *X = in + (two_r - 1) * 64;
    for (size_t i = 0; i < two_r; i++) {
        uint8_t *dest = out + ((i & 1) == 0 ? i / 2 : two_r / 2 + i / 2) * 64;
        core(X, in + i * 64, dest);
        X = dest;
    }
}

}  // namespace

FC_API int scryptROMix(const uint8_t *in, uint8_t *out, size_t len, uint32_t N, scrypt_core_fn core) {
    if (out == nullptr || core == nullptr) return STATUS_NULL_ARGUMENT;
    if (in == nullptr) return STATUS_NULL_ARGUMENT;
    if (len % 64 != 0) return STATUS_BAD_BLOCK_LENGTH;
    if ((len / 64) % 2 != 0) return STATUS_BAD_BLOCK_LENGTH;
    // An empty block cannot be mixed (its sub-blocks would coincide).
    if (len == 0) return STATUS_BAD_BLOCK_LENGTH;
    // With no mixing at all, out would be left unwritten.
    if (N == 0) return STATUS_BAD_ROUNDS;

    const size_t slots = size_t(N) + 1;
    uint8_t *V = static_cast<uint8_t *>(calloc(slots, len));
    if (V == nullptr) return STATUS_OUT_OF_MEMORY;

    const size_t two_r = len / 64;
    memcpy(V, in, len);
    for (size_t i = 0; i < N; i++) scryptBlockMix(V + i * len, V + (i + 1) * len, two_r, core);

    // Slot N and out take turns as the block being mixed and the BlockMix
    // result, so no block is copied back; the parity of N decides which one
    // starts, so that the last result lands in out.
    uint8_t *X = V + size_t(N) * len, *Y = out;
    if (N % 2 == 0) {
        memcpy(out, X, len);
        Y = X;
        X = out;
    }
    for (uint32_t k = 0; k < N; k++) {
        const uint32_t j = fc::load_le32(X + len - 64) & (N - 1);
        fc::xor_bytes(X, X, V + size_t(j) * len, len);
        scryptBlockMix(X, Y, two_r, core);
        uint8_t *const t = X;
        X = Y;
        Y = t;
    }

    fc::wipe(V, slots * len);
    free(V);
    return STATUS_OK;
}
