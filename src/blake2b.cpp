// BLAKE2b (RFC 7693): the shared BLAKE2 template with 64-bit words.
#include "blake2_template.hpp"
#include "flatcrypt/blake2b_hash.h"

struct blake2bState {
    uint64_t h[8];        // chained state
    uint64_t t[2];        // bytes compressed so far (key block included), low word first
    uint32_t buffer_len;  // 0 to 128; 1 to 128 once data has arrived
    uint8_t buffer[128];  // the block not yet compressed
};

namespace {

struct Blake2bParams {
    using word = uint64_t;
    static constexpr size_t kBlockBytes = 128;
    static constexpr size_t kRounds = 12;
    static constexpr size_t kMaxDigest = 64;
    static constexpr size_t kMaxKey = 64;
    static constexpr int kR1 = 32, kR2 = 24, kR3 = 16, kR4 = 63;
    // RFC 7693 2.6
    static constexpr word iv[8] = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
    };
};

using Impl = fc::blake2::Blake2<Blake2bParams, blake2bState>;

}  // namespace

FC_API int blake2b_init(blake2bState **pstate, const uint8_t *key, size_t key_len, size_t digest_len) {
    return Impl::init(pstate, key, key_len, digest_len);
}

FC_API int blake2b_update(blake2bState *state, const uint8_t *in, size_t len) { return Impl::update(state, in, len); }

FC_API int blake2b_digest(const blake2bState *state, uint8_t *out) { return Impl::digest(state, out); }

FC_API int blake2b_copy(const blake2bState *src, blake2bState *dst) { return Impl::copy(src, dst); }

FC_API int blake2b_destroy(blake2bState *state) { return Impl::destroy(state); }
