// Counter mode (NIST SP 800-38A 6.5) over any cipher object. The counter block
// is prefix | counter field | suffix; only the field changes, little- or
// big-endian. Eight counter blocks go to the cipher per call, and the mode
// refuses to go past what the counter field can number without repeating.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/ctr_mode.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct ctrState {
    BlockCipherObject *cipher;  // owned from a successful start on
    uint8_t *counterBlocks;     // 8 consecutive counter blocks, aligned to block_len
    uint8_t *counter;           // the counter field inside the first block
    uint64_t counter_len;
    int32_t littleEndian;
    uint8_t *keyStream;         // encryption of the 8 counter blocks, aligned to block_len
    uint64_t usedKeyStream;     // bytes of keyStream already consumed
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

// Steps eight 16-byte counter blocks that carry nowhere: block k becomes the
// stepped block 0 plus k in its low byte, one load and eight stores (the cipher
// reads each block with a wide load right after, which byte stores would stall).
inline void step_blocks16(uint8_t *blocks, __m128i add, __m128i one) {
    __m128i next = _mm_add_epi64(_mm_load_si128(reinterpret_cast<const __m128i *>(blocks)), add);
    for (size_t k = 0; k < kBlocks; k++) {
        _mm_store_si128(reinterpret_cast<__m128i *>(blocks + 16 * k), next);
        next = _mm_add_epi64(next, one);
    }
}

inline bool bound_reached(const ctrState *state, uint64_t processedLow, uint64_t processedHigh) {
    return processedHigh > state->maxBytesHigh ||
           (processedHigh == state->maxBytesHigh && processedLow >= state->maxBytesLow);
}

// Advances every counter block by 8 (a refill) or rolls that back.
//
// The eight blocks hold consecutive counter values, so while the least
// significant byte of block 0 is at most kNoCarryLowByte (240) no block carries
// out of that byte: then whole-block (or whole-word) adds do the job.
// Otherwise, one refill in sixteen or so, the bytes are stepped one by one.
void step_counters(ctrState *state, size_t block_len, unsigned amount, bool forward) {
    const size_t prefix_len = size_t(state->counter - state->counterBlocks);
    const size_t len = state->counter_len;
    const bool little = state->littleEndian != 0;
    uint8_t *blocks = state->counterBlocks;
    uint8_t *field = blocks + prefix_len;
    if (!forward) {
        for (size_t k = 0; k < kBlocks; k++, field += block_len) decrement(field, len, amount, little);
        return;
    }
    const size_t low = low_byte_index(state);
    if (amount == kBlocks && blocks[low] <= kNoCarryLowByte && (block_len == 16 || block_len == 8)) {
        if (block_len == 16) {
            step_blocks16(blocks, at_low_byte(low, amount), at_low_byte(low, 1));
        } else {
            const uint64_t addend = uint64_t(amount) << (8 * (low % 8));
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
            increment_le(field, len, amount);
        else
            increment_be(field, len, amount);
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

// The bulk case, whole refills with a 16-byte block: refill, then XOR all 128
// bytes, with the byte count and the counter step in registers. Every store
// left in the loop is one the mode needs (counters, keystream, output), which
// matters where stores are the bottleneck. It stops before a short tail and
// returns what the general loop would have returned for the same bytes.
int bulk16(ctrState *state, const uint8_t *&in, uint8_t *&out, size_t &len, bool bounded) {
    constexpr size_t kSize = kBlocks * 16;
    BlockCipherObject *cipher = state->cipher;
    uint8_t *const blocks = state->counterBlocks;
    uint8_t *const ks = state->keyStream;
    const size_t low = low_byte_index(state);
    const __m128i add = at_low_byte(low, kBlocks), one = at_low_byte(low, 1);
    uint64_t processedLow = state->processedLow, processedHigh = state->processedHigh;
    int rc = STATUS_OK;
    while (len >= kSize) {
        if (bounded && bound_reached(state, processedLow, processedHigh)) {
            rc = STATUS_CTR_COUNTER_WRAPPED;
            break;
        }
        if (blocks[low] <= kNoCarryLowByte)
            step_blocks16(blocks, add, one);
        else
            step_counters(state, 16, kBlocks, true);
        rc = cipher->encrypt(cipher, blocks, ks, kSize);
        if (rc != STATUS_OK) {
            step_counters(state, 16, kBlocks, false);
            break;
        }
        for (size_t k = 0; k < kSize; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(ks + k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_xor_si128(a, b));
        }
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
    BlockCipherObject *cipher = state->cipher;
    const size_t block_len = cipher->block_len;
    const size_t ks_size = kBlocks * block_len;
    const bool bounded = (state->maxBytesLow | state->maxBytesHigh) != 0;

    while (len > 0) {
        if (state->usedKeyStream == ks_size) {
            if (block_len == 16 && len >= ks_size) {
                const int rc = bulk16(state, in, out, len, bounded);
                if (rc != STATUS_OK) return rc;
                if (len == 0) break;
            }
            if (bounded && bound_reached(state, state->processedLow, state->processedHigh))
                return STATUS_CTR_COUNTER_WRAPPED;
            step_counters(state, block_len, kBlocks, true);
            const int rc = cipher->encrypt(cipher, state->counterBlocks, state->keyStream, ks_size);
            if (rc != STATUS_OK) {
                // Nothing is written for these bytes; the next call retries the same counters.
                step_counters(state, block_len, kBlocks, false);
                return rc;
            }
            state->usedKeyStream = 0;
        }
        size_t chunk = ks_size - state->usedKeyStream;
        if (chunk > len) chunk = len;
        fc::xor_bytes(out, in, state->keyStream + state->usedKeyStream, chunk);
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
