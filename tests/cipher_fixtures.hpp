// Shared by the block cipher and mode suites: the cipher objects of the
// collection behind one description, the same ciphers in OpenSSL (DES and RC2
// through its legacy provider) as oracles, and a scripted stand-in cipher for
// ownership, laziness and failure paths.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>

#include "api.hpp"
#include "common.hpp"

namespace fcfix {

using fctest::Bytes;

enum class Algo { aes, des, tdes, rc2 };

struct CipherSpec {
    const char *label;
    Algo algo;
    size_t key_len;
    size_t block_len;
    size_t rc2_bits;  // RC2's effective key length; 0 for the others
};

inline std::ostream &operator<<(std::ostream &os, const CipherSpec &s) { return os << s.label; }

// Every cipher object of the collection in the shapes the mode tests drive.
inline const CipherSpec kAes128{"AES-128", Algo::aes, 16, 16, 0};
inline const CipherSpec kAes256{"AES-256", Algo::aes, 32, 16, 0};
inline const CipherSpec kDes{"DES", Algo::des, 8, 8, 0};
inline const CipherSpec kTdes2{"DES-EDE", Algo::tdes, 16, 8, 0};
inline const CipherSpec kTdes3{"DES-EDE3", Algo::tdes, 24, 8, 0};
inline const CipherSpec kRc2{"RC2-128", Algo::rc2, 16, 8, 128};
inline const CipherSpec kRc2Short{"RC2-40", Algo::rc2, 5, 8, 40};

// Our object for `cipher_case` under `key`, or null with a test failure recorded.
inline BlockCipherObject *make_cipher(const CipherSpec &cipher_case, const Bytes &key) {
    BlockCipherObject *obj = nullptr;
    int rc = -1;
    switch (cipher_case.algo) {
        case Algo::aes:
            rc = fctest::lib<api::aes_ni_cipher>().AESNI_start_operation(key.data(), key.size(), &obj);
            break;
        case Algo::des: rc = fctest::lib<api::des_cipher>().DES_start_operation(key.data(), key.size(), &obj); break;
        case Algo::tdes: rc = fctest::lib<api::tdes_cipher>().DES3_start_operation(key.data(), key.size(), &obj); break;
        case Algo::rc2:
            rc =
                fctest::lib<api::rc2_cipher>().ARC2_start_operation(key.data(), key.size(), cipher_case.rc2_bits, &obj);
            break;
    }
    EXPECT_EQ(rc, STATUS_OK) << cipher_case.label;
    return rc == STATUS_OK ? obj : nullptr;
}

// Destroys a cipher the test still owns.
struct CipherGuard {
    BlockCipherObject *obj;
    explicit CipherGuard(BlockCipherObject *o) : obj(o) {}
    ~CipherGuard() {
        if (obj != nullptr) obj->destructor(obj);
    }
    BlockCipherObject *release() {
        BlockCipherObject *o = obj;
        obj = nullptr;
        return o;
    }
};

// ---- OpenSSL as the oracle ----

// Loaded once; the handles stay referenced for the life of the program.
inline void load_openssl_providers() {
    static OSSL_PROVIDER *const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *const fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)fallback;
}

// OpenSSL's name of `cipher_case` in a mode ("ECB", "CBC", "CFB8", "CFB", "OFB").
inline std::string openssl_name(const CipherSpec &cipher_case, const std::string &mode) {
    switch (cipher_case.algo) {
        case Algo::aes: return "AES-" + std::to_string(cipher_case.key_len * 8) + "-" + mode;
        case Algo::des: return "DES-" + mode;
        case Algo::tdes: return std::string(cipher_case.key_len == 24 ? "DES-EDE3-" : "DES-EDE-") + mode;
        case Algo::rc2: return "RC2-" + mode;
    }
    return "";
}

// Runs OpenSSL over whole `in` in one go, without padding. Fails the test if
// OpenSSL lacks the cipher.
inline Bytes openssl_run(const CipherSpec &cipher_case, const std::string &mode, const Bytes &key, const Bytes &iv,
                         const Bytes &in, bool encrypt) {
    load_openssl_providers();
    const std::string name = openssl_name(cipher_case, mode);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EXPECT_NE(cipher, nullptr) << "OpenSSL has no " << name;
    if (cipher == nullptr) return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1;
    ok = ok && EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1;
    if (cipher_case.algo == Algo::rc2)
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, int(cipher_case.rc2_bits), nullptr) == 1;
    ok = ok && EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1, nullptr) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), int(in.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EXPECT_TRUE(ok) << "OpenSSL " << name;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(size_t(n1 + n2));
    return out;
}

// The cipher's single-block forward function through OpenSSL ECB, for modes
// OpenSSL does not offer (CFB segments between one byte and a block, CTR over
// 8-byte blocks) built by their definition in NIST SP 800-38A.
inline Bytes openssl_encrypt_block(const CipherSpec &cipher_case, const Bytes &key, const Bytes &block) {
    return openssl_run(cipher_case, "ECB", key, {}, block, true);
}

// CFB with a segment of s bytes, by definition over the peer's forward cipher.
inline Bytes reference_cfb(const CipherSpec &cipher_case, const Bytes &key, const Bytes &iv, size_t s, const Bytes &in,
                           bool encrypt) {
    const size_t b = cipher_case.block_len;
    Bytes reg = iv, out(in.size());
    for (size_t pos = 0; pos < in.size(); pos += s) {
        const Bytes ks = openssl_encrypt_block(cipher_case, key, reg);
        const size_t n = std::min(s, in.size() - pos);
        Bytes segment(s, 0);
        for (size_t i = 0; i < n; i++) {
            out[pos + i] = uint8_t(in[pos + i] ^ ks[i]);
            segment[i] = encrypt ? out[pos + i] : in[pos + i];
        }
        if (n < s) break;
        reg.erase(reg.begin(), reg.begin() + long(s));
        reg.insert(reg.end(), segment.begin(), segment.end());
        EXPECT_EQ(reg.size(), b);
    }
    return out;
}

// ---- a scripted cipher ----

// A stand-in cipher object: XORs each block with a byte pattern, counts its
// calls and its destruction, and can be told to fail from a given call on.
struct FakeCipher {
    BlockCipherObject head;
    int calls = 0;       // encrypt and decrypt calls
    int fail_from = -1;  // the call index (0-based) from which calls fail; -1 never
    int destroyed = 0;
    static constexpr int kFailure = 0x7777;

    explicit FakeCipher(size_t block_len) : head{transform, transform, destroy, block_len} {}

    static int transform(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
        auto *self = const_cast<FakeCipher *>(reinterpret_cast<const FakeCipher *>(obj));
        const int index = self->calls++;
        if (self->fail_from >= 0 && index >= self->fail_from) return kFailure;
        const size_t whole = len - len % obj->block_len;
        for (size_t i = 0; i < whole; i++) out[i] = uint8_t(in[i] ^ (0xA5 + i % obj->block_len));
        return whole == len ? STATUS_OK : STATUS_INCOMPLETE_DATA;
    }
    static int destroy(BlockCipherObject *obj) {
        reinterpret_cast<FakeCipher *>(obj)->destroyed++;
        return STATUS_OK;
    }
};
static_assert(offsetof(FakeCipher, head) == 0);

// Feeds `in` to fn(in, out, n) in the given pieces; fails the test on a status other than OK.
template <class Fn>
Bytes run_in_pieces(Fn fn, const Bytes &in, const std::vector<size_t> &pieces) {
    Bytes out(in.size());
    size_t pos = 0;
    for (size_t n : pieces) {
        EXPECT_EQ(fn(in.data() + pos, out.data() + pos, n), STATUS_OK) << "piece at " << pos;
        pos += n;
    }
    EXPECT_EQ(pos, in.size());
    return out;
}

}  // namespace fcfix
