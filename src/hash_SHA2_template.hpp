// The SHA-2 hash object with 32-bit words (FIPS 180-4), written once for every
// member: a member is its initial hash value, its digest length and the names
// its exports report in assertions. The unit that instantiates it supplies the
// state struct (h, buf, curlen, totbits as two 32-bit halves, digest_size) and
// the thin extern "C" exports.
//
// Secrets: the digest copy, the message schedule and the assist's working
// values are wiped before they go out of scope.
#pragma once

#include <stdlib.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

// An assertion that names the export it guards while the path names this file.
#define FC_SHA2_ASSERT(expr, fn) ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, fn))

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

// sha_compress: one compression of buf into h; W is the caller's scratch. One
// out-of-line copy serves update and finalisation (the assist inlines its own).
template <StateType S>
[[gnu::noinline]] void sha_compress(S *hs, uint32_t (&W)[16]) {
    for (size_t i = 0; i < 16; i++) W[i] = load_be32(hs->buf + 4 * i);
    compress_words(hs->h, W);
}

template <StateType S>
uint64_t total_bits(const S *hs) {
    return uint64_t(hs->totbits[1]) << 32 | hs->totbits[0];
}

template <Member M, StateType S>
int init(S **pstate) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    S *hs = static_cast<S *>(calloc(1, sizeof(S)));
    *pstate = hs;
    if (hs == nullptr) return STATUS_OUT_OF_MEMORY;
    for (size_t i = 0; i < 8; i++) hs->h[i] = M::kIv[i];
    hs->curlen = 0;
    hs->totbits[0] = hs->totbits[1] = 0;
    hs->digest_size = M::kDigestSize;
    return STATUS_OK;
}

template <Member M, StateType S>
int update(S *hs, const uint8_t *in, uint64_t len) {
    if (hs == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    FC_SHA2_ASSERT(hs->curlen < 64, M::kUpdateName);
    if (len == 0) return STATUS_OK;
    uint32_t W[16];
    int status = STATUS_OK;
    // Every byte goes through buf; a full buffer is compressed at once.
    while (len > 0) {
        const uint64_t room = 64 - hs->curlen;
        const size_t n = size_t(len < room ? len : room);
        if (n == 64)
            memcpy(hs->buf, in, 64);  // a whole block: a fixed-size copy the compiler inlines
        else
            memcpy(hs->buf + hs->curlen, in, n);
        hs->curlen += uint32_t(n);
        in += n;
        len -= n;
        if (hs->curlen == 64) {
            sha_compress(hs, W);
            hs->curlen = 0;
            hs->totbits[0] += 512;
            // 2^64 bits of compressed data: the length field would wrap.
            if (hs->totbits[0] == 0 && ++hs->totbits[1] == 0) {
                status = STATUS_DATA_LIMIT;
                break;
            }
        }
    }
    wipe(W, sizeof W);
    return status;
}

// sha_finalize: padding, last compression and output, on a copy the caller owns.
template <StateType S>
int sha_finalize(S *hs, uint8_t *out, uint64_t digest_size) {
    if (digest_size != hs->digest_size) return STATUS_BAD_DIGEST_LENGTH;
    uint32_t W[16];
    const uint32_t added = hs->curlen * 8;
    hs->totbits[0] += added;
    if (hs->totbits[0] < added) hs->totbits[1]++;
    hs->buf[hs->curlen++] = 0x80;
    memset(hs->buf + hs->curlen, 0, 64 - hs->curlen);
    if (64 - hs->curlen < 8) {
        sha_compress(hs, W);
        hs->curlen = 0;
        memset(hs->buf, 0, 64);
    }
    store_be64(hs->buf + 56, total_bits(hs));
    sha_compress(hs, W);
    uint8_t result[32];
    for (size_t i = 0; i < 8; i++) store_be32(result + 4 * i, hs->h[i]);
    memcpy(out, result, size_t(hs->digest_size));
    wipe(result, sizeof result);
    wipe(W, sizeof W);
    return STATUS_OK;
}

template <StateType S>
int digest(const S *hs, uint8_t *out, uint64_t digest_size) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (digest_size != hs->digest_size) return STATUS_BAD_DIGEST_LENGTH;
    S copy;
    memcpy(&copy, hs, sizeof copy);
    const int status = sha_finalize(&copy, out, digest_size);
    wipe(&copy, sizeof copy);
    return status;
}

template <StateType S>
int copy(const S *src, S *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof(S));
    return STATUS_OK;
}

template <StateType S>
int destroy(S *hs) {
    if (hs != nullptr) {
        wipe(hs, sizeof(S));
        free(hs);
    }
    return STATUS_OK;
}

// One PBKDF2 round through a prepared object that has an empty buffer: the
// 32-byte input and its padding make exactly one block, built here in words.
[[gnu::always_inline]] inline void hash_one_block(const uint32_t (&start)[8], const uint32_t (&msg)[8],
                                                  uint64_t bits, uint32_t (&out)[8], uint32_t (&W)[16]) {
    for (size_t i = 0; i < 8; i++) W[i] = msg[i];
    W[8] = 0x80000000;
    for (size_t i = 9; i < 14; i++) W[i] = 0;
    W[14] = uint32_t(bits >> 32);
    W[15] = uint32_t(bits);
    uint32_t h[8] = {start[0], start[1], start[2], start[3], start[4], start[5], start[6], start[7]};
    compress_words(h, W);
    for (size_t i = 0; i < 8; i++) out[i] = h[i];
}

template <Member M, StateType S>
int pbkdf2_hmac_assist(const S *inner, const S *outer, const uint8_t *first_digest, uint8_t *final_digest,
                       uint64_t iterations, uint64_t digest_size) {
    if (inner == nullptr || outer == nullptr || first_digest == nullptr || final_digest == nullptr)
        return STATUS_NULL_ARGUMENT;
    if (iterations == 0) return STATUS_BAD_ROUNDS;
    if (digest_size != inner->digest_size || digest_size != outer->digest_size) return STATUS_BAD_DIGEST_LENGTH;

    const size_t n = size_t(digest_size);
    uint8_t u[32], t[32];
    memcpy(u, first_digest, n);
    memcpy(t, first_digest, n);
    if (iterations == 1) {
        memcpy(final_digest, t, n);
        wipe(u, sizeof u);
        wipe(t, sizeof t);
        return STATUS_OK;
    }

    if (digest_size == 32 && inner->curlen == 0 && outer->curlen == 0) {
        // Each prepared object has only whole blocks behind it (for HMAC, its
        // key block), so a round is one compression from a copy of each h,
        // with U kept as words between the two.
        uint32_t ih[8], oh[8], uw[8], tw[8], W[16];
        memcpy(ih, inner->h, sizeof ih);
        memcpy(oh, outer->h, sizeof oh);
        const uint64_t ibits = total_bits(inner) + 256, obits = total_bits(outer) + 256;
        for (size_t i = 0; i < 8; i++) tw[i] = uw[i] = load_be32(u + 4 * i);
        for (uint64_t j = 1; j < iterations; j++) {
            hash_one_block(ih, uw, ibits, uw, W);
            hash_one_block(oh, uw, obits, uw, W);
            for (size_t i = 0; i < 8; i++) tw[i] ^= uw[i];
        }
        for (size_t i = 0; i < 8; i++) store_be32(t + 4 * i, tw[i]);
        wipe(ih, sizeof ih);
        wipe(oh, sizeof oh);
        wipe(uw, sizeof uw);
        wipe(tw, sizeof tw);
        wipe(W, sizeof W);
    } else {
        // Prepared objects with bytes still buffered: the literal rounds, each
        // on fresh copies of the two objects.
        S ic, oc;
        for (uint64_t j = 1; j < iterations; j++) {
            memcpy(&ic, inner, sizeof ic);
            update<M>(&ic, u, n);
            sha_finalize(&ic, u, digest_size);
            memcpy(&oc, outer, sizeof oc);
            update<M>(&oc, u, n);
            sha_finalize(&oc, u, digest_size);
            for (size_t i = 0; i < n; i++) t[i] ^= u[i];
        }
        wipe(&ic, sizeof ic);
        wipe(&oc, sizeof oc);
    }
    memcpy(final_digest, t, n);
    wipe(u, sizeof u);
    wipe(t, sizeof t);
    return STATUS_OK;
}

}  // namespace fc::sha2

#undef FC_SHA2_ASSERT
