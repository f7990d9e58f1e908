// Known answers of SHA-256 (with its PBKDF2 assist), MD5 (with its assist),
// MD4, MD2 and RIPEMD-160.
#include <cstring>

#include "flatcrypt/md2_hash.h"
#include "flatcrypt/md4_hash.h"
#include "flatcrypt/md5_hash.h"
#include "flatcrypt/ripemd160_hash.h"
#include "flatcrypt/sha256_hash.h"
#include "flatcrypt/status.h"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

const uint8_t kAbc[] = {'a', 'b', 'c'};

// "abc" in one update and again byte by byte (over the same object, after a
// digest, which must not have changed it): both give `expected`.
template <class State, class Init, class Update, class Digest, class Destroy>
std::string check_abc(Init init, Update update, Digest digest, Destroy destroy, const char *expected, size_t n) {
    State *a = nullptr, *b = nullptr;
    if (int rc = init(&a); rc != STATUS_OK) return expect_status("init", 0, rc);
    if (int rc = init(&b); rc != STATUS_OK) {
        destroy(a);
        return expect_status("init", 0, rc);
    }
    uint8_t out1[32] = {}, out2[32] = {}, out3[32] = {};
    update(a, kAbc, 3);
    digest(a, out1);
    for (uint8_t c : kAbc) {
        update(b, &c, 1);
        digest(b, out3);
    }
    digest(b, out2);
    destroy(a);
    destroy(b);
    if (auto why = expect_bytes("one update", expected, out1, n); !why.empty()) return why;
    return expect_bytes("byte by byte", expected, out2, n);
}

// One PBKDF2 block through an assist: HMAC's keyed objects and U1 prepared here,
// as the host does (key "password", salt "salt", block 1, two iterations).
template <class State, class Init, class Update, class Digest, class Copy, class Destroy, class Assist>
std::string check_assist(Init init, Update update, Digest digest, Copy copy, Destroy destroy, Assist assist,
                         size_t n, const char *expected) {
    static const uint8_t password[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    static const uint8_t salt_index[] = {'s', 'a', 'l', 't', 0, 0, 0, 1};
    State *inner = nullptr, *outer = nullptr, *work = nullptr;
    init(&inner);
    init(&outer);
    init(&work);
    std::string why;
    if (inner == nullptr || outer == nullptr || work == nullptr) {
        why = "init failed";
    } else {
        uint8_t ipad[64], opad[64];
        memset(ipad, 0x36, 64);
        memset(opad, 0x5c, 64);
        for (size_t i = 0; i < sizeof password; i++) {
            ipad[i] ^= password[i];
            opad[i] ^= password[i];
        }
        update(inner, ipad, 64);
        update(outer, opad, 64);
        uint8_t ih[32], u1[32], t[32] = {};
        copy(inner, work);
        update(work, salt_index, sizeof salt_index);
        digest(work, ih);
        copy(outer, work);
        update(work, ih, n);
        digest(work, u1);
        if (int rc = assist(inner, outer, u1, t, 2); rc != STATUS_OK) why = expect_status("assist", 0, rc);
        else why = expect_bytes("PBKDF2 block", expected, t, n);
    }
    destroy(inner);
    destroy(outer);
    destroy(work);
    return why;
}

std::string check_sha256(const Library &lib) {
    auto init = FC_BIND(lib, SHA256_init);
    auto update = FC_BIND(lib, SHA256_update);
    auto digest_fn = FC_BIND(lib, SHA256_digest);
    auto digest = [digest_fn](const sha256State *s, uint8_t *out) { return digest_fn(s, out, 32); };
    auto destroy = FC_BIND(lib, SHA256_destroy);
    auto assist_fn = FC_BIND(lib, SHA256_pbkdf2_hmac_assist);
    // FIPS 180-4 example "abc"
    if (auto why = check_abc<sha256State>(init, update, digest, destroy,
                                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 32);
        !why.empty())
        return why;
    // PBKDF2-HMAC-SHA-256, P = "password", S = "salt", c = 2 (RFC 7914 section 11 family)
    return check_assist<sha256State>(
        init, update, digest, FC_BIND(lib, SHA256_copy), destroy,
        [assist_fn](const sha256State *i, const sha256State *o, const uint8_t *u1, uint8_t *t, size_t c) {
            return assist_fn(i, o, u1, t, c, 32);
        },
        32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

std::string check_md5(const Library &lib) {
    auto init = FC_BIND(lib, MD5_init);
    auto update = FC_BIND(lib, MD5_update);
    auto digest = FC_BIND(lib, MD5_digest);
    auto destroy = FC_BIND(lib, MD5_destroy);
    // RFC 1321 A.5
    if (auto why = check_abc<md5State>(init, update, digest, destroy, "900150983cd24fb0d6963f7d28e17f72", 16);
        !why.empty())
        return why;
    // PBKDF2-HMAC-MD5, P = "password", S = "salt", c = 2 (value from OpenSSL's PKCS5_PBKDF2_HMAC)
    return check_assist<md5State>(init, update, digest, FC_BIND(lib, MD5_copy), destroy,
                                  FC_BIND(lib, MD5_pbkdf2_hmac_assist), 16, "042407b552be345ad6eee2cf2f7ed01d");
}

std::string check_md4(const Library &lib) {
    // RFC 1320 A.5
    return check_abc<md4State>(FC_BIND(lib, md4_init), FC_BIND(lib, md4_update), FC_BIND(lib, md4_digest),
                               FC_BIND(lib, md4_destroy), "a448017aaf21d8525fc10ae87aa6729d", 16);
}

std::string check_md2(const Library &lib) {
    // RFC 1319 A.5
    return check_abc<md2State>(FC_BIND(lib, md2_init), FC_BIND(lib, md2_update), FC_BIND(lib, md2_digest),
                               FC_BIND(lib, md2_destroy), "da853b0d3f88d99b30283a69e6ded6bb", 16);
}

std::string check_ripemd160(const Library &lib) {
    // The designers' test vector "abc"
    return check_abc<ripemd160State>(FC_BIND(lib, ripemd160_init), FC_BIND(lib, ripemd160_update),
                                     FC_BIND(lib, ripemd160_digest), FC_BIND(lib, ripemd160_destroy),
                                     "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 20);
}

}  // namespace

FC_SELFTEST("sha256_hash", check_sha256);
FC_SELFTEST("md5_hash", check_md5);
FC_SELFTEST("md4_hash", check_md4);
FC_SELFTEST("md2_hash", check_md2);
FC_SELFTEST("ripemd160_hash", check_ripemd160);

}  // namespace flatcrypt::tool
