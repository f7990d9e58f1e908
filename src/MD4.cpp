// MD4 (RFC 1320). MD4 is broken; it is here for protocols that still name it.
// The buffering, the padding of the digest's copy and the life cycle are the
// collector's (internal/md_collector.hpp); this unit gives the block function.
#include "flatcrypt/md4_hash.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/md_collector.hpp"

struct md4State {
    uint32_t h[4];
    uint64_t totbits;  // every absorbed bit, modulo 2^64
    uint8_t buf[64];
    uint32_t count;
};
static_assert(std::is_standard_layout_v<md4State>);
static_assert(offsetof(md4State, count) == 88 && sizeof(md4State) == 96);

namespace {

// Word order and shift amounts of RFC 1320 3.4, per step.
constexpr size_t word_index(size_t I) {
    constexpr size_t r2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    constexpr size_t r3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    return I < 16 ? I : I < 32 ? r2[I % 16] : r3[I % 16];
}
constexpr int S[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};

// Step I; the words stay in place and their roles rotate (a is v[-I mod 4]).
template <size_t I>
[[gnu::always_inline]] inline void step(uint32_t (&v)[4], const uint32_t (&X)[16]) {
    uint32_t &a = v[(4 - I % 4) % 4];
    const uint32_t b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
    // The sum is ordered so that only f waits for b, the previous step's result,
    // and each function needs as few operations as possible after b is known.
    constexpr uint32_t K = I < 16 ? 0 : I < 32 ? 0x5a827999 : 0x6ed9eba1;  // rounds 2 and 3 add these
    const uint32_t pre = a + X[word_index(I)] + K;
    uint32_t f;
    if constexpr (I < 16)
        f = d ^ (b & (c ^ d));  // F
    else if constexpr (I < 32)
        f = (b & (c | d)) | (c & d);  // G, the majority
    else
        f = b ^ (c ^ d);  // H
    a = fc::rotl(pre + f, S[I / 16][I % 4]);
}

template <size_t... I>
[[gnu::always_inline]] inline void all_steps(uint32_t (&v)[4], const uint32_t (&X)[16], std::index_sequence<I...>) {
    (step<I>(v, X), ...);
}

// The block function of RFC 1320 3.4: 48 straight-line steps over the message
// words X, added into h.
[[gnu::always_inline]] inline void md4_rounds(uint32_t (&h)[4], const uint32_t (&X)[16]) {
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    all_steps(v, X, std::make_index_sequence<48>{});
    for (size_t i = 0; i < 4; i++) h[i] += v[i];
}

// How the Merkle-Damgard collector reaches an MD4 object.
struct Md4 : fc::md::Fields<md4State, &md4State::count, &md4State::totbits> {
    using State = md4State;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 4;
    static constexpr size_t kDigestSize = 16;
    static constexpr bool kBigEndian = false;
    static constexpr bool kCountsBuffered = true;  // every absorbed bit, modulo 2^64: no limit

    // The collector loads buf's sixteen words into X (little-endian), then this.
    [[gnu::always_inline]] static void compress_words(uint32_t (&h)[4], uint32_t (&X)[16]) { md4_rounds(h, X); }
    static void start(md4State *hs) {
        // RFC 1320 3.3
        hs->h[0] = 0x67452301;
        hs->h[1] = 0xefcdab89;
        hs->h[2] = 0x98badcfe;
        hs->h[3] = 0x10325476;
    }
    static void check_fill(const md4State *hs) { FC_MD_ASSERT(hs->count < 64, "md4_update"); }
    // The digest pads a copy as an update would, so it stops where md4_update does.
    static void check_final(const md4State *hs) { FC_MD_ASSERT(hs->count < 64, "md4_update"); }
};

}  // namespace

FC_API int md4_init(md4State **pstate) { return fc::md::init<Md4>(pstate); }

FC_API int md4_update(md4State *hs, const uint8_t *in, size_t len) { return fc::md::update<Md4>(hs, in, len); }

FC_API int md4_digest(const md4State *hs, uint8_t *out) { return fc::md::digest<Md4>(hs, out); }

FC_API int md4_copy(const md4State *src, md4State *dst) { return fc::md::copy<Md4>(src, dst); }

FC_API int md4_destroy(md4State *hs) { return fc::md::destroy<Md4>(hs); }
