// The Merkle–Damgård collector: the buffering update, the finalisation, the
// life cycle and the PBKDF2-HMAC assist of the 64-byte-block hashes (SHA-256,
// MD5, MD4, RIPEMD-160), written once over a traits type. Each unit keeps its
// own state struct (with `h` and `buf`, and its own names for the fill level
// and the bit counter), its exports and its assertion texts; the traits say
// how the collector reaches them. After BoringSSL's md32_common.h.
//
// A traits type T gives:
//   State                      the unit's state struct
//   kBlockBytes, kStateWords   block size in bytes, chaining value in 32-bit words
//   kDigestSize                bytes of output (a prefix of the chaining value)
//   kBigEndian                 byte order of the message words, the length and the output
//   kCountsBuffered            true: the counter takes every absorbed bit at once and
//                              wraps modulo 2^64; false: it takes each compressed block
//                              and stops at 2^64 bits with STATUS_DATA_LIMIT
//   compress_words(h, W)       the compression of the block in the words W (which it
//                              may overwrite) into h; inlined where the collector builds
//                              a block in words: the finalisation and the assist
//   compress(State *, W)       optional: the update's compression of buf into h, where
//                              the unit has its own (W: scratch the caller wipes); by
//                              default buf's words go through compress_words.
//   compress_blocks(h, p, n)   optional, for a unit with faster paths: n >= 1 blocks read
//                              from p, compressed into h in turn. Given it, the update
//                              compresses whole blocks straight from the caller's bytes
//                              (and buf's block through it), leaving buf as copying each
//                              block through it would; compress is then unused.
//   compress_last(h, buf, fill, bits)  optional: the finalisation's padding and last
//                              compression(s), as pad_and_compress does them
//   pbkdf2_rounds(...)         optional: the assist's rounds over one-block messages
//                              (see the default, md::pbkdf2_rounds), so that a faster
//                              path keeps its state in registers across them.
//   fill(State *)              the fill-level field; bits/set_bits: the 64-bit counter
//                              (Fields gives the three for a single 64-bit counter)
//   start(State *)             the initial chaining value, on a zero-filled object
//   check_fill, check_final    the unit's assertions before an update and a finalisation
// and, for the assist, digest_size(const State *): the length the object was made for.
//
// Secrets: chaining-value copies, scratch words, the assist's working values
// and its object copies are wiped before they go out of scope; destroy wipes
// the object.
#pragma once

#include <stdlib.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

// An assertion that reports `fn`, the export it guards, with the expression and
// the source path of the unit that expands it.
#define FC_MD_ASSERT(expr, fn) ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, fn))

namespace fc::md {

template <class T>
concept Traits = requires(typename T::State *s, const typename T::State *c, uint32_t (&W)[16], uint64_t v) {
    { T::kBlockBytes } -> std::convertible_to<size_t>;
    { T::kStateWords } -> std::convertible_to<size_t>;
    { T::kDigestSize } -> std::convertible_to<size_t>;
    { T::kBigEndian } -> std::convertible_to<bool>;
    { T::kCountsBuffered } -> std::convertible_to<bool>;
    T::compress_words(s->h, W);
    { T::fill(s) } -> std::same_as<uint32_t &>;
    { T::fill(c) } -> std::same_as<const uint32_t &>;
    { T::bits(c) } -> std::same_as<uint64_t>;
    T::set_bits(s, v);
    T::start(s);
    T::check_fill(c);
    T::check_final(c);
};

// What the code below takes for granted about a traits type and its struct.
template <Traits T>
struct Shape {
    using S = typename T::State;
    static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>, "a plain struct, copied bytewise");
    static_assert(T::kBlockBytes == 64 && sizeof(S::buf) == T::kBlockBytes, "buf holds one 64-byte block");
    static_assert(sizeof(S::h) == 4 * T::kStateWords, "h is kStateWords 32-bit words");
    static_assert(T::kDigestSize > 0 && T::kDigestSize <= 4 * T::kStateWords, "the digest is a prefix of h");
    static constexpr bool kOk = true;
};

// fill, bits and set_bits for a struct with a 32-bit fill level and one 64-bit counter.
template <class S, uint32_t S::*kFill, uint64_t S::*kBits>
struct Fields {
    static uint32_t &fill(S *hs) { return hs->*kFill; }
    static const uint32_t &fill(const S *hs) { return hs->*kFill; }
    static uint64_t bits(const S *hs) { return hs->*kBits; }
    static void set_bits(S *hs, uint64_t v) { hs->*kBits = v; }
};

// The sticky counter of an object that reached 2^64 compressed bits: no multiple of 512, so never a count.
inline constexpr uint64_t kLimitReached = ~uint64_t(0);

template <Traits T>
bool limit_reached(const typename T::State *hs) {
    if constexpr (T::kCountsBuffered)
        return false;
    else
        return T::bits(hs) == kLimitReached;
}

// Whether n more bytes can be absorbed without reaching the limit: ~bits / 512
// blocks still fit below 2^64 bits when bits is a multiple of 512.
template <Traits T>
bool can_absorb(const typename T::State *hs, uint64_t n) {
    if constexpr (T::kCountsBuffered) {
        return true;
    } else {
        if (limit_reached<T>(hs)) return false;
        const uint64_t blocks = (uint64_t(T::fill(hs)) + n) / T::kBlockBytes;
        return blocks <= ~T::bits(hs) / (8 * T::kBlockBytes);
    }
}

template <class T>
[[gnu::always_inline]] inline uint32_t load_word(const uint8_t *p) {
    if constexpr (T::kBigEndian)
        return load_be32(p);
    else
        return load_le32(p);
}

template <class T>
[[gnu::always_inline]] inline void store_word(uint8_t *p, uint32_t v) {
    if constexpr (T::kBigEndian)
        store_be32(p, v);
    else
        store_le32(p, v);
}

// One compression of buf into h, during an update.
template <Traits T>
[[gnu::always_inline]] inline void compress_buffer(typename T::State *hs, uint32_t (&W)[16]) {
    if constexpr (requires { T::compress(hs, W); }) {
        T::compress(hs, W);
    } else {
        for (size_t i = 0; i < 16; i++) W[i] = load_word<T>(hs->buf + 4 * i);
        T::compress_words(hs->h, W);
    }
}

template <class T>
concept HasCompressBlocks = requires(typename T::State *s, const uint8_t *p, size_t n) {
    T::compress_blocks(s->h, p, n);
};

// absorb for a unit with compress_blocks: whole blocks go straight from in, a
// run of them in one call, and the last is copied to buf, so the object ends
// exactly as when every byte passes through buf. The data limit stops the run
// at the block that reaches it.
template <Traits T>
int absorb_blocks(typename T::State *hs, const uint8_t *in, size_t len) {
    constexpr size_t kBlockBytes = T::kBlockBytes;
    if constexpr (T::kCountsBuffered) T::set_bits(hs, T::bits(hs) + uint64_t(len) * 8);
    uint32_t &fill = T::fill(hs);
    while (len > 0) {
        size_t blocks = 1;
        if (fill == 0 && len >= kBlockBytes) {
            blocks = len / kBlockBytes;
            // Blocks left until the counter (a multiple of 512 here) reaches 2^64 bits.
            if constexpr (!T::kCountsBuffered) {
                const uint64_t left = ~T::bits(hs) / (8 * kBlockBytes) + 1;
                if (blocks > left) blocks = size_t(left);
            }
            T::compress_blocks(hs->h, in, blocks);
            memcpy(hs->buf, in + (blocks - 1) * kBlockBytes, kBlockBytes);
            in += blocks * kBlockBytes;
            len -= blocks * kBlockBytes;
        } else {
            const size_t room = kBlockBytes - fill;
            const size_t n = len < room ? len : room;
            memcpy(hs->buf + fill, in, n);
            fill += uint32_t(n);
            in += n;
            len -= n;
            if (fill < kBlockBytes) break;
            T::compress_blocks(hs->h, hs->buf, 1);
            fill = 0;
        }
        if constexpr (!T::kCountsBuffered) {
            const uint64_t bits = T::bits(hs) + uint64_t(blocks) * (8 * kBlockBytes);
            // 2^64 bits of compressed data: the length field would wrap.
            if (bits == 0) {
                T::set_bits(hs, kLimitReached);
                return STATUS_DATA_LIMIT;
            }
            T::set_bits(hs, bits);
        }
    }
    return STATUS_OK;
}

// Absorbs len bytes with no checks: every byte goes through buf, and a full
// buffer is compressed at once (or, with compress_blocks, the same outcome).
template <Traits T>
int absorb(typename T::State *hs, const uint8_t *in, size_t len) {
    static_assert(Shape<T>::kOk);
    if constexpr (HasCompressBlocks<T>) return absorb_blocks<T>(hs, in, len);
    constexpr size_t kBlockBytes = T::kBlockBytes;
    if constexpr (T::kCountsBuffered) T::set_bits(hs, T::bits(hs) + uint64_t(len) * 8);
    uint32_t W[16];
    int status = STATUS_OK;
    uint32_t &fill = T::fill(hs);
    while (len > 0) {
        const size_t room = kBlockBytes - fill;
        const size_t n = len < room ? len : room;
        if (n == kBlockBytes)
            memcpy(hs->buf, in, kBlockBytes);  // a whole block: a fixed-size copy the compiler inlines
        else
            memcpy(hs->buf + fill, in, n);
        fill += uint32_t(n);
        in += n;
        len -= n;
        if (fill == kBlockBytes) {
            compress_buffer<T>(hs, W);
            fill = 0;
            if constexpr (!T::kCountsBuffered) {
                const uint64_t bits = T::bits(hs) + 8 * kBlockBytes;
                // 2^64 bits of compressed data: the length field would wrap.
                if (bits == 0) {
                    T::set_bits(hs, kLimitReached);
                    status = STATUS_DATA_LIMIT;
                    break;
                }
                T::set_bits(hs, bits);
            }
        }
    }
    wipe(W, sizeof W);
    return status;
}

// Padding, length and the last compression(s) into h, from the fill bytes
// buffered in buf and the message's length in bits: the last block is built in
// words (the buffered bytes, 0x80, zeros, the length), never stored to a buffer
// the compression would then wait to load. T gives kBlockBytes and kBigEndian,
// C gives compress_words (by default T's).
template <class T, class C = T>
[[gnu::always_inline]] inline void pad_and_compress(uint32_t (&h)[T::kStateWords], const uint8_t *buf, uint32_t fill,
                                                    uint64_t bits) {
    constexpr size_t kBlockBytes = T::kBlockBytes;
    uint32_t W[16];
    for (size_t i = 0; i < 16; i++) W[i] = load_word<T>(buf + 4 * i);
    const size_t k = fill / 4;
    const unsigned shift = 8 * (fill % 4);  // bits of word k that hold message bytes
    if constexpr (T::kBigEndian)
        W[k] = (shift == 0 ? 0 : W[k] & ~uint32_t(0) << (32 - shift)) | uint32_t(0x80000000) >> shift;
    else
        W[k] = (W[k] & ((uint32_t(1) << shift) - 1)) | uint32_t(0x80) << shift;
    for (size_t i = k + 1; i < 16; i++) W[i] = 0;
    // One block, or two where the length finds no room behind the 0x80 byte;
    // one call site keeps a single inlined copy of the compression.
    for (bool last = fill < kBlockBytes - 8;; last = true) {
        if (last) {
            W[T::kBigEndian ? 14 : 15] = uint32_t(bits >> 32);
            W[T::kBigEndian ? 15 : 14] = uint32_t(bits);
        }
        C::compress_words(h, W);
        if (last) break;
        for (size_t i = 0; i < 14; i++) W[i] = 0;
    }
    wipe(W, sizeof W);
}

// The finalisation of the message in hs, which is only read: the chaining
// value is copied, and the unit's compress_last (optional: the same as
// pad_and_compress, for a unit with faster paths) or pad_and_compress finishes
// it. Writes kDigestSize bytes to out.
template <Traits T>
void finalize(const typename T::State *hs, uint8_t *out) {
    static_assert(Shape<T>::kOk);
    T::check_final(hs);
    const uint32_t fill = T::fill(hs);
    const uint64_t bits = T::kCountsBuffered ? T::bits(hs) : T::bits(hs) + uint64_t(fill) * 8;
    uint32_t h[T::kStateWords];
    memcpy(h, hs->h, sizeof h);
    if constexpr (requires { T::compress_last(h, hs->buf, fill, bits); })
        T::compress_last(h, hs->buf, fill, bits);
    else
        pad_and_compress<T>(h, hs->buf, fill, bits);
    if constexpr (T::kDigestSize == 4 * T::kStateWords) {
        for (size_t i = 0; i < T::kStateWords; i++) store_word<T>(out + 4 * i, h[i]);
    } else {
        uint8_t result[4 * T::kStateWords];
        for (size_t i = 0; i < T::kStateWords; i++) store_word<T>(result + 4 * i, h[i]);
        memcpy(out, result, T::kDigestSize);
        wipe(result, sizeof result);
    }
    wipe(h, sizeof h);
}

template <Traits T>
int init(typename T::State **pstate) {
    static_assert(Shape<T>::kOk);
    using S = typename T::State;
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    S *hs = static_cast<S *>(calloc(1, sizeof(S)));
    *pstate = hs;
    if (hs == nullptr) return STATUS_OUT_OF_MEMORY;
    T::start(hs);
    return STATUS_OK;
}

template <Traits T>
int update(typename T::State *hs, const uint8_t *in, size_t len) {
    if (hs == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    T::check_fill(hs);
    if (len == 0) return STATUS_OK;
    if (limit_reached<T>(hs)) return STATUS_DATA_LIMIT;
    return absorb<T>(hs, in, len);
}

// The object is only read: the finalisation works on copies of what it changes.
template <Traits T>
int digest(const typename T::State *hs, uint8_t *out) {
    if (hs == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (limit_reached<T>(hs)) return STATUS_DATA_LIMIT;
    finalize<T>(hs, out);
    return STATUS_OK;
}

template <Traits T>
int copy(const typename T::State *src, typename T::State *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof *dst);
    return STATUS_OK;
}

template <Traits T>
int destroy(typename T::State *hs) {
    if (hs != nullptr) {
        wipe(hs, sizeof *hs);
        free(hs);
    }
    return STATUS_OK;
}

// One PBKDF2 round through a prepared object that has an empty buffer: U and
// its padding make exactly one block, built here in words, so the constant
// padding words fold into the inlined compression.
template <class T, class C>
[[gnu::always_inline]] inline void hash_one_block(const uint32_t (&start)[T::kStateWords],
                                                  const uint32_t (&msg)[T::kDigestSize / 4], uint64_t bits,
                                                  uint32_t (&out)[T::kDigestSize / 4], uint32_t (&W)[16]) {
    constexpr size_t kWords = T::kDigestSize / 4;
    static_assert(T::kDigestSize % 4 == 0 && kWords < 14, "U, the 0x80 word and the length fit one block");
    for (size_t i = 0; i < kWords; i++) W[i] = msg[i];
    W[kWords] = T::kBigEndian ? 0x80000000 : 0x80;
    for (size_t i = kWords + 1; i < 14; i++) W[i] = 0;
    W[T::kBigEndian ? 14 : 15] = uint32_t(bits >> 32);
    W[T::kBigEndian ? 15 : 14] = uint32_t(bits);
    uint32_t h[T::kStateWords];
    for (size_t i = 0; i < T::kStateWords; i++) h[i] = start[i];
    C::compress_words(h, W);
    for (size_t i = 0; i < kWords; i++) out[i] = h[i];
}

// The assist's rounds for prepared objects with empty buffers: n times, U
// becomes the outer hash of the inner hash of U and is XORed into t. ih and oh
// are the objects' chaining values, ibits and obits their bit counts with U
// included. T gives kStateWords, kDigestSize and kBigEndian (a traits type
// does), C gives compress_words (by default T's).
template <class T, class C = T>
[[gnu::always_inline]] inline void pbkdf2_rounds(const uint32_t (&ih)[T::kStateWords],
                                                 const uint32_t (&oh)[T::kStateWords], uint64_t ibits, uint64_t obits,
                                                 uint32_t (&u)[T::kDigestSize / 4], uint32_t (&t)[T::kDigestSize / 4],
                                                 uint64_t n) {
    uint32_t W[16];
    for (uint64_t j = 0; j < n; j++) {
        hash_one_block<T, C>(ih, u, ibits, u, W);
        hash_one_block<T, C>(oh, u, obits, u, W);
        for (size_t i = 0; i < T::kDigestSize / 4; i++) t[i] ^= u[i];
    }
    wipe(W, sizeof W);
}

// PBKDF2-HMAC from prepared inner and outer objects (only read) and U1:
// writes U1 ^ U2 ^ ... ^ Uc to final_digest, where Uj is the outer hash of the
// inner hash of Uj-1. An object past the data limit, or one that U would take
// past it, is refused: the hash it stands for does not exist.
template <Traits T>
int pbkdf2_hmac_assist(const typename T::State *inner, const typename T::State *outer, const uint8_t *first_digest,
                       uint8_t *final_digest, uint64_t iterations, uint64_t digest_size) {
    using S = typename T::State;
    constexpr size_t kSize = T::kDigestSize;
    constexpr size_t kWords = kSize / 4;
    if (inner == nullptr || outer == nullptr || first_digest == nullptr || final_digest == nullptr)
        return STATUS_NULL_ARGUMENT;
    if (iterations == 0) return STATUS_BAD_ROUNDS;
    if (digest_size != kSize || digest_size != T::digest_size(inner) || digest_size != T::digest_size(outer))
        return STATUS_BAD_DIGEST_LENGTH;
    T::check_fill(inner);
    T::check_fill(outer);
    if (!can_absorb<T>(inner, kSize) || !can_absorb<T>(outer, kSize)) return STATUS_DATA_LIMIT;

    uint8_t u[kSize], t[kSize];
    memcpy(u, first_digest, kSize);
    memcpy(t, first_digest, kSize);
    if (iterations > 1) {
        if (T::fill(inner) == 0 && T::fill(outer) == 0) {
            // Only whole blocks behind each prepared object (for HMAC, its key
            // block): a round is one compression from a copy of each h, with U
            // kept as words between the two.
            uint32_t ih[T::kStateWords], oh[T::kStateWords], uw[kWords], tw[kWords];
            memcpy(ih, inner->h, sizeof ih);
            memcpy(oh, outer->h, sizeof oh);
            const uint64_t ibits = T::bits(inner) + 8 * kSize, obits = T::bits(outer) + 8 * kSize;
            for (size_t i = 0; i < kWords; i++) tw[i] = uw[i] = load_word<T>(u + 4 * i);
            if constexpr (requires { T::pbkdf2_rounds(ih, oh, ibits, obits, uw, tw, iterations); })
                T::pbkdf2_rounds(ih, oh, ibits, obits, uw, tw, iterations - 1);
            else
                pbkdf2_rounds<T>(ih, oh, ibits, obits, uw, tw, iterations - 1);
            for (size_t i = 0; i < kWords; i++) store_word<T>(t + 4 * i, tw[i]);
            wipe(ih, sizeof ih);
            wipe(oh, sizeof oh);
            wipe(uw, sizeof uw);
            wipe(tw, sizeof tw);
        } else {
            // Bytes still buffered in a prepared object: the literal rounds, each
            // on fresh copies of the two objects.
            S ic, oc;
            for (uint64_t j = 1; j < iterations; j++) {
                memcpy(&ic, inner, sizeof ic);
                absorb<T>(&ic, u, kSize);
                finalize<T>(&ic, u);
                memcpy(&oc, outer, sizeof oc);
                absorb<T>(&oc, u, kSize);
                finalize<T>(&oc, u);
                for (size_t i = 0; i < kSize; i++) t[i] ^= u[i];
            }
            wipe(&ic, sizeof ic);
            wipe(&oc, sizeof oc);
        }
    }
    memcpy(final_digest, t, kSize);
    wipe(u, sizeof u);
    wipe(t, sizeof t);
    return STATUS_OK;
}

}  // namespace fc::md
