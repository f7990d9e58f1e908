// PKCS#1 v1.5 decryption padding (RFC 8017 7.2.2, block type 2) removed in
// constant time: the same instructions and memory accesses run for every block
// of one length, and a bad block yields the caller's sentinel in place of the
// message instead of an error, so a decryptor built on this is no padding oracle.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flatcrypt/pkcs1_unpad.h"
#include "internal/ct.hpp"
#include "internal/export.hpp"

namespace {

// What the first ten bytes of em are judged against: 00 02 then eight non-zero bytes.
constexpr uint8_t expected[10] = {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t eq_mask[10] = {0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t neq_mask[10] = {0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline uint8_t rol8(uint8_t x, unsigned n) { return uint8_t((x << n) | (x >> (8 - n))); }

// 0xff for a non-zero byte, 0x00 for zero: the byte ORed with its seven rotations.
inline uint8_t make_byte_mask(uint8_t c) {
    c = fc::value_barrier(c);
    uint8_t r = c;
    for (unsigned n = 1; n < 8; n++) r = uint8_t(r | rol8(c, n));
    return fc::value_barrier(r);
}

// The byte mask repeated over a 64-bit word.
inline size_t make_word_mask(uint8_t m) {
    size_t r = 0;
    for (unsigned n = 0; n < 64; n += 8) r |= size_t(m) << n;
    return fc::value_barrier(r);
}

// 0xff when x != y, else 0x00.
inline uint8_t ne_mask(uint64_t x, uint64_t y) {
    const uint64_t d = x ^ y;
    uint8_t folded = 0;
    for (unsigned n = 0; n < 64; n += 8) folded = uint8_t(folded | (d >> n));
    return make_byte_mask(folded);
}

// (a AND NOT mask) OR (b AND mask).
inline uint8_t select_byte(uint8_t a, uint8_t b, uint8_t keep_a, uint8_t take_b) {
    return uint8_t((a & keep_a) | (b & take_b));
}

void release(uint8_t *p, size_t n) {
    fc::wipe(p, n);
    free(p);
}

}  // namespace

FC_API int pkcs1_decode(const uint8_t *em, size_t len_em, const uint8_t *sentinel, size_t len_sentinel,
                        size_t expected_pt_len, uint8_t *output) {
    if (len_em <= 11) return -1;
    if (len_em < len_sentinel) return -1;
    if (sentinel == nullptr || output == nullptr || em == nullptr) return -1;
    if (expected_pt_len != 0 && expected_pt_len > len_em - 11) return -1;
    // The result is an index into output and must fit the int it is returned in.
    if (len_em > size_t(INT_MAX)) return -1;

    uint8_t *padded_sentinel = static_cast<uint8_t *>(calloc(1, len_em));
    if (padded_sentinel == nullptr) return -1;
    if (len_sentinel != 0) memcpy(padded_sentinel + len_em - len_sentinel, sentinel, len_sentinel);

    // 1. Header: bytes 0 and 1 must equal 00 02, bytes 2 to 9 must be non-zero.
    uint8_t bad = 0;
    for (size_t i = 0; i < 10; i++) {
        const uint8_t ne = make_byte_mask(uint8_t(em[i] ^ expected[i]));
        bad = uint8_t(bad | (ne & eq_mask[i]) | (uint8_t(~ne) & neq_mask[i]));
    }

    // 2. The first zero from byte 10 on; the appended zero guarantees one is found.
    const size_t scan_len = len_em - 9;
    uint8_t *scan = static_cast<uint8_t *>(malloc(scan_len));
    if (scan == nullptr) {
        release(padded_sentinel, len_em);
        return -1;
    }
    memcpy(scan, em + 10, len_em - 10);
    scan[len_em - 10] = 0;
    size_t seen = 0, found = 0;
    for (size_t j = 0; j < scan_len; j++) {
        const size_t zero = make_word_mask(uint8_t(~make_byte_mask(scan[j])));
        const size_t first = zero & ~seen;
        found |= j & first;
        seen |= zero;
    }
    const size_t pos = found + 10;

    // 3. Only the appended zero was found: there is no separator.
    bad = uint8_t(bad | uint8_t(~ne_mask(pos, len_em)));
    // 4. The message length is public when the caller states it.
    if (expected_pt_len != 0) bad = uint8_t(bad | ne_mask(len_em - 1 - pos, expected_pt_len));

    // 5. Every byte of output from em (good) or the padded sentinel (bad).
    const size_t mask = make_word_mask(bad);
    uint8_t take_sentinel = bad, keep_em = uint8_t(~bad);
    for (size_t k = 0; k < len_em; k++) {
        output[k] = select_byte(em[k], padded_sentinel[k], keep_em, take_sentinel);
        take_sentinel = rol8(take_sentinel, 1);
        keep_em = rol8(keep_em, 1);
    }

    // 6. Index of the message, or of the sentinel.
    size_t result = pos + 1;
    result ^= mask & (result ^ (len_em - len_sentinel));

    // 7.
    release(scan, scan_len);
    release(padded_sentinel, len_em);
    return int(result);
}
