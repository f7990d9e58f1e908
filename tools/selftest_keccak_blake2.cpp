// Known answers of the Keccak sponge (SHA3-256, SHAKE128, TurboSHAKE128) and of
// BLAKE2b and BLAKE2s.
#include <iterator>

#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Each check gets its functions from the LibrarySet, runs fixed cases through init, data input,
// output and destroy, and returns an empty string on success or a description of the first
// mismatch. BLAKE2b and BLAKE2s share one template because their call sequences are the same.
std::string check_keccak(LibrarySet &libs) {
    const auto &lib = libs.get<api::keccak_sponge>();
    const auto init = lib.keccak_init;
    const auto absorb = lib.keccak_absorb;
    const auto squeeze = lib.keccak_squeeze;
    const auto digest = lib.keccak_digest;
    const auto destroy = lib.keccak_destroy;
    for (const auto &c : kat::kSponge) {
        const auto msg = unhex(c.msg);
        // An empty message may give a null data(), so absorb gets the address of a real byte with
        // length 0 instead.
        const uint8_t nothing = 0;
        keccakState *s = nullptr;
        if (int rc = init(&s, c.capacity, c.rounds); rc != STATUS_OK) {
            destroy(s);
            return expect_status("keccak_init", STATUS_OK, rc);
        }
        uint8_t d[32], out[32];
        int rc = absorb(s, msg.empty() ? &nothing : msg.data(), msg.size());
        // Digest runs before the squeezes on the same state, and both results are compared with
        // c.out, so a digest call that disturbed the state would show up in the squeezed bytes.
        const int rd = c.capacity == 64 ? digest(s, d, 32, c.padding) : STATUS_OK;
        // The output stream split over two calls.
        if (rc == STATUS_OK) rc = squeeze(s, out, 5, c.padding);
        // Bytes 0 to 4 are already filled; these 27 complete the 32 only if squeeze resumes at
        // stream offset 5.
        if (rc == STATUS_OK) rc = squeeze(s, out + 5, 27, c.padding);
        destroy(s);
        if (rc != STATUS_OK) return expect_status(c.what, STATUS_OK, rc);
        if (auto why = expect_bytes(c.what, c.out, out, 32); !why.empty()) return why;
        if (c.capacity == 64) {
            if (rd != STATUS_OK) return expect_status("keccak_digest", STATUS_OK, rd);
            if (auto why = expect_bytes("keccak_digest", c.out, d, 32); !why.empty()) return why;
        }
    }
    return "";
}

// State occurs only in the body and can't be deduced, so callers name it; the other types follow
// from the arguments.
template <class State, class Init, class Update, class Digest, class Destroy>
std::string check_blake2(Init init, Update update, Digest digest, Destroy destroy, const kat::Blake2Case *cases,
                         size_t n) {
    for (size_t i = 0; i < n; i++) {
        const auto key = unhex(cases[i].key), msg = unhex(cases[i].msg);
        const uint8_t nothing = 0;
        State *s = nullptr;
        if (int rc = init(&s, key.empty() ? &nothing : key.data(), key.size(), cases[i].digest_len); rc != STATUS_OK)
            return expect_status("init", STATUS_OK, rc);
        // Sized for the longest BLAKE2b digest, 64 bytes; only the first digest_len are compared.
        uint8_t out[64];
        int rc = update(s, msg.data(), msg.size());
        if (rc == STATUS_OK) rc = digest(s, out);
        destroy(s);
        if (rc != STATUS_OK) return expect_status("digest", STATUS_OK, rc);
        if (auto why = expect_bytes("digest", cases[i].digest, out, cases[i].digest_len); !why.empty()) return why;
    }
    return "";
}

std::string check_blake2b(LibrarySet &libs) {
    const auto &lib = libs.get<api::blake2b_hash>();
    return check_blake2<blake2bState>(lib.blake2b_init, lib.blake2b_update, lib.blake2b_digest, lib.blake2b_destroy,
                                      kat::kBlake2b, std::size(kat::kBlake2b));
}

std::string check_blake2s(LibrarySet &libs) {
    const auto &lib = libs.get<api::blake2s_hash>();
    return check_blake2<blake2sState>(lib.blake2s_init, lib.blake2s_update, lib.blake2s_digest, lib.blake2s_destroy,
                                      kat::kBlake2s, std::size(kat::kBlake2s));
}

}  // namespace

// The check functions have internal linkage, so they can be registered only from this file.
FC_SELFTEST("keccak_sponge", check_keccak);
FC_SELFTEST("blake2b_hash", check_blake2b);
FC_SELFTEST("blake2s_hash", check_blake2s);

}  // namespace flatcrypt::tool
