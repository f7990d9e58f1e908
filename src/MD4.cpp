// MD4 (RFC 1320). MD4 is broken; it is here for protocols that still name it.
// As in the RFC's reference code, the digest finishes a copy of the object by
// feeding it the padding and the length through the ordinary update.
//
// Secrets: the digest copy, the message words and the length block are wiped
// before they go out of scope; destroy wipes the object.
#include "flatcrypt/md4_hash.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct md4State {
    uint32_t h[4];
    uint64_t totbits;  // every absorbed bit, modulo 2^64
    uint8_t buf[64];
    uint32_t count;
};
static_assert(std::is_standard_layout_v<md4State>);
static_assert(offsetof(md4State, count) == 88 && sizeof(md4State) == 96);

namespace {

// 0x80 and zeros: the message padding of RFC 1320 3.1.
constexpr uint8_t padding[64] = {0x80};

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

}  // namespace

FC_API int md4_init(md4State **pstate) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    md4State *hs = static_cast<md4State *>(calloc(1, sizeof(md4State)));
    *pstate = hs;
    if (hs == nullptr) return STATUS_OUT_OF_MEMORY;
    // RFC 1320 3.3
    hs->h[0] = 0x67452301;
    hs->h[1] = 0xefcdab89;
    hs->h[2] = 0x98badcfe;
    hs->h[3] = 0x10325476;
    return STATUS_OK;
}

FC_API int md4_update(md4State *hs, const uint8_t *in, size_t len) {
    if (hs == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    FC_ASSERT(hs->count < 64);
    hs->totbits += uint64_t(len) * 8;
    if (len == 0) return STATUS_OK;
    uint32_t X[16];
    bool used = false;
    while (len > 0) {
        const size_t room = 64 - hs->count;
        const size_t n = len < room ? len : room;
        if (n == 64)
            memcpy(hs->buf, in, 64);  // a whole block: a fixed-size copy the compiler inlines
        else
            memcpy(hs->buf + hs->count, in, n);
        hs->count += uint32_t(n);
        in += n;
        len -= n;
        if (hs->count == 64) {
            hs->count = 0;
            // The block function of RFC 1320 3.4: 48 straight-line steps.
            for (size_t i = 0; i < 16; i++) X[i] = fc::load_le32(hs->buf + 4 * i);
            uint32_t v[4] = {hs->h[0], hs->h[1], hs->h[2], hs->h[3]};
            all_steps(v, X, std::make_index_sequence<48>{});
            for (size_t i = 0; i < 4; i++) hs->h[i] += v[i];
            used = true;
        }
    }
    if (used) fc::wipe(X, sizeof X);
    return STATUS_OK;
}

FC_API int md4_digest(const md4State *hs, uint8_t *out) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    md4State copy;
    memcpy(&copy, hs, sizeof copy);
    uint8_t length[8];
    fc::store_le64(length, copy.totbits);
    // Pad to 56 bytes in the block (1 to 64 bytes), then the length completes it.
    const size_t p = copy.count < 56 ? 56 - copy.count : 120 - copy.count;
    md4_update(&copy, padding, p);
    md4_update(&copy, length, sizeof length);
    for (size_t i = 0; i < 4; i++) fc::store_le32(out + 4 * i, copy.h[i]);
    fc::wipe(&copy, sizeof copy);
    fc::wipe(length, sizeof length);
    return STATUS_OK;
}

FC_API int md4_copy(const md4State *src, md4State *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof(md4State));
    return STATUS_OK;
}

FC_API int md4_destroy(md4State *hs) {
    if (hs != nullptr) {
        fc::wipe(hs, sizeof(md4State));
        free(hs);
    }
    return STATUS_OK;
}
