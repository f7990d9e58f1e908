// Counter mode (NIST SP 800-38A 6.5) over any cipher object. The counter block
// is prefix | counter field | suffix; only the field changes, little- or
// big-endian. Eight counter blocks go to the cipher per call, and the mode
// refuses to go past what the counter field can number without repeating.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/ctr_mode.h"
#include "internal/bytes.hpp"
#include "internal/dispatch.hpp"
#include "internal/export.hpp"

struct ctrState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint8_t *counterBlocks;     // 8 consecutive counter blocks, aligned to block_len
    uint8_t *counter;           // the counter field inside the first block
    uint64_t counter_len;
    int32_t littleEndian;
    uint8_t *keyStream;                    // encryption of the 8 counter blocks, aligned to block_len
    uint64_t usedKeyStream;                // bytes of keyStream already consumed
    uint64_t processedLow, processedHigh;  // 128-bit count of bytes processed
    uint64_t maxBytesLow, maxBytesHigh;    // 128-bit bound on that count; 0 = none
};
static_assert(std::is_standard_layout_v<ctrState>);

namespace {

constexpr size_t kBlocks = 8;

// Adds `amount` to the counter field; a carry out of the top byte is dropped.
inline void increment_le(uint8_t *field, size_t len, unsigned amount) {
    if (len == 0 || amount == 0) return;
    uint8_t b = uint8_t(field[0] + amount);
    field[0] = b;
    bool carry = b < amount;
    for (size_t i = 1; carry && i < len; i++) carry = ++field[i] == 0;
}

inline void increment_be(uint8_t *field, size_t len, unsigned amount) {
    if (len == 0 || amount == 0) return;
    uint8_t b = uint8_t(field[len - 1] + amount);
    field[len - 1] = b;
    bool carry = b < amount;
    for (size_t i = len - 1; carry && i-- > 0;) carry = ++field[i] == 0;
}

// Undoes increment_*: used only to roll back a refill whose encryption failed,
// so that no counter value is skipped (the byte bound relies on that).
void decrement(uint8_t *field, size_t len, unsigned amount, bool little_endian) {
    unsigned borrow = amount;
    for (size_t k = 0; borrow != 0 && k < len; k++) {
        uint8_t &byte = field[little_endian ? k : len - 1 - k];
        const unsigned v = byte;
        byte = uint8_t(v - borrow);
        borrow = v < borrow ? 1 : 0;
    }
}

// Index, within a block, of the counter field's least significant byte.
inline size_t low_byte_index(const ctrState *state) {
    const size_t prefix_len = size_t(state->counter - state->counterBlocks);
    return state->littleEndian != 0 ? prefix_len : prefix_len + state->counter_len - 1;
}

// While block 0's low byte is at most this, none of the eight blocks carries out
// of that byte, before or after a step of 8.
constexpr unsigned kNoCarryLowByte = 255 - 2 * kBlocks + 1;

// `v` added at byte `low` of a 16-byte block, as a vector for _mm_add_epi64.
inline __m128i at_low_byte(size_t low, uint64_t v) {
    const int64_t x = int64_t(v << (8 * (low % 8)));
    return low < 8 ? _mm_set_epi64x(0, x) : _mm_set_epi64x(x, 0);
}

inline bool bound_reached(const ctrState *state, uint64_t processedLow, uint64_t processedHigh) {
    return processedHigh > state->maxBytesHigh ||
           (processedHigh == state->maxBytesHigh && processedLow >= state->maxBytesLow);
}

// Advances every counter block by 8 (a refill) or rolls that back.
//
// The eight blocks hold consecutive counter values, so while the least
// significant byte of block 0 is at most kNoCarryLowByte (240) no block carries
// out of that byte: then whole-block (or whole-word) adds do the job, for
// 16-byte blocks the path's step8. Otherwise, one refill in sixteen or so, the
// bytes are stepped one by one.
template <class Path>
inline void step_counters(ctrState *state, size_t block_len, bool forward) {
    const size_t prefix_len = size_t(state->counter - state->counterBlocks);
    const size_t len = state->counter_len;
    const bool little = state->littleEndian != 0;
    uint8_t *blocks = state->counterBlocks;
    uint8_t *field = blocks + prefix_len;
    if (!forward) {
        for (size_t k = 0; k < kBlocks; k++, field += block_len) decrement(field, len, kBlocks, little);
        return;
    }
    const size_t low = low_byte_index(state);
    if (blocks[low] <= kNoCarryLowByte && (block_len == 16 || block_len == 8)) {
        if (block_len == 16) {
            Path::step8(blocks, low);
        } else {
            const uint64_t addend = uint64_t(kBlocks) << (8 * (low % 8));
            for (size_t k = 0; k < kBlocks; k++, blocks += 8) {
                uint64_t v;
                memcpy(&v, blocks, 8);
                v += addend;
                memcpy(blocks, &v, 8);
            }
        }
        return;
    }
    for (size_t k = 0; k < kBlocks; k++, field += block_len) {
        if (little)
            increment_le(field, len, kBlocks);
        else
            increment_be(field, len, kBlocks);
    }
}

void *aligned_alloc_or_null(size_t alignment, size_t size) {
    void *p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    return p;
}

void release(ctrState *state, size_t ks_size) {
    if (state->keyStream != nullptr) {
        fc::wipe(state->keyStream, ks_size);
        free(state->keyStream);
    }
    if (state->counterBlocks != nullptr) {
        fc::wipe(state->counterBlocks, ks_size);
        free(state->counterBlocks);
    }
    fc::wipe(state, sizeof *state);
    free(state);
}

// ---- Per-path steps ----------------------------------------------------------
//
// Counter stepping and keystream XOR in the widest registers the CPU has. The
// counter blocks are stored as wide as the cipher (a VAES AES object) loads
// them: a load that spans several narrower stores waits until they reach the
// cache, which costs more than the encryption of the eight blocks.
//
// Each path gives step8(blocks, low), the step by 8 of eight 16-byte counter
// blocks none of which carries out of its low byte (SSE2 rebuilds them from
// block 0 with one load, the wide paths add to each in two or four registers);
// xor128(out, in, ks), one whole keystream buffer; and xor_bytes(out, in, ks,
// n), any chunk. Each vector is loaded before it is stored, so out may equal in.

using fc::load128;
using fc::store128;

struct Sse2 {
    static constexpr size_t kWidth = 16;
    static void step8(uint8_t *blocks, size_t low) {
        const __m128i one = at_low_byte(low, 1), first = _mm_load_si128(reinterpret_cast<const __m128i *>(blocks));
        __m128i next = _mm_add_epi64(first, at_low_byte(low, kBlocks));
        for (size_t k = 0; k < kBlocks; k++) {
            _mm_store_si128(reinterpret_cast<__m128i *>(blocks + 16 * k), next);
            next = _mm_add_epi64(next, one);
        }
    }
    static void xor128(uint8_t *out, const uint8_t *in, const uint8_t *ks) {
        for (size_t k = 0; k < 128; k += 16) store128(out + k, _mm_xor_si128(load128(in + k), load128(ks + k)));
    }
    static void xor_bytes(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t n) {
        fc::xor_bytes(out, in, ks, n);
    }
};

// The bulk case, whole refills with a 16-byte block: refill, then XOR all 128
// bytes, with the byte count in registers. Every store left in the loop is one
// the mode needs (counters, keystream, output), which matters where stores are
// the bottleneck. It stops before a short tail and returns what the general
// loop would have returned for the same bytes.
template <class Path>
inline int bulk16(ctrState *state, const uint8_t *&in, uint8_t *&out, size_t &len, bool bounded) {
    constexpr size_t kSize = kBlocks * 16;
    BlockCipherObject *cipher = state->cipher;
    uint8_t *const blocks = state->counterBlocks;
    uint8_t *const ks = state->keyStream;
    const size_t low = low_byte_index(state);
    uint64_t processedLow = state->processedLow, processedHigh = state->processedHigh;
    int rc = STATUS_OK;
    while (len >= kSize) {
        if (bounded && bound_reached(state, processedLow, processedHigh)) {
            rc = STATUS_CTR_COUNTER_WRAPPED;
            break;
        }
        if (blocks[low] <= kNoCarryLowByte)
            Path::step8(blocks, low);
        else
            step_counters<Path>(state, 16, true);
        rc = cipher->encrypt(cipher, blocks, ks, kSize);
        if (rc != STATUS_OK) {
            step_counters<Path>(state, 16, false);
            break;
        }
        Path::xor128(out, in, ks);
        in += kSize;
        out += kSize;
        len -= kSize;
        processedLow += kSize;
        if (processedLow < kSize && ++processedHigh == 0) {
            rc = STATUS_CTR_COUNTER_WRAPPED;
            break;
        }
    }
    state->processedLow = processedLow;
    state->processedHigh = processedHigh;
    return rc;
}

// Whether accesses of `width` bytes over [p, p + n) would cut across a page
// boundary: the range crosses a page, from a start not aligned to the width.
inline bool splits_page(const uint8_t *p, size_t n, size_t width) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return (a & (width - 1)) != 0 && ((a ^ (a + n - 1)) >> 12) != 0;
}

template <class Path>
inline int encrypt_loop(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    BlockCipherObject *cipher = state->cipher;
    const size_t block_len = cipher->block_len;
    const size_t ks_size = kBlocks * block_len;
    // Buffers whose wide accesses would cut a page boundary pay for that on
    // every refill, more than the refill itself: such an object keeps to 16-byte
    // accesses, as the AES object does for a short call over them.
    if constexpr (Path::kWidth > 16) {
        if (splits_page(state->counterBlocks, ks_size, Path::kWidth) ||
            splits_page(state->keyStream, ks_size, Path::kWidth))
            return encrypt_loop<Sse2>(state, in, out, len);
    }
    const bool bounded = (state->maxBytesLow | state->maxBytesHigh) != 0;

    while (len > 0) {
        if (state->usedKeyStream == ks_size) {
            if (block_len == 16 && len >= ks_size) {
                const int rc = bulk16<Path>(state, in, out, len, bounded);
                if (rc != STATUS_OK) return rc;
                if (len == 0) break;
            }
            if (bounded && bound_reached(state, state->processedLow, state->processedHigh))
                return STATUS_CTR_COUNTER_WRAPPED;
            step_counters<Path>(state, block_len, true);
            const int rc = cipher->encrypt(cipher, state->counterBlocks, state->keyStream, ks_size);
            if (rc != STATUS_OK) {
                // Nothing is written for these bytes; the next call retries the same counters.
                step_counters<Path>(state, block_len, false);
                return rc;
            }
            state->usedKeyStream = 0;
        }
        size_t chunk = ks_size - state->usedKeyStream;
        if (chunk > len) chunk = len;
        Path::xor_bytes(out, in, state->keyStream + state->usedKeyStream, chunk);
        in += chunk;
        out += chunk;
        len -= chunk;
        state->usedKeyStream += chunk;
        const uint64_t low = state->processedLow + chunk;
        const bool carry = low < state->processedLow;
        state->processedLow = low;
        if (carry && ++state->processedHigh == 0) return STATUS_CTR_COUNTER_WRAPPED;
    }
    return STATUS_OK;
}

[[gnu::flatten]] int encrypt_sse2(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    return encrypt_loop<Sse2>(state, in, out, len);
}

FC_TARGET_BEGIN("avx2")

inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// Two blocks per 256-bit register.
struct Avx2 {
    static constexpr size_t kWidth = 32;
    static void step8(uint8_t *blocks, size_t low) {
        const __m256i eight = _mm256_broadcastsi128_si256(at_low_byte(low, kBlocks));
        __m256i x[4];
        for (int k = 0; k < 4; k++) x[k] = _mm256_add_epi64(load32(blocks + 32 * k), eight);
        for (int k = 0; k < 4; k++) store32(blocks + 32 * k, x[k]);
    }
    static void xor128(uint8_t *out, const uint8_t *in, const uint8_t *ks) {
        __m256i x[4];
        for (int k = 0; k < 4; k++) x[k] = _mm256_xor_si256(load32(in + 32 * k), load32(ks + 32 * k));
        for (int k = 0; k < 4; k++) store32(out + 32 * k, x[k]);
    }
    static void xor_bytes(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t n) {
        size_t i = 0;
        for (; i + 32 <= n; i += 32) store32(out + i, _mm256_xor_si256(load32(in + i), load32(ks + i)));
        fc::xor_bytes(out + i, in + i, ks + i, n - i);
    }
};

[[gnu::flatten]] int encrypt_avx2(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    return encrypt_loop<Avx2>(state, in, out, len);
}

FC_TARGET_END

FC_TARGET_BEGIN("avx512f,avx512bw,bmi2")

inline __m512i load64(const uint8_t *p) { return _mm512_loadu_si512(p); }
inline void store64(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

// Four blocks per 512-bit register; a masked load and store for a tail, whose
// masked-off bytes are neither read nor written.
struct Avx512 {
    static constexpr size_t kWidth = 64;
    static void step8(uint8_t *blocks, size_t low) {
        const __m512i eight = _mm512_maskz_broadcast_i32x4(0xFFFF, at_low_byte(low, kBlocks));
        const __m512i a = _mm512_add_epi64(load64(blocks), eight), b = _mm512_add_epi64(load64(blocks + 64), eight);
        store64(blocks, a);
        store64(blocks + 64, b);
    }
    static void xor128(uint8_t *out, const uint8_t *in, const uint8_t *ks) {
        const __m512i a = _mm512_xor_si512(load64(in), load64(ks));
        const __m512i b = _mm512_xor_si512(load64(in + 64), load64(ks + 64));
        store64(out, a);
        store64(out + 64, b);
    }
    static void xor_bytes(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t n) {
        size_t i = 0;
        for (; i + 64 <= n; i += 64) store64(out + i, _mm512_xor_si512(load64(in + i), load64(ks + i)));
        if (i < n) {
            const __mmask64 m = _bzhi_u64(~uint64_t(0), unsigned(n - i));
            _mm512_mask_storeu_epi8(
                out + i, m, _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, in + i), _mm512_maskz_loadu_epi8(m, ks + i)));
        }
    }
};

[[gnu::flatten]] int encrypt_avx512(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    return encrypt_loop<Avx512>(state, in, out, len);
}

FC_TARGET_END

using encrypt_fn = int(ctrState *, const uint8_t *, uint8_t *, size_t);
FC_IFUNC(encrypt_impl, encrypt_fn, f.avx512 &&f.bmi2 ? encrypt_avx512 : f.avx2 ? encrypt_avx2 : encrypt_sse2);

}  // namespace

FC_API int CTR_start_operation(BlockCipherObject *cipher, const uint8_t *initialCounterBlock,
                               size_t initialCounterBlock_len, size_t prefix_len, uint32_t counter_len,
                               int littleEndian, ctrState **pstate) {
    if (initialCounterBlock == nullptr || pstate == nullptr || cipher == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t block_len = cipher->block_len;
    if (initialCounterBlock_len != block_len) return STATUS_CTR_BAD_COUNTER;
    if (counter_len == 0) return STATUS_CTR_BAD_COUNTER;
    if (counter_len > block_len) return STATUS_CTR_BAD_COUNTER;
    if (prefix_len > block_len - counter_len) return STATUS_CTR_BAD_COUNTER;

    ctrState *state = static_cast<ctrState *>(calloc(1, sizeof(ctrState)));
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    const size_t ks_size = kBlocks * block_len;

    state->counterBlocks = static_cast<uint8_t *>(aligned_alloc_or_null(block_len, ks_size));
    if (state->counterBlocks == nullptr) {
        release(state, ks_size);
        return STATUS_OUT_OF_MEMORY;
    }
    state->counter = state->counterBlocks + prefix_len;
    state->counter_len = counter_len;
    state->littleEndian = littleEndian;
    memcpy(state->counterBlocks, initialCounterBlock, block_len);
    for (size_t k = 1; k < kBlocks; k++) {
        uint8_t *block = state->counterBlocks + k * block_len;
        memcpy(block, block - block_len, block_len);
        if (littleEndian)
            increment_le(block + prefix_len, counter_len, 1);
        else
            increment_be(block + prefix_len, counter_len, 1);
    }

    state->keyStream = static_cast<uint8_t *>(aligned_alloc_or_null(block_len, ks_size));
    if (state->keyStream == nullptr) {
        release(state, ks_size);
        return STATUS_OUT_OF_MEMORY;
    }
    // Keystream the cipher did not produce must never be handed out.
    const int rc = cipher->encrypt(cipher, state->counterBlocks, state->keyStream, ks_size);
    if (rc != STATUS_OK) {
        release(state, ks_size);
        return rc;
    }

    state->usedKeyStream = 0;
    state->processedLow = state->processedHigh = 0;
    // Asserted, not refused: no cipher has such a block, and the bound's shifts need it.
    FC_ASSERT(block_len < 256);
    const uint64_t bits = 8ull * counter_len;
    if (counter_len < 8) {
        state->maxBytesLow = uint64_t(block_len) << bits;
        state->maxBytesHigh = 0;
    } else if (counter_len < 16) {
        state->maxBytesLow = 0;
        state->maxBytesHigh = uint64_t(block_len) << (bits - 64);
    } else {
        state->maxBytesLow = state->maxBytesHigh = 0;
    }
    state->cipher = cipher;
    *pstate = state;
    return STATUS_OK;
}

FC_API int CTR_encrypt(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || state == nullptr) return STATUS_NULL_ARGUMENT;
    return encrypt_impl(state, in, out, len);
}

FC_API int CTR_decrypt(ctrState *state, const uint8_t *in, uint8_t *out, size_t len) {
    return CTR_encrypt(state, in, out, len);
}

FC_API int CTR_stop_operation(ctrState *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    const size_t ks_size = kBlocks * state->cipher->block_len;
    state->cipher->destructor(state->cipher);
    release(state, ks_size);
    return STATUS_OK;
}
