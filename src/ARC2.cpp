// RC2 (RFC 2268) as a block cipher object with an 8-byte block, with the key
// length and the effective key length (T1) given separately. Not constant-time:
// the key expansion indexes PITABLE with key bytes and the mashing rounds index
// the expanded key with data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "flatcrypt/rc2_cipher.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

namespace {

struct arc2State {
    BlockCipherObject head;
    uint32_t expanded_key[64];  // K[i] of RFC 2268, 16-bit values
};
static_assert(std::is_standard_layout_v<arc2State>);
static_assert(offsetof(arc2State, head) == 0);

// RFC 2268 section 2: PITABLE, a permutation of the bytes from the digits of pi.
constexpr uint8_t permute[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d, 0xc6, 0x7e, 0x37,
    0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2, 0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3,
    0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32, 0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0,
    0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82, 0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14,
    0xa7, 0x8c, 0xf1, 0xdc, 0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6,
    0x26, 0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03, 0xf8, 0x11,
    0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7, 0x08, 0xe8, 0xea, 0xde, 0x80,
    0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a, 0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74,
    0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec, 0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf,
    0x50, 0xa1, 0xf4, 0x70, 0x39, 0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55,
    0x97, 0x31, 0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9, 0xd3,
    0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9, 0x0d, 0x38, 0x34, 0x1b,
    0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e, 0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c,
    0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};
static_assert(std::size(permute) == 256);

inline uint16_t rotl16(uint16_t x, int s) { return uint16_t(x << s | x >> (16 - s)); }
inline uint16_t rotr16(uint16_t x, int s) { return uint16_t(x >> s | x << (16 - s)); }

// RFC 2268 section 2.
void expand_key(uint32_t expanded_key[64], const uint8_t *key, size_t T, size_t T1) {
    uint8_t L[128] = {};
    memcpy(L, key, T);
    const size_t T8 = (T1 + 7) / 8;
    const unsigned TM = 255u >> (8 * T8 - T1);  // 2^(8 + T1 - 8*T8) - 1
    for (size_t i = T; i < 128; i++) L[i] = permute[uint8_t(L[i - 1] + L[i - T])];
    L[128 - T8] = permute[L[128 - T8] & TM];
    for (size_t i = 128 - T8; i-- > 0;) L[i] = permute[L[i + 1] ^ L[i + T8]];
    for (size_t i = 0; i < 64; i++) expanded_key[i] = uint32_t(L[2 * i]) | uint32_t(L[2 * i + 1]) << 8;
    fc::wipe(L, sizeof L);
}

// The two selections (R[i-1] AND R[i-2]) and (NOT R[i-1] AND R[i-3]) have no bit in
// common, so their sum is a bitwise select, one operation shorter on the
// dependency chain that bounds RC2's speed.
inline uint16_t select(uint16_t m, uint16_t a, uint16_t b) { return uint16_t(b ^ ((a ^ b) & m)); }

// RFC 2268 section 3: mixing rounds 0-4, mash, 5-10, mash, 11-15.
inline void encrypt_block(const uint32_t *K, uint16_t &r0, uint16_t &r1, uint16_t &r2, uint16_t &r3) {
    auto mix = [&](int j) {
        r0 = rotl16(uint16_t(r0 + K[j] + select(r3, r2, r1)), 1);
        r1 = rotl16(uint16_t(r1 + K[j + 1] + select(r0, r3, r2)), 2);
        r2 = rotl16(uint16_t(r2 + K[j + 2] + select(r1, r0, r3)), 3);
        r3 = rotl16(uint16_t(r3 + K[j + 3] + select(r2, r1, r0)), 5);
    };
    auto mash = [&] {
        r0 = uint16_t(r0 + K[r3 & 63]);
        r1 = uint16_t(r1 + K[r0 & 63]);
        r2 = uint16_t(r2 + K[r1 & 63]);
        r3 = uint16_t(r3 + K[r2 & 63]);
    };
#pragma GCC unroll 5
    for (int j = 0; j < 20; j += 4) mix(j);
    mash();
#pragma GCC unroll 6
    for (int j = 20; j < 44; j += 4) mix(j);
    mash();
#pragma GCC unroll 5
    for (int j = 44; j < 64; j += 4) mix(j);
}

// RFC 2268 section 4: the rounds above undone in reverse order.
inline void decrypt_block(const uint32_t *K, uint16_t &r0, uint16_t &r1, uint16_t &r2, uint16_t &r3) {
    auto unmix = [&](int j) {  // j: the highest key index this round uses
        r3 = uint16_t(rotr16(r3, 5) - K[j] - select(r2, r1, r0));
        r2 = uint16_t(rotr16(r2, 3) - K[j - 1] - select(r1, r0, r3));
        r1 = uint16_t(rotr16(r1, 2) - K[j - 2] - select(r0, r3, r2));
        r0 = uint16_t(rotr16(r0, 1) - K[j - 3] - select(r3, r2, r1));
    };
    auto unmash = [&] {
        r3 = uint16_t(r3 - K[r2 & 63]);
        r2 = uint16_t(r2 - K[r1 & 63]);
        r1 = uint16_t(r1 - K[r0 & 63]);
        r0 = uint16_t(r0 - K[r3 & 63]);
    };
#pragma GCC unroll 5
    for (int j = 63; j > 43; j -= 4) unmix(j);
    unmash();
#pragma GCC unroll 6
    for (int j = 43; j > 19; j -= 4) unmix(j);
    unmash();
#pragma GCC unroll 5
    for (int j = 19; j > 0; j -= 4) unmix(j);
}

template <bool kEncrypt>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = obj->block_len;
    const uint32_t *K = reinterpret_cast<const arc2State *>(obj)->expanded_key;
    while (len >= block_len) {
        // All four words are read before anything is written: out may be in.
        uint16_t r0 = fc::load_le16(in), r1 = fc::load_le16(in + 2), r2 = fc::load_le16(in + 4),
                 r3 = fc::load_le16(in + 6);
        if constexpr (kEncrypt)
            encrypt_block(K, r0, r1, r2, r3);
        else
            decrypt_block(K, r0, r1, r2, r3);
        fc::store_le16(out, r0);
        fc::store_le16(out + 2, r1);
        fc::store_le16(out + 4, r2);
        fc::store_le16(out + 6, r3);
        in += block_len;
        out += block_len;
        len -= block_len;
    }
    return len == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

int ARC2_encrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<true>(state, in, out, len);
}

int ARC2_decrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<false>(state, in, out, len);
}

}  // namespace

FC_API int ARC2_stop_operation(BlockCipherObject *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    fc::wipe(state, sizeof(arc2State));
    free(state);
    return STATUS_OK;
}

FC_API int ARC2_start_operation(const uint8_t *key, size_t key_len, size_t effective_bits, BlockCipherObject **pstate) {
    if (key == nullptr || pstate == nullptr) return STATUS_NULL_ARGUMENT;

    arc2State *state = static_cast<arc2State *>(calloc(1, sizeof(arc2State)));
    *pstate = reinterpret_cast<BlockCipherObject *>(state);
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    state->head.encrypt = ARC2_encrypt;
    state->head.decrypt = ARC2_decrypt;
    state->head.destructor = ARC2_stop_operation;
    state->head.block_len = 8;

    if (key_len < 5 || key_len > 128 || effective_bits < 40 || effective_bits > 1024) {
        free(state);
        *pstate = nullptr;
        return STATUS_BAD_KEY_LENGTH;
    }
    expand_key(state->expanded_key, key, key_len, effective_bits);
    return STATUS_OK;
}
