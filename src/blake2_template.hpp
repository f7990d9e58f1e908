// BLAKE2 (RFC 7693) written once over its parameters: word type, block size,
// round count, the four rotation distances of G, limits and IV. blake2b.cpp and
// blake2s.cpp instantiate it on their own state structs, which must carry the
// fields h[8], t[2], buffer_len and buffer[kBlockBytes] in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

namespace fc::blake2 {

// RFC 7693 2.7, with rows 10 and 11 repeating rows 0 and 1 for BLAKE2b's 12 rounds.
inline constexpr uint8_t sigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

template <class P>
concept Params = requires {
    typename P::word;
    { P::kBlockBytes } -> std::convertible_to<size_t>;
    { P::kRounds } -> std::convertible_to<size_t>;
    { P::kMaxDigest } -> std::convertible_to<size_t>;
    { P::kMaxKey } -> std::convertible_to<size_t>;
    { P::kR1 } -> std::convertible_to<int>;
    { P::kR2 } -> std::convertible_to<int>;
    { P::kR3 } -> std::convertible_to<int>;
    { P::kR4 } -> std::convertible_to<int>;
    { P::iv[0] } -> std::convertible_to<typename P::word>;
}
&&P::kBlockBytes == 16 * sizeof(typename P::word) && P::kRounds <= 12;

template <Params P, class State>
struct Blake2 {
    using word = typename P::word;
    static constexpr size_t kBlockBytes = P::kBlockBytes;
    static constexpr size_t kWordBytes = sizeof(word);

    static_assert(std::is_standard_layout_v<State>);
    static_assert(sizeof(State::buffer) == kBlockBytes && sizeof(State::h) == 8 * kWordBytes &&
                  sizeof(State::t) == 2 * kWordBytes);

    static word load(const uint8_t *p) {
        if constexpr (kWordBytes == 8)
            return fc::load_le64(p);
        else
            return fc::load_le32(p);
    }
    static void store(uint8_t *p, word v) {
        if constexpr (kWordBytes == 8)
            fc::store_le64(p, v);
        else
            fc::store_le32(p, v);
    }

    [[gnu::always_inline]] static void g(word &a, word &b, word &c, word &d, word x, word y) {
        a = a + b + x;
        d = fc::rotr(word(d ^ a), P::kR1);
        c = c + d;
        b = fc::rotr(word(b ^ c), P::kR2);
        a = a + b + y;
        d = fc::rotr(word(d ^ a), P::kR3);
        c = c + d;
        b = fc::rotr(word(b ^ c), P::kR4);
    }

    // One round with its sigma row known at compile time: the message words are
    // picked by constant indices, so the unrolled rounds keep v and m in registers.
    template <size_t R>
    [[gnu::always_inline]] static void round(word (&v)[16], const word (&m)[16]) {
        constexpr const uint8_t *s = sigma[R];
        g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
        g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
        g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
        g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
        g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
        g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
        g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
        g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
    }

    template <size_t... R>
    [[gnu::always_inline]] static void rounds(word (&v)[16], const word (&m)[16], std::index_sequence<R...>) {
        (round<R>(v, m), ...);
    }

    // Compresses one block into h. inc is what the block adds to the counter t;
    // a counter that would pass 2^(2 * word bits) refuses with t and h unchanged,
    // so the refusal repeats on every later call instead of hashing on from a
    // wrapped counter. The message words go to the caller's m, which the caller
    // wipes once per call (the first block of a keyed hash is the key).
    static int process_buffer(State *s, const uint8_t *block, word inc, bool final, word (&m)[16]) {
        const word t0 = word(s->t[0] + inc);
        const word t1 = word(s->t[1] + (t0 < inc ? 1 : 0));
        if (t0 < inc && t1 == 0) return STATUS_DATA_LIMIT;
        s->t[0] = t0;
        s->t[1] = t1;

        word v[16];
        for (size_t i = 0; i < 16; i++) m[i] = load(block + kWordBytes * i);
        for (size_t i = 0; i < 8; i++) v[i] = s->h[i];
        for (size_t i = 0; i < 8; i++) v[i + 8] = P::iv[i];
        v[12] ^= t0;
        v[13] ^= t1;
        if (final) v[14] = word(~v[14]);
        rounds(v, m, std::make_index_sequence<P::kRounds>{});
        for (size_t i = 0; i < 8; i++) s->h[i] ^= v[i] ^ v[i + 8];
        return STATUS_OK;
    }

    static int init(State **pstate, const uint8_t *key, size_t key_len, size_t digest_len) {
        if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
        if (key == nullptr) return STATUS_BAD_KEY_LENGTH;
        if (key_len > P::kMaxKey) return STATUS_BAD_KEY_LENGTH;
        if (digest_len == 0 || digest_len > P::kMaxDigest) return STATUS_BAD_DIGEST_LENGTH;
        State *s = static_cast<State *>(calloc(1, sizeof(State)));
        *pstate = s;
        if (s == nullptr) return STATUS_OUT_OF_MEMORY;
        for (size_t i = 0; i < 8; i++) s->h[i] = P::iv[i];
        // Parameter block: digest length, key length, fanout 1, depth 1, rest 0.
        s->h[0] ^= word(0x01010000u | key_len << 8 | digest_len);
        if (key_len != 0) {
            memcpy(s->buffer, key, key_len);
            s->buffer_len = uint32_t(kBlockBytes);  // the key is a whole first block
        }
        return STATUS_OK;
    }

    static int update(State *s, const uint8_t *in, size_t len) {
        if (s == nullptr) return STATUS_NULL_ARGUMENT;
        if (in == nullptr && len != 0) return STATUS_NULL_ARGUMENT;
        if (len == 0) return STATUS_OK;
        word m[16];
        const int rc = absorb(s, in, len, m);
        fc::wipe(m, sizeof m);
        return rc;
    }

    static int absorb(State *s, const uint8_t *in, size_t len, word (&m)[16]) {
        while (len > 0) {
            const size_t n = len < kBlockBytes - s->buffer_len ? len : kBlockBytes - s->buffer_len;
            memcpy(s->buffer + s->buffer_len, in, n);
            s->buffer_len += uint32_t(n);
            in += n;
            len -= n;
            // A full buffer waits until more data arrives: the last block must be
            // compressed with the final flag.
            if (s->buffer_len == kBlockBytes && len > 0) {
                if (int rc = process_buffer(s, s->buffer, word(kBlockBytes), false, m); rc != STATUS_OK) return rc;
                s->buffer_len = 0;
                // Blocks that are surely not the last skip the buffer. One the counter
                // refuses is kept there, as if buffered: every later update and digest
                // then meets the same refusal, and no data goes missing.
                while (len > kBlockBytes) {
                    if (int rc = process_buffer(s, in, word(kBlockBytes), false, m); rc != STATUS_OK) {
                        memcpy(s->buffer, in, kBlockBytes);
                        s->buffer_len = uint32_t(kBlockBytes);
                        return rc;
                    }
                    in += kBlockBytes;
                    len -= kBlockBytes;
                }
            }
        }
        return STATUS_OK;
    }

    // Writes the whole chained state (8 words); the caller keeps digest_len bytes.
    static int digest(const State *s, uint8_t *out) {
        if (s == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
        State local;
        memcpy(&local, s, sizeof local);
        if (local.buffer_len < kBlockBytes) memset(local.buffer + local.buffer_len, 0, kBlockBytes - local.buffer_len);
        word m[16];
        const int rc = process_buffer(&local, local.buffer, word(local.buffer_len), true, m);
        if (rc == STATUS_OK)
            for (size_t i = 0; i < 8; i++) store(out + kWordBytes * i, local.h[i]);
        fc::wipe(&local, sizeof local);
        fc::wipe(m, sizeof m);
        return rc;
    }

    static int copy(const State *src, State *dst) {
        if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
        if (src != dst) memcpy(dst, src, sizeof *dst);
        return STATUS_OK;
    }

    static int destroy(State *s) {
        if (s == nullptr) return STATUS_OK;
        fc::wipe(s, sizeof *s);
        free(s);
        return STATUS_OK;
    }
};

}  // namespace fc::blake2
