// GHASH (NIST SP 800-38D 6.4) with a 4 KiB table per key, for processors
// without carry-less multiply. Not constant-time in the strict sense of using
// no tables: every bit reads one of two entries that share one aligned 32-byte
// line, so the cache lines touched depend on neither key nor data, and there
// is no branch on either.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "flatcrypt/ghash_tables.h"
#include "internal/bytes.hpp"
#include "internal/ct.hpp"
#include "internal/export.hpp"

namespace {

constexpr size_t kEntries = 256;  // two per bit position: zero and H*x^j
constexpr size_t kTableBytes = kEntries * 16;
constexpr size_t kAlign = 32;

}  // namespace

// One zero-filled allocation: the table starts at the first 32-byte boundary
// strictly after the start (1 to 32 bytes in); `offset` records that distance.
struct ghashTable {
    uint8_t space[kAlign + kTableBytes];
    int32_t offset;
};
static_assert(std::is_standard_layout_v<ghashTable>);

namespace {

// Entry k is {high half, low half} of a field element, in machine byte order.
inline uint64_t *table_of(ghashTable *t) { return reinterpret_cast<uint64_t *>(t->space + t->offset); }
inline const uint64_t *table_of(const ghashTable *t) {
    return reinterpret_cast<const uint64_t *>(t->space + t->offset);
}

// Byte offset of the entry that bit i (counted from the bottom) of w selects
// within its pair: 16 when the bit is set, else 0. Shifting the bit straight
// to position 4 spares a separate multiply by the entry size.
template <unsigned i>
inline size_t pick(uint64_t w) {
    if constexpr (i >= 4)
        return size_t((w >> (i - 4)) & 16);
    else
        return size_t((w << (4 - i)) & 16);
}

// Folds the 64 bits of w, from the top bit down, into the four accumulators
// (four independent XOR chains); `pairs` is the pair of the word's top bit.
template <unsigned... k>
[[gnu::always_inline]] inline void fold_word(__m128i acc[4], uint64_t w, const uint8_t *pairs,
                                             std::integer_sequence<unsigned, k...>) {
    // Bit position j = 4k + r of this word uses the pair at 32 * j bytes.
    ((acc[0] = _mm_xor_si128(acc[0], _mm_load_si128(reinterpret_cast<const __m128i *>(pairs + 32 * (4 * k + 0) +
                                                                                      pick<63 - (4 * k + 0)>(w))))),
     ...);
    ((acc[1] = _mm_xor_si128(acc[1], _mm_load_si128(reinterpret_cast<const __m128i *>(pairs + 32 * (4 * k + 1) +
                                                                                      pick<63 - (4 * k + 1)>(w))))),
     ...);
    ((acc[2] = _mm_xor_si128(acc[2], _mm_load_si128(reinterpret_cast<const __m128i *>(pairs + 32 * (4 * k + 2) +
                                                                                      pick<63 - (4 * k + 2)>(w))))),
     ...);
    ((acc[3] = _mm_xor_si128(acc[3], _mm_load_si128(reinterpret_cast<const __m128i *>(pairs + 32 * (4 * k + 3) +
                                                                                      pick<63 - (4 * k + 3)>(w))))),
     ...);
}

// y = (y ^ block) * H for each 16-byte block: every one of the 128 bits reads
// entry 2j or 2j+1 (one 32-byte pair per bit) by address arithmetic alone.
void multiply_blocks(uint64_t &yh, uint64_t &yl, const uint8_t *data, size_t blocks, const uint64_t *table) {
    const uint8_t *pairs = reinterpret_cast<const uint8_t *>(table);
    for (size_t n = 0; n < blocks; n++, data += 16) {
        const uint64_t xh = yh ^ fc::load_be64(data);
        const uint64_t xl = yl ^ fc::load_be64(data + 8);
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        // Bit j of X is bit 63-j of xh for j < 64, and bit 127-j of xl above.
        fold_word(acc, xh, pairs, std::make_integer_sequence<unsigned, 16>{});
        fold_word(acc, xl, pairs + 32 * 64, std::make_integer_sequence<unsigned, 16>{});
        const __m128i sum = _mm_xor_si128(_mm_xor_si128(acc[0], acc[1]), _mm_xor_si128(acc[2], acc[3]));
        // Lane 0 holds the high half (stored first), lane 1 the low half.
        yh = uint64_t(_mm_cvtsi128_si64(sum));
        yl = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    }
}

}  // namespace

FC_API int ghash_expand_portable(const uint8_t *h, ghashTable **pexpanded) {
    if (h == nullptr || pexpanded == nullptr) return STATUS_NULL_ARGUMENT;
    ghashTable *t = static_cast<ghashTable *>(calloc(1, sizeof(ghashTable)));
    *pexpanded = t;
    if (t == nullptr) return STATUS_OUT_OF_MEMORY;
    const uintptr_t start = reinterpret_cast<uintptr_t>(t->space);
    t->offset = int32_t(kAlign - (start % kAlign));

    uint64_t *table = table_of(t);
    uint64_t hi = fc::load_be64(h), lo = fc::load_be64(h + 8);
    table[2] = hi;  // entry 1: H * x^0
    table[3] = lo;
    for (unsigned j = 1; j < 128; j++) {
        // Multiply by x: a right shift in the bit-reflected order, reduced by R.
        const uint64_t carry = lo & 1;
        lo = (lo >> 1) | (hi << 63);
        hi = (hi >> 1) ^ (0xE100000000000000ull & fc::ct_bit_mask(carry));
        table[4 * j + 2] = hi;
        table[4 * j + 3] = lo;
    }
    return STATUS_OK;
}

FC_API int ghash_portable(uint8_t *y_out, const uint8_t *block_data, size_t len, const uint8_t *y_in,
                          const ghashTable *expanded) {
    if (y_out == nullptr || block_data == nullptr || y_in == nullptr || expanded == nullptr)
        return STATUS_NULL_ARGUMENT;
    if (len % 16 != 0) return STATUS_INCOMPLETE_DATA;
    uint64_t yh = fc::load_be64(y_in), yl = fc::load_be64(y_in + 8);
    multiply_blocks(yh, yl, block_data, len / 16, table_of(expanded));
    fc::store_be64(y_out, yh);
    fc::store_be64(y_out + 8, yl);
    return STATUS_OK;
}

FC_API int ghash_destroy_portable(ghashTable *expanded) {
    if (expanded == nullptr) return STATUS_OK;
    fc::wipe(expanded, sizeof *expanded);
    free(expanded);
    return STATUS_OK;
}
