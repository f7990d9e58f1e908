// Known answers of SHA-256 (with its PBKDF2 assist), MD5 (with its assist),
// MD4, MD2 and RIPEMD-160.
#include <cstring>

#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Spelled as single characters so that no terminating zero becomes part of the message.
const uint8_t kAbc[] = {'a', 'b', 'c'};

// "abc" in one update and again byte by byte (over the same object, after a
// digest, which must not have changed it): both give `expected`.
template <class State, class Init, class Update, class Digest, class Destroy>
std::string check_abc(Init init, Update update, Digest digest, Destroy destroy, const char *expected, size_t n) {
    // n is the digest length and may be at most 32, the size of the buffers below. State is named
    // by the caller because the callables alone do not let the compiler deduce it.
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
        // The digests of "a", "ab" and "abc" land in out3 and are dropped; they are taken only to
        // disturb the object if digesting changes it.
        digest(b, out3);
    }
    // b was already digested after its last byte, so this also shows that a repeated digest gives
    // the same value.
    digest(b, out2);
    destroy(a);
    destroy(b);
    if (auto why = expect_bytes("one update", expected, out1, n); !why.empty()) return why;
    return expect_bytes("byte by byte", expected, out2, n);
}

// One PBKDF2 block through an assist: HMAC's keyed objects and U1 prepared here,
// as the host does (key "password", salt "salt", block 1, two iterations).
template <class State, class Init, class Update, class Digest, class Copy, class Destroy, class Assist>
std::string check_assist(Init init, Update update, Digest digest, Copy copy, Destroy destroy, Assist assist, size_t n,
                         const char *expected) {
    static const uint8_t password[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    // PBKDF2 hashes the salt followed by the block number as four big-endian bytes, here 1.
    static const uint8_t salt_index[] = {'s', 'a', 'l', 't', 0, 0, 0, 1};
    State *inner = nullptr, *outer = nullptr, *work = nullptr;
    init(&inner);
    init(&outer);
    init(&work);
    std::string why;
    // The pointers start out null and are tested together here, in place of three separate status
    // checks.
    if (inner == nullptr || outer == nullptr || work == nullptr) {
        why = "init failed";
    } else {
        uint8_t ipad[64], opad[64];
        // HMAC extends the key with zeros to the 64-byte block, so bytes past the password keep
        // the plain pad value. The first letter, 0x70, gives 0x46 in the inner pad and 0x2c in the
        // outer.
        memset(ipad, 0x36, 64);
        memset(opad, 0x5c, 64);
        for (size_t i = 0; i < sizeof password; i++) {
            ipad[i] ^= password[i];
            opad[i] ^= password[i];
        }
        update(inner, ipad, 64);
        update(outer, opad, 64);
        uint8_t ih[32], u1[32], t[32] = {};
        // The hashing goes on in a copy, because the assist needs inner and outer exactly as they
        // stand after their pad block: every further iteration starts from them.
        copy(inner, work);
        update(work, salt_index, sizeof salt_index);
        digest(work, ih);
        copy(outer, work);
        // Only the n bytes of the inner digest go in, 16 for MD5 and 32 for SHA-256, though the
        // buffer always holds 32.
        update(work, ih, n);
        digest(work, u1);
        // The iteration count includes U1, which is already computed, so a count of 2 leaves one
        // HMAC to the assist. The block it must deliver in t is U1 xor U2.
        if (int rc = assist(inner, outer, u1, t, 2); rc != STATUS_OK)
            why = expect_status("assist", 0, rc);
        else
            why = expect_bytes("PBKDF2 block", expected, t, n);
    }
    destroy(inner);
    destroy(outer);
    destroy(work);
    return why;
}

std::string check_sha256(LibrarySet &libs) {
    const auto &lib = libs.get<api::sha256_hash>();
    const auto digest_fn = lib.SHA256_digest;
    // SHA256_digest wants the digest length as a third argument, which the shared templates do not
    // pass. The wrapper fixes it at 32, and the one around the assist does the same.
    auto digest = [digest_fn](const sha256State *s, uint8_t *out) { return digest_fn(s, out, 32); };
    if (auto why =
            check_abc<sha256State>(lib.SHA256_init, lib.SHA256_update, digest, lib.SHA256_destroy, kat::kSha256Abc, 32);
        !why.empty())
        return why;
    // PBKDF2-HMAC-SHA-256, P = "password", S = "salt", c = 2 (RFC 7914 section 11 family)
    const auto assist_fn = lib.SHA256_pbkdf2_hmac_assist;
    return check_assist<sha256State>(
        lib.SHA256_init, lib.SHA256_update, digest, lib.SHA256_copy, lib.SHA256_destroy,
        [assist_fn](const sha256State *i, const sha256State *o, const uint8_t *u1, uint8_t *t, size_t c) {
            return assist_fn(i, o, u1, t, c, 32);
        },
        32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

// MD5's functions already have the shape the templates call, so they are passed without wrappers.
std::string check_md5(LibrarySet &libs) {
    const auto &lib = libs.get<api::md5_hash>();
    if (auto why = check_abc<md5State>(lib.MD5_init, lib.MD5_update, lib.MD5_digest, lib.MD5_destroy, kat::kMd5Abc, 16);
        !why.empty())
        return why;
    // PBKDF2-HMAC-MD5, P = "password", S = "salt", c = 2 (value from OpenSSL's PKCS5_PBKDF2_HMAC)
    return check_assist<md5State>(lib.MD5_init, lib.MD5_update, lib.MD5_digest, lib.MD5_copy, lib.MD5_destroy,
                                  lib.MD5_pbkdf2_hmac_assist, 16, "042407b552be345ad6eee2cf2f7ed01d");
}

// There is no assist to test here, so the two ways of hashing "abc" are the whole check.
std::string check_md4(LibrarySet &libs) {
    const auto &lib = libs.get<api::md4_hash>();
    return check_abc<md4State>(lib.md4_init, lib.md4_update, lib.md4_digest, lib.md4_destroy, kat::kMd4Abc, 16);
}

std::string check_md2(LibrarySet &libs) {
    const auto &lib = libs.get<api::md2_hash>();
    return check_abc<md2State>(lib.md2_init, lib.md2_update, lib.md2_digest, lib.md2_destroy, kat::kMd2Abc, 16);
}

// The digest is 20 bytes long, so the last 12 bytes of the 32-byte buffers are left out of the
// comparison.
std::string check_ripemd160(LibrarySet &libs) {
    const auto &lib = libs.get<api::ripemd160_hash>();
    return check_abc<ripemd160State>(lib.ripemd160_init, lib.ripemd160_update, lib.ripemd160_digest,
                                     lib.ripemd160_destroy, kat::kRipemd160Abc, 20);
}

}  // namespace

FC_SELFTEST("sha256_hash", check_sha256);
FC_SELFTEST("md5_hash", check_md5);
FC_SELFTEST("md4_hash", check_md4);
FC_SELFTEST("md2_hash", check_md2);
FC_SELFTEST("ripemd160_hash", check_ripemd160);

}  // namespace flatcrypt::tool
