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
#include "internal/dispatch.hpp"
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
void expand_key(__m128i *enc_round_keys, __m128i *dec_round_keys, const uint8_t *key, unsigned Nk, unsigned Nr) {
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

// ---- Block functions --------------------------------------------------------
//
// One path per register width, picked when the library is loaded: AES-NI on
// 128-bit registers (the baseline, AESNI_encrypt and AESNI_decrypt), VAES on
// 256-bit and on 512-bit registers. Every path works in units of eight blocks,
// each round key applied to all the blocks of a pass before the next, all of a
// pass loaded before any of it is stored; the blocks below a unit go one by one
// (on the wide paths, four of them first go as half a unit). The round keys are
// read in place from the object's aligned table (broadcast to every lane on the
// wide paths): a copy on the stack would have to be wiped after every call, and
// those stores measured up to twice as slow for the 8-block calls CTR makes;
// read in place, no key material reaches the stack at all.

inline __m128i aes_round(__m128i b, __m128i k, bool dec) {
    return dec ? _mm_aesdec_si128(b, k) : _mm_aesenc_si128(b, k);
}
inline __m128i aes_last(__m128i b, __m128i k, bool dec) {
    return dec ? _mm_aesdeclast_si128(b, k) : _mm_aesenclast_si128(b, k);
}

// Blocks one at a time; returns the bytes left (below 16). Nr comes from kNr, or
// at run time where kNr is 0.
template <bool kDec, unsigned kNr>
inline size_t single_blocks(const __m128i *rk, const uint8_t *in, uint8_t *out, size_t len, unsigned runtimeNr) {
    const unsigned Nr = kNr != 0 ? kNr : runtimeNr;
    while (len >= 16) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), rk[0]);
        for (unsigned r = 1; r < Nr; r++) b = aes_round(b, rk[r], kDec);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), aes_last(b, rk[Nr], kDec));
        in += 16;
        out += 16;
        len -= 16;
    }
    return len;
}

// The baseline: eight blocks per pass in eight 128-bit registers.
struct AesNi {
    template <bool kDec, unsigned kNr>
    static size_t run(const __m128i *rk, const uint8_t *in, uint8_t *out, size_t len, unsigned runtimeNr) {
        const unsigned Nr = kNr != 0 ? kNr : runtimeNr;
        while (len >= 128) {
            const __m128i *src = reinterpret_cast<const __m128i *>(in);
            __m128i b[8];
            for (int k = 0; k < 8; k++) b[k] = _mm_xor_si128(_mm_loadu_si128(src + k), rk[0]);
            for (unsigned r = 1; r < Nr; r++) {
                const __m128i key = rk[r];
                for (int k = 0; k < 8; k++) b[k] = aes_round(b[k], key, kDec);
            }
            __m128i *dst = reinterpret_cast<__m128i *>(out);
            for (int k = 0; k < 8; k++) _mm_storeu_si128(dst + k, aes_last(b[k], rk[Nr], kDec));
            in += 128;
            out += 128;
            len -= 128;
        }
        return single_blocks<kDec, kNr>(rk, in, out, len, Nr);
    }
};

// A wide path: passes of Ops::kUnits units while they last, then the remaining
// units in one pass, then four blocks in one pass if as many are left (half a
// unit: one 512-bit or two 256-bit registers), then single blocks. More than one
// unit per pass keeps enough independent blocks in flight to cover the
// instruction's latency; the half unit does in one register what four single
// blocks would take four 128-bit instructions per round for.
template <class Ops, bool kDec, unsigned kNr>
inline size_t wide_run(const __m128i *rk, const uint8_t *in, uint8_t *out, size_t len) {
    constexpr size_t kUnit = 128;
    constexpr int kPerUnit = int(kUnit / Ops::kWidth);
    constexpr size_t kPass = Ops::kUnits * kUnit;
    if (len == kUnit) {  // one unit, as CTR calls: straight to its pass
        Ops::template pass<kDec, kNr, kPerUnit>(rk, in, out);
        return 0;
    }
    for (; len >= kPass; in += kPass, out += kPass, len -= kPass)
        Ops::template pass<kDec, kNr, Ops::kUnits * kPerUnit>(rk, in, out);
    const size_t units = len / kUnit;
    if constexpr (Ops::kUnits > 3) {
        if (units == 3) Ops::template pass<kDec, kNr, 3 * kPerUnit>(rk, in, out);
    }
    if constexpr (Ops::kUnits > 2) {
        if (units == 2) Ops::template pass<kDec, kNr, 2 * kPerUnit>(rk, in, out);
    }
    if (units == 1) Ops::template pass<kDec, kNr, kPerUnit>(rk, in, out);
    in += units * kUnit;
    out += units * kUnit;
    len -= units * kUnit;
    if (len >= kUnit / 2) {
        Ops::template pass<kDec, kNr, kPerUnit / 2>(rk, in, out);
        in += kUnit / 2;
        out += kUnit / 2;
        len -= kUnit / 2;
    }
    return single_blocks<kDec, kNr>(rk, in, out, len, kNr);
}

// The checks and the round count fixed at compile time (kNr 0: taken at run
// time, for objects not made by the start operation, on the baseline loops),
// so the loops are straight-line.
template <class Path, bool kDec>
inline int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    if (in == nullptr || out == nullptr || obj == nullptr) return STATUS_NULL_ARGUMENT;
    const aesniState *state = reinterpret_cast<const aesniState *>(obj);
    const uint32_t Nr = state->round_count;
    if (Nr > kMaxRounds) return STATUS_BAD_ROUNDS;

    const __m128i *table = kDec ? state->dec_round_keys : state->enc_round_keys;
    size_t left;
    if (Nr == 10)
        left = Path::template run<kDec, 10>(table, in, out, len, Nr);
    else if (Nr == 14)
        left = Path::template run<kDec, 14>(table, in, out, len, Nr);
    else if (Nr == 12)
        left = Path::template run<kDec, 12>(table, in, out, len, Nr);
    else
        left = AesNi::run<kDec, 0>(table, in, out, len, Nr);
    return left == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}

// The loops over a pass's registers are unrolled before the array is split into
// registers; otherwise GCC keeps the array on the stack and stores every output twice.
#define FC_UNROLL _Pragma("GCC unroll 8")

// Each path's wide steps: vector type and width, the units per pass, and the
// round-key broadcast, loads, stores and rounds.
#define FC_AES_WIDE_STEPS(V_, W_, units, bcast_, load_, store_, xor_, enc, enclast, dec, declast) \
    using V = V_;                                                                                 \
    static constexpr size_t kWidth = W_;                                                          \
    static constexpr int kUnits = units;                                                          \
    static V bcast(const __m128i *k) { return bcast_(_mm_load_si128(k)); }                        \
    static V load(const uint8_t *p) { return load_(p); }                                          \
    static void store(uint8_t *p, V v) { store_(p, v); }                                          \
    static V vxor(V a, V b) { return xor_(a, b); }                                                \
    template <bool kDec>                                                                          \
    static V round(V b, V k) {                                                                    \
        return kDec ? dec(b, k) : enc(b, k);                                                      \
    }                                                                                             \
    template <bool kDec>                                                                          \
    static V last(V b, V k) {                                                                     \
        return kDec ? declast(b, k) : enclast(b, k);                                              \
    }                                                                                             \
    /* One pass over N vectors (whole units of eight blocks): every load before any store. */     \
    template <bool kDec, unsigned kNr, int N>                                                     \
    static void pass(const __m128i *rk, const uint8_t *in, uint8_t *out) {                        \
        V b[N];                                                                                   \
        FC_UNROLL for (int j = 0; j < N; j++) b[j] = vxor(load(in + j * kWidth), bcast(rk));      \
        for (unsigned r = 1; r < kNr; r++) {                                                      \
            const V key = bcast(rk + r);                                                          \
            FC_UNROLL for (int j = 0; j < N; j++) b[j] = round<kDec>(b[j], key);                  \
        }                                                                                         \
        const V key = bcast(rk + kNr);                                                            \
        FC_UNROLL for (int j = 0; j < N; j++) b[j] = last<kDec>(b[j], key);                       \
        FC_UNROLL for (int j = 0; j < N; j++) store(out + j * kWidth, b[j]);                      \
    }                                                                                             \
    template <bool kDec, unsigned kNr>                                                            \
    static size_t run(const __m128i *rk, const uint8_t *in, uint8_t *out, size_t len, unsigned) { \
        return wide_run<OpsSelf, kDec, kNr>(rk, in, out, len);                                    \
    }

// The baseline's entry points; out of line, as the wide paths also jump to
// them for the calls below.
[[gnu::flatten, gnu::noinline]] int AESNI_encrypt(const BlockCipherObject *s, const uint8_t *in, uint8_t *out,
                                                  size_t len) {
    return transform<AesNi, false>(s, in, out, len);
}
[[gnu::flatten, gnu::noinline]] int AESNI_decrypt(const BlockCipherObject *s, const uint8_t *in, uint8_t *out,
                                                  size_t len) {
    return transform<AesNi, true>(s, in, out, len);
}

// Whether a short call goes to the 128-bit path: one whose wide accesses would
// cut across a page boundary (a range that crosses a page, from a start not
// aligned to the width). Each such access costs more than a short call's whole
// work on 128-bit registers, which never cut a page where the data is 16-byte
// aligned, and a caller that reuses its buffers for every call (CTR's counter
// blocks and keystream) would pay it every time. Long calls pay it once per page
// at most and stay wide.
template <size_t kWidth>
inline bool cuts_page(uintptr_t p, size_t n) {
    return (p & (kWidth - 1)) != 0 && ((p ^ (p + n - 1)) >> 12) != 0;
}
template <size_t kWidth>
inline bool narrow_call(const uint8_t *in, const uint8_t *out, size_t len) {
    constexpr size_t kShort = 256;
    const uintptr_t a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
    // Cheap first: does either range cross a page at all?
    if (len > kShort || (((a ^ (a + len - 1)) | (b ^ (b + len - 1))) >> 12) == 0) [[likely]]
        return false;
    const size_t n = len & ~size_t(15);  // whole blocks only
    return n != 0 && (cuts_page<kWidth>(a, n) || cuts_page<kWidth>(b, n));
}

FC_TARGET_BEGIN("avx2,vaes")

inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// Two units (sixteen blocks) per pass in eight of the sixteen 256-bit registers.
struct Vaes256 {
    using OpsSelf = Vaes256;
    FC_AES_WIDE_STEPS(__m256i, 32, 2, _mm256_broadcastsi128_si256, load32, store32, _mm256_xor_si256,
                      _mm256_aesenc_epi128, _mm256_aesenclast_epi128, _mm256_aesdec_epi128, _mm256_aesdeclast_epi128)
};

[[gnu::flatten]] int AESNI_encrypt_vaes256(const BlockCipherObject *s, const uint8_t *in, uint8_t *out, size_t len) {
    if (narrow_call<32>(in, out, len)) return AESNI_encrypt(s, in, out, len);
    return transform<Vaes256, false>(s, in, out, len);
}
[[gnu::flatten]] int AESNI_decrypt_vaes256(const BlockCipherObject *s, const uint8_t *in, uint8_t *out, size_t len) {
    if (narrow_call<32>(in, out, len)) return AESNI_decrypt(s, in, out, len);
    return transform<Vaes256, true>(s, in, out, len);
}

FC_TARGET_END

FC_TARGET_BEGIN("avx512f,vaes")

inline __m512i load64(const uint8_t *p) { return _mm512_loadu_si512(p); }
inline void store64(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }
// The zero-masking form with a full mask is the plain broadcast; GCC 12's
// unmasked intrinsic warns about an undefined source it never reads.
inline __m512i bcast64(__m128i k) { return _mm512_maskz_broadcast_i32x4(0xFFFF, k); }

// Four units (thirty-two blocks) per pass in eight of the thirty-two 512-bit registers.
struct Vaes512 {
    using OpsSelf = Vaes512;
    FC_AES_WIDE_STEPS(__m512i, 64, 4, bcast64, load64, store64, _mm512_xor_si512, _mm512_aesenc_epi128,
                      _mm512_aesenclast_epi128, _mm512_aesdec_epi128, _mm512_aesdeclast_epi128)
};

[[gnu::flatten]] int AESNI_encrypt_vaes512(const BlockCipherObject *s, const uint8_t *in, uint8_t *out, size_t len) {
    if (narrow_call<64>(in, out, len)) return AESNI_encrypt(s, in, out, len);
    return transform<Vaes512, false>(s, in, out, len);
}
[[gnu::flatten]] int AESNI_decrypt_vaes512(const BlockCipherObject *s, const uint8_t *in, uint8_t *out, size_t len) {
    if (narrow_call<64>(in, out, len)) return AESNI_decrypt(s, in, out, len);
    return transform<Vaes512, true>(s, in, out, len);
}

FC_TARGET_END

// The head names the chosen path's functions themselves: the address of an
// indirect function is a PLT stub, one more jump on every call through the head.
struct BlockFunctions {
    BlockCipherFn encrypt, decrypt;
};
BlockFunctions functions_aesni() { return {AESNI_encrypt, AESNI_decrypt}; }
BlockFunctions functions_vaes256() { return {AESNI_encrypt_vaes256, AESNI_decrypt_vaes256}; }
BlockFunctions functions_vaes512() { return {AESNI_encrypt_vaes512, AESNI_decrypt_vaes512}; }
using functions_fn = BlockFunctions();
FC_IFUNC(block_functions, functions_fn, f.vaes512 ? functions_vaes512 : f.vaes ? functions_vaes256 : functions_aesni);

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

    const BlockFunctions fns = block_functions();
    state->head.encrypt = fns.encrypt;
    state->head.decrypt = fns.decrypt;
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
