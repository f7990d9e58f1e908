// MD5 (RFC 1321) and the PBKDF2-HMAC-MD5 assist. MD5 is broken for collision
// resistance; it is here for HMAC-MD5 and formats that still name it.
//
// Secrets: the digest copy, the message words and the assist's working values
// are wiped before they go out of scope; destroy wipes the object.
#include "flatcrypt/md5_hash.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct md5State {
    uint32_t h[4];
    uint8_t buf[64];
    uint32_t curlen;
    uint64_t totbits;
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

[[gnu::always_inline]] inline void compress_words(uint32_t (&h)[4], const uint32_t (&X)[16]) {
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    all_steps(v, X, std::make_index_sequence<64>{});
    for (size_t i = 0; i < 4; i++) h[i] += v[i];
}

// md5_compress: the sixteen words of buf go to the local X (the caller's, so it
// is wiped once per call), then 64 straight-line steps.
[[gnu::always_inline]] inline void md5_compress(md5State *hs, uint32_t (&X)[16]) {
    for (size_t i = 0; i < 16; i++) X[i] = fc::load_le32(hs->buf + 4 * i);
    compress_words(hs->h, X);
}

int md5_absorb(md5State *hs, const uint8_t *in, size_t len) {
    uint32_t X[16];
    int status = STATUS_OK;
    // Every byte goes through buf; a full buffer is compressed at once.
    while (len > 0) {
        const size_t room = 64 - hs->curlen;
        const size_t n = len < room ? len : room;
        if (n == 64)
            memcpy(hs->buf, in, 64);  // a whole block: a fixed-size copy the compiler inlines
        else
            memcpy(hs->buf + hs->curlen, in, n);
        hs->curlen += uint32_t(n);
        in += n;
        len -= n;
        if (hs->curlen == 64) {
            md5_compress(hs, X);
            hs->curlen = 0;
            hs->totbits += 512;
            // 2^64 bits of compressed data: the length field would wrap.
            if (hs->totbits == 0) {
                status = STATUS_DATA_LIMIT;
                break;
            }
        }
    }
    fc::wipe(X, sizeof X);
    return status;
}

// md5_finalize: padding, last compression and output, on a copy the caller owns.
void md5_finalize(md5State *hs, uint8_t *out) {
    FC_ASSERT(hs->curlen < 64);
    uint32_t X[16];
    hs->totbits += uint64_t(hs->curlen) * 8;
    hs->buf[hs->curlen++] = 0x80;
    memset(hs->buf + hs->curlen, 0, 64 - hs->curlen);
    if (64 - hs->curlen < 8) {
        md5_compress(hs, X);
        hs->curlen = 0;
        memset(hs->buf, 0, 64);
    }
    fc::store_le64(hs->buf + 56, hs->totbits);
    md5_compress(hs, X);
    for (size_t i = 0; i < 4; i++) fc::store_le32(out + 4 * i, hs->h[i]);
    fc::wipe(X, sizeof X);
}

// One PBKDF2 round through a prepared object with an empty buffer: the 16-byte
// input and its padding make exactly one block, built here in words.
[[gnu::always_inline]] inline void hash_one_block(const uint32_t (&start)[4], const uint32_t (&msg)[4],
                                                  uint64_t bits, uint32_t (&out)[4], uint32_t (&X)[16]) {
    for (size_t i = 0; i < 4; i++) X[i] = msg[i];
    X[4] = 0x80;
    for (size_t i = 5; i < 14; i++) X[i] = 0;
    X[14] = uint32_t(bits);
    X[15] = uint32_t(bits >> 32);
    uint32_t h[4] = {start[0], start[1], start[2], start[3]};
    compress_words(h, X);
    for (size_t i = 0; i < 4; i++) out[i] = h[i];
}

}  // namespace

FC_API int MD5_init(md5State **pstate) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    md5State *hs = static_cast<md5State *>(calloc(1, sizeof(md5State)));
    *pstate = hs;
    if (hs == nullptr) return STATUS_OUT_OF_MEMORY;
    // RFC 1321 3.3
    hs->h[0] = 0x67452301;
    hs->h[1] = 0xefcdab89;
    hs->h[2] = 0x98badcfe;
    hs->h[3] = 0x10325476;
    return STATUS_OK;
}

FC_API int MD5_update(md5State *hs, const uint8_t *in, size_t len) {
    if (hs == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    FC_ASSERT(hs->curlen < 64);
    if (len == 0) return STATUS_OK;
    return md5_absorb(hs, in, len);
}

FC_API int MD5_digest(const md5State *hs, uint8_t *out) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    md5State copy;
    memcpy(&copy, hs, sizeof copy);
    md5_finalize(&copy, out);
    fc::wipe(&copy, sizeof copy);
    return STATUS_OK;
}

FC_API int MD5_copy(const md5State *src, md5State *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof(md5State));
    return STATUS_OK;
}

FC_API int MD5_destroy(md5State *hs) {
    if (hs != nullptr) {
        fc::wipe(hs, sizeof(md5State));
        free(hs);
    }
    return STATUS_OK;
}

FC_API int MD5_pbkdf2_hmac_assist(const md5State *inner, const md5State *outer, const uint8_t *first_digest,
                                  uint8_t *final_digest, size_t iterations) {
    if (inner == nullptr || outer == nullptr || first_digest == nullptr || final_digest == nullptr)
        return STATUS_NULL_ARGUMENT;
    if (iterations == 0) return STATUS_BAD_ROUNDS;

    uint8_t u[16], t[16];
    memcpy(u, first_digest, 16);
    memcpy(t, first_digest, 16);
    if (iterations > 1) {
        if (inner->curlen == 0 && outer->curlen == 0) {
            // Only whole blocks behind each prepared object (for HMAC, its key
            // block): a round is one compression from a copy of each h.
            uint32_t ih[4], oh[4], uw[4], tw[4], X[16];
            memcpy(ih, inner->h, sizeof ih);
            memcpy(oh, outer->h, sizeof oh);
            const uint64_t ibits = inner->totbits + 128, obits = outer->totbits + 128;
            for (size_t i = 0; i < 4; i++) tw[i] = uw[i] = fc::load_le32(u + 4 * i);
            for (size_t j = 1; j < iterations; j++) {
                hash_one_block(ih, uw, ibits, uw, X);
                hash_one_block(oh, uw, obits, uw, X);
                for (size_t i = 0; i < 4; i++) tw[i] ^= uw[i];
            }
            for (size_t i = 0; i < 4; i++) fc::store_le32(t + 4 * i, tw[i]);
            fc::wipe(ih, sizeof ih);
            fc::wipe(oh, sizeof oh);
            fc::wipe(uw, sizeof uw);
            fc::wipe(tw, sizeof tw);
            fc::wipe(X, sizeof X);
        } else {
            // Bytes still buffered in a prepared object: the literal rounds, each
            // on fresh copies of the two objects.
            md5State ic, oc;
            for (size_t j = 1; j < iterations; j++) {
                memcpy(&ic, inner, sizeof ic);
                md5_absorb(&ic, u, 16);
                md5_finalize(&ic, u);
                memcpy(&oc, outer, sizeof oc);
                md5_absorb(&oc, u, 16);
                md5_finalize(&oc, u);
                for (size_t i = 0; i < 16; i++) t[i] ^= u[i];
            }
            fc::wipe(&ic, sizeof ic);
            fc::wipe(&oc, sizeof oc);
        }
    }
    memcpy(final_digest, t, 16);
    fc::wipe(u, sizeof u);
    fc::wipe(t, sizeof t);
    return STATUS_OK;
}
