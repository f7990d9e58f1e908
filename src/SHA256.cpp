// SHA-256 (FIPS 180-4) and the PBKDF2-HMAC-SHA-256 assist: the SHA-2 template
// instantiated for the 32-byte digest.
#include "flatcrypt/sha256_hash.h"

#include <cstddef>

#include "hash_SHA2_template.hpp"

// The running hash as callers hold it, by pointer only. The wrappers below keep no state of their
// own and pass this object to the shared templates.
struct sha256State {
    uint32_t h[8];
    uint8_t buf[64];
    uint32_t curlen;
    uint32_t totbits[2];  // low half first; all ones (no multiple of 512) once 2^64 bits are reached
    uint64_t digest_size;
};
static_assert(std::is_standard_layout_v<sha256State>);
// The fields up to totbits take 32 + 64 + 4 + 8 = 108 bytes; the 8-byte alignment of digest_size
// adds 4 of padding, hence offset 112 and size 120. Reordering or resizing a field stops the build
// here.
static_assert(offsetof(sha256State, digest_size) == 112 && sizeof(sha256State) == 120);

namespace {

// Compile-time parameters only; no object of this type is created here.
struct Sha256 {
    // FIPS 180-4, 5.3.3
    static constexpr uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static constexpr uint64_t kDigestSize = 32;
    static constexpr const char *kUpdateName = "SHA256_update";
};
static_assert(fc::sha2::Member<Sha256> && fc::sha2::StateType<sha256State>);
using Traits = fc::sha2::Traits<Sha256, sha256State>;

}  // namespace

FC_API int SHA256_init(sha256State **pstate) { return fc::md::init<Traits>(pstate); }

FC_API int SHA256_update(sha256State *hs, const uint8_t *in, size_t len) { return fc::md::update<Traits>(hs, in, len); }

// Unlike its neighbours, this goes through the sha2 layer with Sha256 itself, not Traits.
FC_API int SHA256_digest(const sha256State *hs, uint8_t *out, size_t digest_size) {
    return fc::sha2::digest<Sha256>(hs, out, digest_size);
}

FC_API int SHA256_copy(const sha256State *src, sha256State *dst) { return fc::md::copy<Traits>(src, dst); }

FC_API int SHA256_destroy(sha256State *hs) { return fc::md::destroy<Traits>(hs); }

// Both HMAC states are const, so one keyed pair can serve several calls.
FC_API int SHA256_pbkdf2_hmac_assist(const sha256State *inner, const sha256State *outer, const uint8_t *first_digest,
                                     uint8_t *final_digest, size_t iterations, size_t digest_size) {
    return fc::md::pbkdf2_hmac_assist<Traits>(inner, outer, first_digest, final_digest, iterations, digest_size);
}
