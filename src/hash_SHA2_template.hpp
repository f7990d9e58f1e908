// The SHA-2 hash object with 32-bit words (FIPS 180-4), written once for every
// member: a member is its initial hash value, its digest length and the names
// its exports report in assertions. This file holds the compression and the
// traits through which the Merkle-Damgard collector drives it; the unit that
// instantiates it supplies the state struct (h, buf, curlen, totbits as two
// 32-bit halves, digest_size) and the thin extern "C" exports.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/md_collector.hpp"

namespace fc::sha2 {

template <class M>
concept Member = requires {
    { M::kDigestSize } -> std::convertible_to<uint64_t>;
    { M::kIv[7] } -> std::convertible_to<uint32_t>;
    { M::kUpdateName } -> std::convertible_to<const char *>;
} && std::size(M::kIv) == 8 && M::kDigestSize <= 32;

template <class S>
concept StateType = std::is_standard_layout_v<S> && sizeof(S::h) == 32 && sizeof(S::buf) == 64 &&
                    sizeof(S::curlen) == 4 && sizeof(S::totbits) == 8 && sizeof(S::digest_size) == 8;

// FIPS 180-4, 4.2.2
inline constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
static_assert(std::size(K) == 64);

// Nested rotations: one register copy instead of three without BMI2's rorx.
[[gnu::always_inline]] inline uint32_t big_sigma0(uint32_t x) { return rotr(rotr(rotr(x, 9) ^ x, 11) ^ x, 2); }
[[gnu::always_inline]] inline uint32_t big_sigma1(uint32_t x) { return rotr(rotr(rotr(x, 14) ^ x, 5) ^ x, 6); }
[[gnu::always_inline]] inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
[[gnu::always_inline]] inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// Round I of FIPS 180-4 6.2.2 step 3 (and, from round 16, schedule word W_I of
// step 1, kept in W[I mod 16]). The working variables stay in place and
// their roles rotate: at round I, a is v[-I mod 8], so no moves are needed.
// Maj(a,b,c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the previous
// round's a ^ b, carried in bc.
template <size_t I>
[[gnu::always_inline]] inline void round(uint32_t (&v)[8], uint32_t (&W)[16], uint32_t &bc) {
    if constexpr (I >= 16)
        W[I % 16] += small_sigma1(W[(I - 2) % 16]) + W[(I - 7) % 16] + small_sigma0(W[(I - 15) % 16]);
    const uint32_t a = v[(8 - I % 8) % 8], b = v[(9 - I % 8) % 8];
    uint32_t &d = v[(11 - I % 8) % 8];
    const uint32_t e = v[(12 - I % 8) % 8], f = v[(13 - I % 8) % 8], g = v[(14 - I % 8) % 8];
    uint32_t &h = v[(15 - I % 8) % 8];
    const uint32_t t1 = (h + K[I] + W[I % 16]) + big_sigma1(e) + (g ^ (e & (f ^ g)));
    const uint32_t ab = a ^ b;
    const uint32_t t2 = big_sigma0(a) + (b ^ (ab & bc));
    bc = ab;
    d += t1;
    h = t1 + t2;
}

template <size_t... I>
[[gnu::always_inline]] inline void all_rounds(uint32_t (&v)[8], uint32_t (&W)[16], std::index_sequence<I...>) {
    uint32_t bc = v[1] ^ v[2];
    (round<I>(v, W, bc), ...);
}

// One compression of the sixteen words W[0..15] into h: 64 straight-line rounds
// with K as immediates, each of rounds 16-63 extending the schedule in a 16-word
// window. Computing the schedule beside the rounds, rather than all of it first,
// lets its work fill the slots the rounds' dependency chain leaves idle. Inlined
// into the assist, so its constant padding words fold into the schedule.
[[gnu::always_inline]] inline void compress_words(uint32_t (&h)[8], uint32_t (&W)[16]) {
    uint32_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    all_rounds(v, W, std::make_index_sequence<64>{});
    for (size_t i = 0; i < 8; i++) h[i] += v[i];
}

// sha_compress: one compression of a 64-byte block into h; W is the caller's
// scratch. The update's compression, out of line so that one copy serves every
// block; the finalisation and the assist build their blocks in words and inline
// compress_words. A faster compression replaces these two.
[[gnu::noinline]] inline void sha_compress(uint32_t (&h)[8], const uint8_t *block, uint32_t (&W)[16]) {
    for (size_t i = 0; i < 16; i++) W[i] = load_be32(block + 4 * i);
    compress_words(h, W);
}

// How the Merkle-Damgard collector reaches a SHA-2 object.
template <Member M, StateType S>
struct Traits {
    using State = S;
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kStateWords = 8;
    static constexpr size_t kDigestSize = M::kDigestSize;
    static constexpr bool kBigEndian = true;
    static constexpr bool kCountsBuffered = false;  // counts compressed blocks, up to 2^64 bits

    static void compress(S *hs, uint32_t (&W)[16]) { sha_compress(hs->h, hs->buf, W); }
    [[gnu::always_inline]] static void compress_words(uint32_t (&h)[8], uint32_t (&W)[16]) {
        fc::sha2::compress_words(h, W);
    }
    static uint32_t &fill(S *hs) { return hs->curlen; }
    static const uint32_t &fill(const S *hs) { return hs->curlen; }
    static uint64_t bits(const S *hs) { return uint64_t(hs->totbits[1]) << 32 | hs->totbits[0]; }
    static void set_bits(S *hs, uint64_t v) {
        hs->totbits[0] = uint32_t(v);
        hs->totbits[1] = uint32_t(v >> 32);
    }
    static uint64_t digest_size(const S *hs) { return hs->digest_size; }
    static void start(S *hs) {
        for (size_t i = 0; i < 8; i++) hs->h[i] = M::kIv[i];
        hs->digest_size = M::kDigestSize;
    }
    static void check_fill(const S *hs) { FC_MD_ASSERT(hs->curlen < 64, M::kUpdateName); }
    // As in MD5's finalisation: a corrupted fill level stops here, not past the block.
    static void check_final(const S *hs) { FC_MD_ASSERT(hs->curlen < 64, "sha_finalize"); }
};

// The digest takes a length, which must be the object's (and the member's).
template <Member M, StateType S>
int digest(const S *hs, uint8_t *out, uint64_t digest_size) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (digest_size != hs->digest_size || digest_size != M::kDigestSize) return STATUS_BAD_DIGEST_LENGTH;
    return md::digest<Traits<M, S>>(hs, out);
}

}  // namespace fc::sha2

