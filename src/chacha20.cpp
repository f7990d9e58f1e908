// ChaCha20 (RFC 8439 rounds) as a seekable keystream object with three input
// layouts chosen by the nonce length, and HChaCha20. Whole blocks are produced
// four at a time in SSE2 lanes; otherwise a block is generated only when its
// first byte is needed. No keystream block is ever handed out twice: once the
// counter would wrap, the object refuses until it is seeked back into range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/chacha20_stream.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"
#include "internal/simd4.hpp"

struct chacha20State {
    uint32_t words[16];      // the ChaCha20 input block
    uint64_t nonce_len;      // 8, 12 or 16: the counter layout
    uint32_t usedKeyStream;  // bytes of keyStream handed out; 64 = nothing usable
    uint8_t keyStream[64];   // the block numbered one below the counter
    uint32_t exhausted;      // 1 after STATUS_DATA_LIMIT, until a successful seek
};
static_assert(std::is_standard_layout_v<chacha20State>);

namespace {

constexpr uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

template <class W>
inline void quarter(W &a, W &b, W &c, W &d) {
    a += b; d ^= a; d = fc::rotl_by<16>(d);
    c += d; b ^= c; b = fc::rotl_by<12>(b);
    a += b; d ^= a; d = fc::rotl_by<8>(d);
    c += d; b ^= c; b = fc::rotl_by<7>(b);
}

template <class W>
inline void rounds20(W x[16]) {
    for (int r = 0; r < 10; r++) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
}

// The block counter as one number: 64-bit for an 8-byte nonce, 32-bit for 12.
inline uint64_t counter_of(const chacha20State *s) {
    return s->nonce_len == 8 ? (uint64_t(s->words[13]) << 32 | s->words[12]) : s->words[12];
}

// Generates the block the counter names into keyStream (work receives the
// state after the rounds, before the final addition), marks it unused and
// moves the counter on. STATUS_DATA_LIMIT when the counter wraps: that block,
// the last one, is then never to be handed out.
int chacha20_core(chacha20State *state, uint32_t *work) {
    for (int i = 0; i < 16; i++) work[i] = state->words[i];
    rounds20(work);
    for (int i = 0; i < 16; i++) fc::store_le32(state->keyStream + 4 * i, work[i] + state->words[i]);
    state->usedKeyStream = 0;
    if (state->nonce_len == 8) {
        if (++state->words[12] == 0 && ++state->words[13] == 0) return STATUS_DATA_LIMIT;
    } else if (state->nonce_len == 12) {
        if (++state->words[12] == 0) return STATUS_DATA_LIMIT;
    }
    return STATUS_OK;
}

// Four whole blocks from the counter c, XORed from in into out (256 bytes).
// The caller guarantees that none of them is the last block of the layout.
void chacha20_blocks4(const chacha20State *state, uint64_t c, const uint8_t *in, uint8_t *out) {
    fc::V4 init[16];
    for (int i = 0; i < 16; i++) init[i] = fc::splat(state->words[i]);
    const uint64_t c1 = c + 1, c2 = c + 2, c3 = c + 3;
    init[12] = fc::lanes(uint32_t(c), uint32_t(c1), uint32_t(c2), uint32_t(c3));
    if (state->nonce_len == 8)
        init[13] = fc::lanes(uint32_t(c >> 32), uint32_t(c1 >> 32), uint32_t(c2 >> 32), uint32_t(c3 >> 32));
    fc::V4 x[16];
    for (int i = 0; i < 16; i++) x[i] = init[i];
    rounds20(x);
    for (int i = 0; i < 16; i++) x[i] += init[i];
    for (int g = 0; g < 4; g++) fc::xor_transposed(x + 4 * g, in + 16 * g, out + 16 * g);
}

// Fills a zeroed object: constants, key, counter 0, nonce, empty buffer.
void setup(chacha20State *state, const uint8_t *key, const uint8_t *nonce, size_t nonce_len) {
    uint32_t *w = state->words;
    for (int i = 0; i < 4; i++) w[i] = constants[i];
    for (int i = 0; i < 8; i++) w[4 + i] = fc::load_le32(key + 4 * i);
    // The nonce fills the last words; the counter words in front of it start at 0.
    const size_t first = 16 - nonce_len / 4;
    for (size_t i = 0; i < nonce_len / 4; i++) w[first + i] = fc::load_le32(nonce + 4 * i);
    state->nonce_len = nonce_len;
    state->usedKeyStream = 64;
}

void release(chacha20State *state) {
    fc::wipe(state, sizeof *state);
    free(state);
}

// HChaCha20 from the object's words: the rounds only, and words 0 to 3 and 12
// to 15 of their result, without the final addition, so no keystream block is
// formed (no counter moves with this layout). Sixteen words and their
// temporaries do not fit the general registers, so the compiler spills some of
// them into this function's own frame; clear_rounds_frame() overwrites that
// frame once the call has returned.
[[gnu::noinline]] void hchacha_rounds(const chacha20State *state, uint8_t *out) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = state->words[i];
    rounds20(x);
    for (int i = 0; i < 4; i++) {
        fc::store_le32(out + 4 * i, x[i]);
        fc::store_le32(out + 16 + 4 * i, x[12 + i]);
    }
}

// Zeroes the stack just below its caller's frame, where the frame of the call
// the caller made just before lay (saved registers, spills). objdump -d of the
// release build: hchacha_rounds pushes six registers and spills into the red
// zone under them, at most 156 bytes below its return address; this area runs
// from 200 to 8 bytes below the same address, and the 8 bytes left hold a
// pushed register of the caller, not a round word.
constexpr size_t kRoundsFrame = 192;
[[gnu::noinline]] void clear_rounds_frame() {
    __m128i area[kRoundsFrame / 16];
    // One register store each (a loop would become a rep stos, which costs
    // more to start than these twelve stores take).
    for (__m128i &v : area) {
        v = _mm_setzero_si128();
        __asm__ volatile("" : : "r"(&v) : "memory");
    }
}

void set_counter(chacha20State *state, uint64_t c) {
    state->words[12] = uint32_t(c);
    if (state->nonce_len == 8) state->words[13] = uint32_t(c >> 32);
}

}  // namespace

FC_API int chacha20_init(chacha20State **pstate, const uint8_t *key, size_t key_len, const uint8_t *nonce,
                         size_t nonce_len) {
    if (pstate == nullptr || nonce == nullptr) return STATUS_NULL_ARGUMENT;
    if (key == nullptr || key_len != 32) return STATUS_BAD_KEY_LENGTH;
    if (nonce_len != 8 && nonce_len != 12 && nonce_len != 16) return STATUS_BAD_NONCE_LENGTH;

    chacha20State *state = static_cast<chacha20State *>(calloc(1, sizeof(chacha20State)));
    *pstate = state;
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    setup(state, key, nonce, nonce_len);
    return STATUS_OK;
}

FC_API int chacha20_encrypt(chacha20State *state, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (state->nonce_len != 8 && state->nonce_len != 12) return STATUS_BAD_NONCE_LENGTH;
    if (len == 0) return STATUS_OK;
    if (state->exhausted) return STATUS_DATA_LIMIT;

    // Four-block runs stop short of the last block, which only the single
    // block path may generate (and then refuse).
    const uint64_t last = state->nonce_len == 8 ? UINT64_MAX : UINT32_MAX;
    alignas(16) uint32_t work[16];
    int rc = STATUS_OK;
    while (len > 0) {
        if (state->usedKeyStream == 64) {
            const uint64_t c = counter_of(state);
            if (len >= 256 && c <= last - 4) {
                chacha20_blocks4(state, c, in, out);
                set_counter(state, c + 4);
                in += 256;
                out += 256;
                len -= 256;
                continue;
            }
            rc = chacha20_core(state, work);
            if (rc != STATUS_OK) {
                state->exhausted = 1;
                break;
            }
        }
        const size_t avail = 64 - state->usedKeyStream;
        const size_t n = len < avail ? len : avail;
        fc::xor_bytes(out, in, state->keyStream + state->usedKeyStream, n);
        state->usedKeyStream += uint32_t(n);
        in += n;
        out += n;
        len -= n;
    }
    fc::wipe(work, sizeof work);
    return rc;
}

FC_API int chacha20_seek(chacha20State *state, uint64_t block_high, uint32_t block_low, uint32_t offset) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    if (state->nonce_len != 8 && state->nonce_len != 12) return STATUS_BAD_NONCE_LENGTH;
    if (offset > 63) return STATUS_POSITION_LIMIT;
    if (state->nonce_len == 12 && block_high != 0) return STATUS_POSITION_LIMIT;
    // Word 13 holds 32 bits: a larger block_high would land on another block.
    if (block_high > UINT32_MAX) return STATUS_POSITION_LIMIT;

    state->words[12] = block_low;
    if (state->nonce_len == 8) state->words[13] = uint32_t(block_high);
    alignas(16) uint32_t work[16];
    const int rc = chacha20_core(state, work);
    fc::wipe(work, sizeof work);
    if (rc == STATUS_OK) {
        state->usedKeyStream = offset;
        state->exhausted = 0;
    } else {
        state->exhausted = 1;
    }
    return rc;
}

FC_API int chacha20_destroy(chacha20State *state) {
    if (state == nullptr) return STATUS_NULL_ARGUMENT;
    release(state);
    return STATUS_OK;
}

FC_API int hchacha20(const uint8_t *key, const uint8_t *nonce, uint8_t *out) {
    if (nonce == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (key == nullptr) return STATUS_NULL_ARGUMENT;

    // A temporary object with the 16-byte layout: the nonce fills words 12 to 15.
    chacha20State *state = static_cast<chacha20State *>(calloc(1, sizeof(chacha20State)));
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;
    setup(state, key, nonce, 16);
    hchacha_rounds(state, out);
    clear_rounds_frame();
    release(state);
    return STATUS_OK;
}
