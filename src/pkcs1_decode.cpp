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
#include "internal/bytes.hpp"
#include "internal/ct.hpp"
#include "internal/export.hpp"

namespace {

// What the first ten bytes of em are judged against: 00 02 then eight non-zero
// bytes. A byte differing from expected is bad in the first two places; in the
// other eight, a byte equal to it (zero) is.
constexpr uint8_t expected[10] = {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr bool bad_if_equal[10] = {false, false, true, true, true, true, true, true, true, true};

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
    size_t bad = 0;
    for (size_t i = 0; i < 10; i++) {
        const size_t ne = fc::ct_ne_mask<size_t>(em[i], expected[i]);
        bad |= bad_if_equal[i] ? ~ne : ne;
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
        const size_t zero = fc::ct_is_zero_mask<size_t>(scan[j]);
        found |= j & zero & ~seen;
        seen |= zero;
    }
    const size_t pos = found + 10;

    // 3. Only the appended zero was found: there is no separator.
    bad |= fc::ct_eq_mask<size_t>(pos, len_em);
    // 4. The message length is public when the caller states it.
    if (expected_pt_len != 0) bad |= fc::ct_ne_mask<size_t>(len_em - 1 - pos, expected_pt_len);

    // 5. Every byte of output from em (good) or the padded sentinel (bad).
    const size_t mask = fc::value_barrier(bad);
    for (size_t k = 0; k < len_em; k++) output[k] = uint8_t(fc::ct_select<size_t>(mask, padded_sentinel[k], em[k]));

    // 6. Index of the message, or of the sentinel.
    const size_t result = fc::ct_select<size_t>(mask, len_em - len_sentinel, pos + 1);

    // 7.
    release(scan, scan_len);
    release(padded_sentinel, len_em);
    return int(result);
}
