// AES (FIPS 197) for 128-, 192- and 256-bit keys, every step done by the AES-NI
// instructions: no S-box or other table of cipher data, so no memory access
// depends on key or data. The host loads this library only where the CPU has AES-NI.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/aes_ni_cipher.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

namespace {

struct aesniState {
    BlockCipherObject head;
    __m128i *enc_round_keys;  // Nr+1 keys, 16-byte aligned
    __m128i *dec_round_keys;  // equivalent inverse cipher schedule, in decryption order
    uint32_t round_count;
};
static_assert(std::is_standard_layout_v<aesniState>);
static_assert(offsetof(aesniState, head) == 0);

constexpr uint32_t kMaxRounds = 14;

// SubWord and SubWord(RotWord) ^ Rcon of one word through AESKEYGENASSIST; the
// round constant is an immediate, hence one case per value.
void sub_rot(uint32_t temp, unsigned idx, uint32_t *rotated, uint32_t *substituted) {
    FC_ASSERT((idx>=1) && (idx<=10));
    const __m128i x = _mm_set1_epi32(int(temp));
    __m128i r;
    switch (idx) {
        case 1: r = _mm_aeskeygenassist_si128(x, 0x01); break;
        case 2: r = _mm_aeskeygenassist_si128(x, 0x02); break;
        case 3: r = _mm_aeskeygenassist_si128(x, 0x04); break;
        case 4: r = _mm_aeskeygenassist_si128(x, 0x08); break;
        case 5: r = _mm_aeskeygenassist_si128(x, 0x10); break;
        case 6: r = _mm_aeskeygenassist_si128(x, 0x20); break;
        case 7: r = _mm_aeskeygenassist_si128(x, 0x40); break;
        case 8: r = _mm_aeskeygenassist_si128(x, 0x80); break;
        case 9: r = _mm_aeskeygenassist_si128(x, 0x1B); break;
        default: r = _mm_aeskeygenassist_si128(x, 0x36); break;
    }
    *substituted = uint32_t(_mm_cvtsi128_si32(r));
    *rotated = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(r, 0x55)));
}

// FIPS 197 5.2 KeyExpansion, then the equivalent inverse cipher schedule (5.3.5).
void expand_key(__m128i *enc_round_keys, __m128i *dec_round_keys, const uint8_t *key, unsigned Nk,
                unsigned Nr) {
    FC_ASSERT(((Nk==4) && (Nr==10)) || ((Nk==6) && (Nr==12)) || ((Nk==8) && (Nr==14)));
    uint32_t w[4 * (kMaxRounds + 1)];
    const unsigned total = 4 * (Nr + 1);
    for (unsigned i = 0; i < Nk; i++) w[i] = fc::load_le32(key + 4 * i);
    for (unsigned i = Nk; i < total; i++) {
        uint32_t temp = w[i - 1];
        uint32_t rotated, substituted;
        if (i % Nk == 0) {
            sub_rot(temp, i / Nk, &rotated, &substituted);
            temp = rotated;
        } else if (Nk == 8 && i % 8 == 4) {
            sub_rot(temp, i / 8, &rotated, &substituted);
            temp = substituted;
        }
        w[i] = w[i - Nk] ^ temp;
    }
    for (unsigned r = 0; r <= Nr; r++)
        _mm_store_si128(&enc_round_keys[r], _mm_loadu_si128(reinterpret_cast<const __m128i *>(&w[4 * r])));
    fc::wipe(w, sizeof w);

    dec_round_keys[0] = enc_round_keys[Nr];
    for (unsigned j = 1; j < Nr; j++) dec_round_keys[j] = _mm_aesimc_si128(enc_round_keys[Nr - j]);
    dec_round_keys[Nr] = enc_round_keys[0];
}

struct Enc {
    static __m128i round(__m128i b, __m128i k) { return _mm_aesenc_si128(b, k); }
    static __m128i last(__m128i b, __m128i k) { return _mm_aesenclast_si128(b, k); }
};
struct Dec {
    static __m128i round(__m128i b, __m128i k) { return _mm_aesdec_si128(b, k); }
    static __m128i last(__m128i b, __m128i k) { return _mm_aesdeclast_si128(b, k); }
};

// One call with the round count fixed at compile time (kNr 0: taken at run time,
// for objects not made by the start operation), so the loops are straight-line.
// The round keys are read in place from the object's aligned table: a copy on
// the stack would have to be wiped after every call, and those stores measured
// up to twice as slow for the 8-block calls CTR makes; read in place, no key
// material reaches the stack at all.
template <class Dir, unsigned kNr>
size_t run(const __m128i *table, const uint8_t *in, uint8_t *out, size_t len, unsigned runtimeNr) {
    const unsigned Nr = kNr != 0 ? kNr : runtimeNr;
    const __m128i *rk = table;
    // Eight blocks per pass, each round key applied to all eight before the next,
    // so the AES units stay busy; all eight loads happen before any store.
    while (len >= 128) {
        const __m128i *src = reinterpret_cast<const __m128i *>(in);
        __m128i b[8];
        for (int k = 0; k < 8; k++) b[k] = _mm_xor_si128(_mm_loadu_si128(src + k), rk[0]);
        for (unsigned r = 1; r < Nr; r++) {
            const __m128i key = rk[r];
            for (int k = 0; k < 8; k++) b[k] = Dir::round(b[k], key);
        }
        __m128i *dst = reinterpret_cast<__m128i *>(out);
        for (int k = 0; k < 8; k++) _mm_storeu_si128(dst + k, Dir::last(b[k], rk[Nr]));
        in += 128;
        out += 128;
        len -= 128;
    }
    while (len >= 16) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), rk[0]);
        for (unsigned r = 1; r < Nr; r++) b = Dir::round(b, rk[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Dir::last(b, rk[Nr]));
        in += 16;
        out += 16;
        len -= 16;
    }
    return len;
}

template <class Dir>
int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const aesniState *state = reinterpret_cast<const aesniState *>(obj);
    const uint32_t Nr = state->round_count;
    if (Nr > kMaxRounds) return STATUS_BAD_ROUNDS;

    const __m128i *table = std::is_same_v<Dir, Enc> ? state->enc_round_keys : state->dec_round_keys;
    size_t left;
    switch (Nr) {
        case 10: left = run<Dir, 10>(table, in, out, len, Nr); break;
        case 12: left = run<Dir, 12>(table, in, out, len, Nr); break;
        case 14: left = run<Dir, 14>(table, in, out, len, Nr); break;
        default: left = run<Dir, 0>(table, in, out, len, Nr); break;
    }
    return left == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

int AESNI_encrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<Enc>(state, in, out, len);
}

int AESNI_decrypt(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
    return transform<Dec>(state, in, out, len);
}

void free_tables(aesniState *state) {
    const size_t size = (size_t(state->round_count) + 1) * 16;
    if (state->enc_round_keys != nullptr) {
        fc::wipe(state->enc_round_keys, size);
        free(state->enc_round_keys);
    }
    if (state->dec_round_keys != nullptr) {
        fc::wipe(state->dec_round_keys, size);
        free(state->dec_round_keys);
    }
}

}  // namespace

FC_API int AESNI_stop_operation(BlockCipherObject *obj) {
    if (obj == nullptr) return STATUS_NULL_ARGUMENT;
    aesniState *state = reinterpret_cast<aesniState *>(obj);
    free_tables(state);
    fc::wipe(state, sizeof *state);
    free(state);
    return STATUS_OK;
}

FC_API int AESNI_start_operation(const uint8_t *key, size_t key_len, BlockCipherObject **pstate) {
    if (key == nullptr || pstate == nullptr) return STATUS_NULL_ARGUMENT;
    uint32_t Nr;
    switch (key_len) {
        case 16: Nr = 10; break;
        case 24: Nr = 12; break;
        case 32: Nr = 14; break;
        default: return STATUS_BAD_KEY_LENGTH;
    }

    aesniState *state = static_cast<aesniState *>(calloc(1, sizeof(aesniState)));
    *pstate = reinterpret_cast<BlockCipherObject *>(state);
    if (state == nullptr) return STATUS_OUT_OF_MEMORY;

    state->head.encrypt = AESNI_encrypt;
    state->head.decrypt = AESNI_decrypt;
    state->head.destructor = AESNI_stop_operation;
    state->head.block_len = 16;
    state->round_count = Nr;

    const size_t size = (size_t(Nr) + 1) * 16;
    void *enc = nullptr, *dec = nullptr;
    if (posix_memalign(&enc, 16, size) != 0) enc = nullptr;
    if (posix_memalign(&dec, 16, size) != 0) dec = nullptr;
    if (enc == nullptr || dec == nullptr) {
        free(enc);
        free(dec);
        free(state);
        *pstate = nullptr;
        return STATUS_OUT_OF_MEMORY;
    }
    state->enc_round_keys = static_cast<__m128i *>(enc);
    state->dec_round_keys = static_cast<__m128i *>(dec);

    expand_key(state->enc_round_keys, state->dec_round_keys, key, unsigned(key_len / 4), Nr);
    return STATUS_OK;
}
