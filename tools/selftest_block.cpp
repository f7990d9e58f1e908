// Known answers of the AES object, CBC, CTR and the CPU probe.
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/cpu_features.h"
#include "flatcrypt/ctr_mode.h"
#include "collection.hpp"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// The AES object a mode check runs over, made only where the CPU runs AES-NI.
struct AesForModes {
    Library lib = open_gated("aes_ni_cipher", library_dir());
    BlockCipherObject *make(const char *key_hex) {
        const auto key = unhex(key_hex);
        BlockCipherObject *obj = nullptr;
        return FC_BIND(lib, AESNI_start_operation)(key.data(), key.size(), &obj) == STATUS_OK ? obj : nullptr;
    }
};

std::string check_aes(const Library &lib) {
    auto start = FC_BIND(lib, AESNI_start_operation);
    // FIPS 197 Appendix C.1 and C.3
    static const struct { const char *key, *ct; } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto pt = unhex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        const auto key = unhex(c.key);
        BlockCipherObject *obj = nullptr;
        if (int rc = start(key.data(), key.size(), &obj); rc != STATUS_OK) return expect_status("start", 0, rc);
        uint8_t ct[16], back[16];
        obj->encrypt(obj, pt.data(), ct, 16);
        obj->decrypt(obj, ct, back, 16);
        obj->destructor(obj);
        if (auto why = expect_bytes("encrypt", c.ct, ct, 16); !why.empty()) return why;
        if (auto why = expect_bytes("decrypt", "00112233445566778899aabbccddeeff", back, 16); !why.empty())
            return why;
    }
    return "";
}

std::string check_cbc(const Library &lib) {
    // NIST SP 800-38A F.2.1, first two blocks
    AesForModes aes;
    BlockCipherObject *obj = aes.make("2b7e151628aed2a6abf7158809cf4f3c");
    if (obj == nullptr) return "AES object could not be made";
    const auto iv = unhex("000102030405060708090a0b0c0d0e0f");
    const auto pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    cbcState *cbc = nullptr;
    if (int rc = FC_BIND(lib, CBC_start_operation)(obj, iv.data(), iv.size(), &cbc); rc != STATUS_OK) {
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    uint8_t ct[32];
    const int rc = FC_BIND(lib, CBC_encrypt)(cbc, pt.data(), ct, 32);
    FC_BIND(lib, CBC_stop_operation)(cbc);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2", ct, 32);
}

std::string check_ctr(const Library &lib) {
    // NIST SP 800-38A F.5.1, first two blocks
    AesForModes aes;
    BlockCipherObject *obj = aes.make("2b7e151628aed2a6abf7158809cf4f3c");
    if (obj == nullptr) return "AES object could not be made";
    const auto icb = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const auto pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    ctrState *ctr = nullptr;
    if (int rc = FC_BIND(lib, CTR_start_operation)(obj, icb.data(), icb.size(), 0, 16, 0, &ctr); rc != STATUS_OK) {
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    uint8_t ct[32];
    const int rc = FC_BIND(lib, CTR_encrypt)(ctr, pt.data(), ct, 32);
    FC_BIND(lib, CTR_stop_operation)(ctr);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff", ct, 32);
}

std::string check_cpu(const Library &lib) {
    const int a = FC_BIND(lib, have_aes_ni)(), c = FC_BIND(lib, have_clmul)();
    if ((a != 0 && a != 1) || (c != 0 && c != 1)) return "answers must be 0 or 1";
    if (a != FC_BIND(lib, have_aes_ni)() || c != FC_BIND(lib, have_clmul)()) return "answers changed between calls";
    return "";
}

}  // namespace

FC_SELFTEST("aes_ni_cipher", check_aes);
FC_SELFTEST("cbc_mode", check_cbc);
FC_SELFTEST("ctr_mode", check_ctr);
FC_SELFTEST("cpu_features", check_cpu);

}  // namespace flatcrypt::tool
