// BLAKE2s (RFC 7693): the shared BLAKE2 template with 32-bit words.
#include "blake2_template.hpp"
#include "flatcrypt/blake2s_hash.h"

struct blake2sState {
    uint32_t h[8];        // chained state
    uint32_t t[2];        // bytes compressed so far (key block included), low word first
    uint32_t buffer_len;  // 0 to 64; 1 to 64 once data has arrived
    uint8_t buffer[64];   // the block not yet compressed
};

namespace {

struct Blake2sParams {
    using word = uint32_t;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kRounds = 10;
    static constexpr size_t kMaxDigest = 32;
    static constexpr size_t kMaxKey = 32;
    static constexpr int kR1 = 16, kR2 = 12, kR3 = 8, kR4 = 7;
    // RFC 7693 2.6
    static constexpr word iv[8] = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
    };
};

using Impl = fc::blake2::Blake2<Blake2sParams, blake2sState>;

}  // namespace

FC_API int blake2s_init(blake2sState **pstate, const uint8_t *key, size_t key_len, size_t digest_len) {
    return Impl::init(pstate, key, key_len, digest_len);
}

FC_API int blake2s_update(blake2sState *state, const uint8_t *in, size_t len) { return Impl::update(state, in, len); }

FC_API int blake2s_digest(const blake2sState *state, uint8_t *out) { return Impl::digest(state, out); }

FC_API int blake2s_copy(const blake2sState *src, blake2sState *dst) { return Impl::copy(src, dst); }

FC_API int blake2s_destroy(blake2sState *state) { return Impl::destroy(state); }
