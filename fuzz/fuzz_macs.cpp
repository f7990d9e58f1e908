// Authenticators: Poly1305 against libsodium's incremental one-time
// authenticator (updates of any length, tags in between); both GHASH
// deliverables against a bit-by-bit multiplication written from NIST SP 800-38D
// (Algorithm 1) and against each other, with the data split over chained calls.
#include <sodium.h>

#include "fuzz_common.hpp"

using namespace fcfuzz;

namespace {

void run_poly1305(FuzzedDataProvider &in) {
    if (!lib<api::poly1305_mac>()) return;
    const Bytes key = take(in, 32);
    poly1305State *st = nullptr;
    // The one-time key is two halves: the first 16 bytes are the multiplier r and the last 16 the
    // value s added at the end. Our init takes them separately, libsodium takes all 32 bytes.
    FUZZ_CHECK(lib<api::poly1305_mac>()->poly1305_init(&st, key.data(), 16, key.data() + 16, 16) == STATUS_OK);
    crypto_onetimeauth_state peer;
    crypto_onetimeauth_init(&peer, key.data());
    uint8_t ours[16], theirs[16];
    for (int op = 0; op < 40 && !(in.remaining_bytes() == 0); op++) {
        if (below(in, 3) == 0) {
            FUZZ_CHECK(lib<api::poly1305_mac>()->poly1305_digest(st, ours, 16) == STATUS_OK);
            // libsodium's final ends its state, so the tag in between is computed on a copy. Ours
            // is called on st itself and must leave it ready for more updates.
            crypto_onetimeauth_state copy = peer;
            crypto_onetimeauth_final(&copy, theirs);
            FUZZ_SAME(ours, theirs, 16);
            continue;
        }
        // all-0xff pieces push the limbs to their bounds
        Bytes m = bytes(in, in.ConsumeBool() ? 500 : 40);
        if (below(in, 4) == 0) memset(m.data(), 0xff, m.size());
        FUZZ_CHECK(lib<api::poly1305_mac>()->poly1305_update(st, ptr(m), m.size()) == STATUS_OK);
        crypto_onetimeauth_update(&peer, ptr(m), m.size());
    }
    FUZZ_CHECK(lib<api::poly1305_mac>()->poly1305_digest(st, ours, 16) == STATUS_OK);
    crypto_onetimeauth_final(&peer, theirs);
    FUZZ_SAME(ours, theirs, 16);
    FUZZ_CHECK(lib<api::poly1305_mac>()->poly1305_destroy(st) == STATUS_OK);
}

// X·Y in GF(2^128), NIST SP 800-38D section 6.3 Algorithm 1, bit 0 = MSB of byte 0.
void gf_mul(const uint8_t x[16], const uint8_t y[16], uint8_t out[16]) {
    // z collects the sum, and v holds y multiplied by x^i at step i. The result goes to out only
    // at the end, so out may overlap an input.
    uint8_t z[16] = {0}, v[16];
    memcpy(v, y, 16);
    for (int i = 0; i < 128; i++) {
        // Bit 10, for example, is in byte 1 and is reached by a shift of 5.
        if (x[i / 8] >> (7 - i % 8) & 1)
            for (int k = 0; k < 16; k++) z[k] ^= v[k];
        // Read before the shift, which would discard this bit.
        const bool lsb = v[15] & 1;
        // Runs from the last byte down, so v[k - 1] still has its old value when its low bit moves
        // into v[k].
        for (int k = 15; k > 0; k--) v[k] = uint8_t(v[k] >> 1 | v[k - 1] << 7);
        v[0] >>= 1;
        // Reduces by x^128 = 1 + x + x^2 + x^7. In this bit order the four terms are bits 0, 1, 2
        // and 7 of byte 0: 0x80 + 0x40 + 0x20 + 0x01 = 0xe1.
        if (lsb) v[0] ^= 0xe1;
    }
    memcpy(out, z, 16);
}

void run_ghash(FuzzedDataProvider &in) {
    const bool have_t = lib<api::ghash_tables>() != nullptr, have_c = lib<api::ghash_carryless>() != nullptr;
    if (!have_t && !have_c) return;
    // A start value other than zero matters because chained calls pass on just such an
    // intermediate value.
    const Bytes h = take(in, 16), y0 = take(in, 16);
    const Bytes data = take(in, 16 * below(in, in.ConsumeBool() ? 200 : 12));
    // reference
    uint8_t ref[16], t[16];
    memcpy(ref, y0.data(), 16);
    // Each block is XORed into the running value, which is then multiplied by h.
    for (size_t i = 0; i < data.size(); i += 16) {
        for (int k = 0; k < 16; k++) t[k] = ref[k] ^ data[i + k];
        gf_mul(t, h.data(), ref);
    }
    // the chunks of the chained calls, in whole blocks
    std::vector<size_t> chunks;
    for (size_t left = data.size() / 16; left > 0;) {
        // A draw of 0 gives an empty chunk, which must leave the value unchanged. Once the input
        // is used up the rest goes in one chunk, so the loop ends. Twelve blocks might split into
        // 144, 0 and 48 bytes.
        const size_t k = (in.remaining_bytes() == 0) ? left : std::min(left, below(in, 10));
        chunks.push_back(16 * k);
        left -= k;
    }
    uint8_t y[16];
    if (have_t) {
        ghashTable *tab = nullptr;
        FUZZ_CHECK(lib<api::ghash_tables>()->ghash_expand_portable(h.data(), &tab) == STATUS_OK);
        memcpy(y, y0.data(), 16);
        size_t done = 0;
        for (size_t n : chunks) {  // y_out the same buffer as y_in
            FUZZ_CHECK(lib<api::ghash_tables>()->ghash_portable(y, ptr(data) + done, n, y, tab) == STATUS_OK);
            done += n;
        }
        FUZZ_SAME(y, ref, 16);
        // The same data in one call, this time with separate input and output buffers.
        uint8_t one[16];
        FUZZ_CHECK(lib<api::ghash_tables>()->ghash_portable(one, ptr(data), data.size(), y0.data(), tab) == STATUS_OK);
        FUZZ_SAME(one, ref, 16);
        lib<api::ghash_tables>()->ghash_destroy_portable(tab);
    }
    // Uses the same chunks and the same reference, so when both are present they are also checked
    // against each other.
    if (have_c) {
        ghashPowers *pw = nullptr;
        FUZZ_CHECK(lib<api::ghash_carryless>()->ghash_expand_clmul(h.data(), &pw) == STATUS_OK);
        memcpy(y, y0.data(), 16);
        size_t done = 0;
        for (size_t n : chunks) {
            FUZZ_CHECK(lib<api::ghash_carryless>()->ghash_clmul(y, ptr(data) + done, n, y, pw) == STATUS_OK);
            done += n;
        }
        FUZZ_SAME(y, ref, 16);
        uint8_t one[16];
        FUZZ_CHECK(lib<api::ghash_carryless>()->ghash_clmul(one, ptr(data), data.size(), y0.data(), pw) == STATUS_OK);
        FUZZ_SAME(one, ref, 16);
        lib<api::ghash_carryless>()->ghash_destroy_clmul(pw);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        run_poly1305(in);
        return 0;
    }
    run_ghash(in);
    return 0;
}
