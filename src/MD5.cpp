// MD5 (RFC 1321) and the PBKDF2-HMAC-MD5 assist. MD5 is broken for collision
// resistance; it is here for HMAC-MD5 and formats that still name it.
//
// The buffering, finalisation, life cycle and assist are the collector's
// (internal/md_collector.hpp); this unit gives the compression and the traits.
#include "flatcrypt/md5_hash.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/md_collector.hpp"

struct md5State {
    uint32_t h[4];
    uint8_t buf[64];
    uint32_t curlen;
    uint64_t totbits;  // all ones (no multiple of 512) once 2^64 bits are reached
};
static_assert(std::is_standard_layout_v<md5State>);
static_assert(offsetof(md5State, totbits) == 88 && sizeof(md5State) == 96);

namespace {

// RFC 1321 3.4: T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
static_assert(std::size(T) == 64);

// Shift amounts of the four rounds, four per round.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Message word of step I: round 1 in order, then 1+5i, 5+3i and 7i modulo 16.
constexpr size_t word_index(size_t I) {
    const size_t i = I % 16;
    switch (I / 16) {
        case 0: return i;
        case 1: return (1 + 5 * i) % 16;
        case 2: return (5 + 3 * i) % 16;
        default: return (7 * i) % 16;
    }
}

// Step I of RFC 1321 3.4. The four words stay in place and their roles rotate:
// at step I, a is v[-I mod 4].
template <size_t I>
[[gnu::always_inline]] inline void step(uint32_t (&v)[4], const uint32_t (&X)[16]) {
    uint32_t &a = v[(4 - I % 4) % 4];
    const uint32_t b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
    uint32_t f;
    if constexpr (I < 16)
        f = d ^ (b & (c ^ d));  // F
    else if constexpr (I < 32)
        f = (d & b) + (~d & c);  // G: the two terms share no bit, so + may replace |
    else if constexpr (I < 48)
        f = b ^ (c ^ d);  // H
    else
        f = c ^ (b | ~d);  // I
    // Only f waits for b, the previous step's result; the rest is summed first.
    const uint32_t pre = a + X[word_index(I)] + T[I];
    a = b + fc::rotl(pre + f, S[I / 16][I % 4]);
}

template <size_t... I>
[[gnu::always_inline]] inline void all_steps(uint32_t (&v)[4], const uint32_t (&X)[16], std::index_sequence<I...>) {
    (step<I>(v, X), ...);
}

// The 64 steps over the message words X, added into h.
[[gnu::always_inline]] inline void md5_rounds(uint32_t (&h)[4], const uint32_t (&X)[16]) {
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    all_steps(v, X, std::make_index_sequence<64>{});
    for (size_t i = 0; i < 4; i++) h[i] += v[i];
}

// How the Merkle-Damgard collector reaches an MD5 object.
struct Md5 : fc::md::Fields<md5State, &md5State::curlen, &md5State::totbits> {
    using State = md5State;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 4;
    static constexpr size_t kDigestSize = 16;
    static constexpr bool kBigEndian = false;
    static constexpr bool kCountsBuffered = false;  // counts compressed blocks, up to 2^64 bits

    // md5_compress: the collector loads buf's sixteen words into X, then this.
    [[gnu::always_inline]] static void compress_words(uint32_t (&h)[4], uint32_t (&X)[16]) { md5_rounds(h, X); }
    static uint64_t digest_size(const md5State *) { return kDigestSize; }
    static void start(md5State *hs) {
        // RFC 1321 3.3
        hs->h[0] = 0x67452301;
        hs->h[1] = 0xefcdab89;
        hs->h[2] = 0x98badcfe;
        hs->h[3] = 0x10325476;
    }
    static void check_fill(const md5State *hs) { FC_MD_ASSERT(hs->curlen < 64, "MD5_update"); }
    static void check_final(const md5State *hs) { FC_MD_ASSERT(hs->curlen < 64, "md5_finalize"); }
};

}  // namespace

FC_API int MD5_init(md5State **pstate) { return fc::md::init<Md5>(pstate); }

FC_API int MD5_update(md5State *hs, const uint8_t *in, size_t len) { return fc::md::update<Md5>(hs, in, len); }

FC_API int MD5_digest(const md5State *hs, uint8_t *out) { return fc::md::digest<Md5>(hs, out); }

FC_API int MD5_copy(const md5State *src, md5State *dst) { return fc::md::copy<Md5>(src, dst); }

FC_API int MD5_destroy(md5State *hs) { return fc::md::destroy<Md5>(hs); }

FC_API int MD5_pbkdf2_hmac_assist(const md5State *inner, const md5State *outer, const uint8_t *first_digest,
                                  uint8_t *final_digest, size_t iterations) {
    return fc::md::pbkdf2_hmac_assist<Md5>(inner, outer, first_digest, final_digest, iterations, Md5::kDigestSize);
}
