// The FIPS 202 sponge over Keccak-p[1600, 24] or Keccak-p[1600, 12]. The caller
// chooses the capacity and the first padding byte (domain bits plus the first 1
// of pad10*1); the sponge knows no function names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "flatcrypt/keccak_sponge.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct keccakState {
    uint64_t lanes[25];    // lane (x, y) at x + 5y
    uint8_t buf[200];      // absorbing: pending input; squeezing: the output block
    uint32_t valid_bytes;  // absorbing: bytes pending; squeezing: bytes not yet taken
    uint32_t capacity;     // bytes, 0 to 199
    uint32_t rate;         // 200 - capacity
    uint8_t squeezing;
    uint8_t rounds;  // 12 or 24
};
static_assert(std::is_standard_layout_v<keccakState>);
static_assert(offsetof(keccakState, valid_bytes) == 400);

namespace {

using fc::rotl;

// FIPS 202 3.2.5: RC for round indices 0 to 23.
constexpr uint64_t roundconstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// One round from the 25 lanes named S<row><column> into T<row><column> (rows
// b g k m s are y = 0..4, columns a e i o u are x = 0..4): θ, then ρ and π folded
// into the lane choice of each row, then χ and ι. Lanes be, bi, go, ki, mi and sa
// are held complemented ("lane complementing", Keccak implementation overview
// 2.2): χ's a ^ (~b & c) then becomes a ^ (b & c) or a ^ (b | c) in most lanes,
// leaving 8 NOTs per round instead of 25, and the pattern is the same after the
// round, so it is applied only on entry to and exit from the permutation.
#define KECCAK_ROUND(S, T, rc)                  \
    Ca = S##ba ^ S##ga ^ S##ka ^ S##ma ^ S##sa; \
    Ce = S##be ^ S##ge ^ S##ke ^ S##me ^ S##se; \
    Ci = S##bi ^ S##gi ^ S##ki ^ S##mi ^ S##si; \
    Co = S##bo ^ S##go ^ S##ko ^ S##mo ^ S##so; \
    Cu = S##bu ^ S##gu ^ S##ku ^ S##mu ^ S##su; \
    Da = Cu ^ rotl(Ce, 1);                      \
    De = Ca ^ rotl(Ci, 1);                      \
    Di = Ce ^ rotl(Co, 1);                      \
    Do = Ci ^ rotl(Cu, 1);                      \
    Du = Co ^ rotl(Ca, 1);                      \
    Ba = S##ba ^ Da;                            \
    Be = rotl(S##ge ^ De, 44);                  \
    Bi = rotl(S##ki ^ Di, 43);                  \
    Bo = rotl(S##mo ^ Do, 21);                  \
    Bu = rotl(S##su ^ Du, 14);                  \
    T##ba = Ba ^ (Be | Bi) ^ (rc);              \
    T##be = Be ^ (~Bi | Bo);                    \
    T##bi = Bi ^ (Bo & Bu);                     \
    T##bo = Bo ^ (Bu | Ba);                     \
    T##bu = Bu ^ (Ba & Be);                     \
    Ba = rotl(S##bo ^ Do, 28);                  \
    Be = rotl(S##gu ^ Du, 20);                  \
    Bi = rotl(S##ka ^ Da, 3);                   \
    Bo = rotl(S##me ^ De, 45);                  \
    Bu = rotl(S##si ^ Di, 61);                  \
    T##ga = Ba ^ (Be | Bi);                     \
    T##ge = Be ^ (Bi & Bo);                     \
    T##gi = Bi ^ (Bo | ~Bu);                    \
    T##go = Bo ^ (Bu | Ba);                     \
    T##gu = Bu ^ (Ba & Be);                     \
    Ba = rotl(S##be ^ De, 1);                   \
    Be = rotl(S##gi ^ Di, 6);                   \
    Bi = rotl(S##ko ^ Do, 25);                  \
    Bo = rotl(S##mu ^ Du, 8);                   \
    Bu = rotl(S##sa ^ Da, 18);                  \
    T##ka = Ba ^ (Be | Bi);                     \
    T##ke = Be ^ (Bi & Bo);                     \
    T##ki = Bi ^ (~Bo & Bu);                    \
    T##ko = ~(Bo ^ (Bu | Ba));                  \
    T##ku = Bu ^ (Ba & Be);                     \
    Ba = rotl(S##bu ^ Du, 27);                  \
    Be = rotl(S##ga ^ Da, 36);                  \
    Bi = rotl(S##ke ^ De, 10);                  \
    Bo = rotl(S##mi ^ Di, 15);                  \
    Bu = rotl(S##so ^ Do, 56);                  \
    T##ma = Ba ^ (Be & Bi);                     \
    T##me = Be ^ (Bi | Bo);                     \
    T##mi = Bi ^ (~Bo | Bu);                    \
    T##mo = ~(Bo ^ (Bu & Ba));                  \
    T##mu = Bu ^ (Ba | Be);                     \
    Ba = rotl(S##bi ^ Di, 62);                  \
    Be = rotl(S##go ^ Do, 55);                  \
    Bi = rotl(S##ku ^ Du, 39);                  \
    Bo = rotl(S##ma ^ Da, 41);                  \
    Bu = rotl(S##se ^ De, 2);                   \
    T##sa = Ba ^ (~Be & Bi);                    \
    T##se = ~(Be ^ (Bi | Bo));                  \
    T##si = Bi ^ (Bo & Bu);                     \
    T##so = Bo ^ (Bu | Ba);                     \
    T##su = Bu ^ (Ba & Be);

// Keccak-p[1600, rounds]: the lanes live in locals for the whole permutation and
// two rounds run per iteration (A -> E -> A), so nothing is copied between rounds.
// Both round counts are even; 12 rounds start at constant 12.
void keccak_function(keccakState *self) {
    uint64_t *const l = self->lanes;
    uint64_t Aba = l[0], Abe = ~l[1], Abi = ~l[2], Abo = l[3], Abu = l[4];
    uint64_t Aga = l[5], Age = l[6], Agi = l[7], Ago = ~l[8], Agu = l[9];
    uint64_t Aka = l[10], Ake = l[11], Aki = ~l[12], Ako = l[13], Aku = l[14];
    uint64_t Ama = l[15], Ame = l[16], Ami = ~l[17], Amo = l[18], Amu = l[19];
    uint64_t Asa = ~l[20], Ase = l[21], Asi = l[22], Aso = l[23], Asu = l[24];
    uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
    uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;
    uint64_t Ca, Ce, Ci, Co, Cu, Da, De, Di, Do, Du, Ba, Be, Bi, Bo, Bu;
    for (unsigned i = 24u - self->rounds; i < 24; i += 2) {
        KECCAK_ROUND(A, E, roundconstants[i])
        KECCAK_ROUND(E, A, roundconstants[i + 1])
    }
    l[0] = Aba, l[1] = ~Abe, l[2] = ~Abi, l[3] = Abo, l[4] = Abu;
    l[5] = Aga, l[6] = Age, l[7] = Agi, l[8] = ~Ago, l[9] = Agu;
    l[10] = Aka, l[11] = Ake, l[12] = ~Aki, l[13] = Ako, l[14] = Aku;
    l[15] = Ama, l[16] = Ame, l[17] = ~Ami, l[18] = Amo, l[19] = Amu;
    l[20] = ~Asa, l[21] = Ase, l[22] = Asi, l[23] = Aso, l[24] = Asu;
}
#undef KECCAK_ROUND

// XORs `rate` bytes of the caller's input into the lanes, whole little-endian
// words first, then the bytes of a partial last word (odd capacities only).
inline void xor_block(uint64_t *lanes, const uint8_t *p, uint32_t rate) {
    const uint32_t words = rate / 8;
    for (uint32_t i = 0; i < words; i++) lanes[i] ^= fc::load_le64(p + 8 * i);
    if (const uint32_t tail = rate % 8; tail != 0) {
        uint64_t w = 0;
        for (uint32_t j = 0; j < tail; j++) w |= uint64_t(p[8 * words + j]) << (8 * j);
        lanes[words] ^= w;
    }
}

// XORs the first ⌈rate/8⌉ lanes' worth of buf into the state; the bytes of buf
// past the rate are zero while absorbing, so whole words add exactly the rate bytes.
inline void xor_buf(keccakState *self) {
    const uint32_t words = (self->rate + 7) / 8;
    for (uint32_t i = 0; i < words; i++) self->lanes[i] ^= fc::load_le64(self->buf + 8 * i);
}

// The output block: the first ⌈rate/8⌉ lanes, as bytes.
inline void extract_block(keccakState *self) {
    const uint32_t words = (self->rate + 7) / 8;
    for (uint32_t i = 0; i < words; i++) fc::store_le64(self->buf + 8 * i, self->lanes[i]);
}

// pad10*1 with the caller's first byte, the last permutation of the absorbing
// phase, and the switch to squeezing.
void keccak_finish(keccakState *self, uint8_t padding_byte) {
    FC_ASSERT(self->valid_bytes < self->rate);
    memset(self->buf + self->valid_bytes, 0, self->rate - self->valid_bytes);
    self->buf[self->valid_bytes] = padding_byte;
    self->buf[self->rate - 1] |= 0x80;
    xor_buf(self);
    keccak_function(self);
    self->squeezing = 1;
    extract_block(self);
    self->valid_bytes = self->rate;
}

}  // namespace

FC_API int keccak_init(keccakState **pstate, size_t capacity, uint8_t rounds) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    keccakState *self = static_cast<keccakState *>(calloc(1, sizeof(keccakState)));
    // Stored before the parameter checks: a refused object is handed over all the
    // same (rate 0, which the data functions refuse) and keccak_destroy frees it.
    *pstate = self;
    if (self == nullptr) return STATUS_OUT_OF_MEMORY;
    if (capacity >= 200) return STATUS_BAD_DIGEST_LENGTH;
    if (rounds != 12 && rounds != 24) return STATUS_BAD_ROUNDS;
    self->capacity = uint32_t(capacity);
    self->rate = uint32_t(200 - capacity);
    self->rounds = rounds;
    self->squeezing = 0;
    return STATUS_OK;
}

FC_API int keccak_reset(keccakState *self) {
    if (self == nullptr) return STATUS_NULL_ARGUMENT;
    memset(self->lanes, 0, sizeof self->lanes);
    memset(self->buf, 0, sizeof self->buf);
    self->valid_bytes = 0;
    self->squeezing = 0;
    return STATUS_OK;
}

FC_API int keccak_absorb(keccakState *self, const uint8_t *in, size_t len) {
    if (self == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    if (self->squeezing) return STATUS_INVALID_CALL;
    const uint32_t rate = self->rate;
    if (rate == 0) return STATUS_INVALID_CALL;  // left by a refused keccak_init
    while (len > 0) {
        if (self->valid_bytes == 0 && len >= rate) {
            // Whole blocks go straight from the caller's buffer into the lanes:
            // the same sum as staging them in buf first.
            xor_block(self->lanes, in, rate);
            keccak_function(self);
            in += rate;
            len -= rate;
            continue;
        }
        const size_t n = len < rate - self->valid_bytes ? len : rate - self->valid_bytes;
        memcpy(self->buf + self->valid_bytes, in, n);
        self->valid_bytes += uint32_t(n);
        in += n;
        len -= n;
        if (self->valid_bytes == rate) {
            xor_buf(self);
            keccak_function(self);
            self->valid_bytes = 0;
        }
    }
    return STATUS_OK;
}

FC_API int keccak_squeeze(keccakState *self, uint8_t *out, size_t len, uint8_t padding_byte) {
    if (self == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    if (self->rate == 0) return STATUS_INVALID_CALL;  // left by a refused keccak_init
    if (self->squeezing == 0) keccak_finish(self, padding_byte);
    FC_ASSERT(self->squeezing == 1);
    FC_ASSERT(self->valid_bytes > 0);
    FC_ASSERT(self->valid_bytes <= self->rate);
    while (len > 0) {
        const size_t n = len < self->valid_bytes ? len : self->valid_bytes;
        memcpy(out, self->buf + (self->rate - self->valid_bytes), n);
        self->valid_bytes -= uint32_t(n);
        out += n;
        len -= n;
        // Refill at once, so valid_bytes is never 0 between calls.
        if (self->valid_bytes == 0) {
            keccak_function(self);
            extract_block(self);
            self->valid_bytes = self->rate;
        }
    }
    return STATUS_OK;
}

FC_API int keccak_digest(const keccakState *self, uint8_t *out, size_t len, uint8_t padding_byte) {
    if (self == nullptr || out == nullptr) return STATUS_NULL_ARGUMENT;
    // len must be exactly half the capacity; written so that no len can pass by
    // overflowing a doubled value.
    if (self->capacity % 2 != 0 || len != self->capacity / 2) return STATUS_INVALID_CALL;
    if (self->rate == 0) return STATUS_INVALID_CALL;  // left by a refused keccak_init
    keccakState copy;
    memcpy(&copy, self, sizeof copy);
    const int rc = keccak_squeeze(&copy, out, len, padding_byte);
    fc::wipe(&copy, sizeof copy);
    return rc;
}

FC_API int keccak_copy(const keccakState *src, keccakState *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof *dst);
    return STATUS_OK;
}

FC_API int keccak_destroy(keccakState *self) {
    if (self == nullptr) return STATUS_OK;
    fc::wipe(self, sizeof *self);
    free(self);
    return STATUS_OK;
}
