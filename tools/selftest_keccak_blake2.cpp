// Known answers of the Keccak sponge (SHA3-256, SHAKE128, TurboSHAKE128) and of
// BLAKE2b and BLAKE2s (RFC 7693 Appendices A and B, and keyed cases checked
// against OpenSSL's BLAKE2BMAC/BLAKE2SMAC).
#include "flatcrypt/blake2b_hash.h"
#include "flatcrypt/blake2s_hash.h"
#include "flatcrypt/keccak_sponge.h"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

std::string check_keccak(const Library &lib) {
    auto init = FC_BIND(lib, keccak_init);
    auto absorb = FC_BIND(lib, keccak_absorb);
    auto squeeze = FC_BIND(lib, keccak_squeeze);
    auto digest = FC_BIND(lib, keccak_digest);
    auto destroy = FC_BIND(lib, keccak_destroy);
    static const struct {
        const char *what;
        size_t capacity;
        uint8_t rounds, pad;
        const char *msg;
        const char *expect;
    } cases[] = {
        // FIPS 202 examples
        {"SHA3-256", 64, 24, 0x06, "616263", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"SHAKE128", 32, 24, 0x1F, "", "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
        // RFC 9861
        {"TurboSHAKE128", 32, 12, 0x01, "ffffff", "bf323f940494e88ee1c540fe660be8a0c93f43d15ec006998462fa994eed5dab"},
    };
    for (const auto &c : cases) {
        const auto msg = unhex(c.msg);
        const uint8_t nothing = 0;
        keccakState *s = nullptr;
        if (int rc = init(&s, c.capacity, c.rounds); rc != STATUS_OK) {
            destroy(s);
            return expect_status("keccak_init", STATUS_OK, rc);
        }
        uint8_t d[32], out[32];
        int rc = absorb(s, msg.empty() ? &nothing : msg.data(), msg.size());
        const int rd = c.capacity == 64 ? digest(s, d, 32, c.pad) : STATUS_OK;
        // The output stream split over two calls.
        if (rc == STATUS_OK) rc = squeeze(s, out, 5, c.pad);
        if (rc == STATUS_OK) rc = squeeze(s, out + 5, 27, c.pad);
        destroy(s);
        if (rc != STATUS_OK) return expect_status(c.what, STATUS_OK, rc);
        if (auto why = expect_bytes(c.what, c.expect, out, 32); !why.empty()) return why;
        if (c.capacity == 64) {
            if (rd != STATUS_OK) return expect_status("keccak_digest", STATUS_OK, rd);
            if (auto why = expect_bytes("keccak_digest", c.expect, d, 32); !why.empty()) return why;
        }
    }
    return "";
}

struct Blake2Case {
    const char *key, *msg;
    size_t digest_len;
    const char *expect;
};

template <class State, class Init, class Update, class Digest, class Destroy>
std::string check_blake2(Init init, Update update, Digest digest, Destroy destroy, const Blake2Case *cases,
                         size_t n) {
    for (size_t i = 0; i < n; i++) {
        const auto key = unhex(cases[i].key), msg = unhex(cases[i].msg);
        const uint8_t nothing = 0;
        State *s = nullptr;
        if (int rc = init(&s, key.empty() ? &nothing : key.data(), key.size(), cases[i].digest_len); rc != STATUS_OK)
            return expect_status("init", STATUS_OK, rc);
        uint8_t out[64];
        int rc = update(s, msg.data(), msg.size());
        if (rc == STATUS_OK) rc = digest(s, out);
        destroy(s);
        if (rc != STATUS_OK) return expect_status("digest", STATUS_OK, rc);
        if (auto why = expect_bytes("digest", cases[i].expect, out, cases[i].digest_len); !why.empty()) return why;
    }
    return "";
}

std::string check_blake2b(const Library &lib) {
    static const Blake2Case cases[] = {
        // RFC 7693 Appendix A
        {"", "616263", 64,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf"
         "1925ab92386edd4009923"},
        // keyed, empty message: only the key block is compressed (key 00 01 .. 3f)
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
         "363738393a3b3c3d3e3f",
         "", 64,
         "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b005f42d2ff4233499391"
         "653df7aefcbc13fc51568"},
    };
    return check_blake2<blake2bState>(FC_BIND(lib, blake2b_init), FC_BIND(lib, blake2b_update),
                                      FC_BIND(lib, blake2b_digest), FC_BIND(lib, blake2b_destroy), cases, 2);
}

std::string check_blake2s(const Library &lib) {
    static const Blake2Case cases[] = {
        // RFC 7693 Appendix B
        {"", "616263", 32, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
        // keyed, empty message (key 00 01 .. 1f)
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", 32,
         "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
        // keyed, 16-byte digest: the digest length enters the parameter block
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "000102", 16,
         "1e2a79436a7796a3e9826bfedf07659f"},
    };
    return check_blake2<blake2sState>(FC_BIND(lib, blake2s_init), FC_BIND(lib, blake2s_update),
                                      FC_BIND(lib, blake2s_digest), FC_BIND(lib, blake2s_destroy), cases, 3);
}

}  // namespace

FC_SELFTEST("keccak_sponge", check_keccak);
FC_SELFTEST("blake2b_hash", check_blake2b);
FC_SELFTEST("blake2s_hash", check_blake2s);

}  // namespace flatcrypt::tool
