// Known answers of DES, triple DES, RC2, CFB, OFB and OCB.
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cfb_mode.h"
#include "flatcrypt/des_cipher.h"
#include "flatcrypt/ocb_mode.h"
#include "flatcrypt/ofb_mode.h"
#include "flatcrypt/rc2_cipher.h"
#include "flatcrypt/tdes_cipher.h"
#include "collection.hpp"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Encrypts `pt` with a fresh object and decrypts it back.
std::string cipher_roundtrip(BlockCipherObject *obj, const char *pt_hex, const char *ct_hex) {
    const auto pt = unhex(pt_hex);
    std::vector<uint8_t> ct(pt.size()), back(pt.size());
    const int e = obj->encrypt(obj, pt.data(), ct.data(), pt.size());
    const int d = obj->decrypt(obj, ct.data(), back.data(), ct.size());
    obj->destructor(obj);
    if (auto why = expect_status("encrypt", 0, e); !why.empty()) return why;
    if (auto why = expect_status("decrypt", 0, d); !why.empty()) return why;
    if (auto why = expect_bytes("encrypt", ct_hex, ct.data(), ct.size()); !why.empty()) return why;
    return expect_bytes("decrypt", pt_hex, back.data(), back.size());
}

std::string check_des(const Library &lib) {
    // FIPS 81 example: "Now is t" under 0123456789abcdef
    const auto key = unhex("0123456789abcdef");
    BlockCipherObject *obj = nullptr;
    if (int rc = FC_BIND(lib, DES_start_operation)(key.data(), key.size(), &obj); rc != STATUS_OK)
        return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, "4e6f772069732074", "3fa40e8a984d4815");
}

std::string check_tdes(const Library &lib) {
    // Three equal key parts are single DES (the FIPS 81 example again); then a
    // two-key known answer cross-checked with OpenSSL's DES-EDE.
    auto start = FC_BIND(lib, DES3_start_operation);
    const auto key = unhex("0123456789abcdef0123456789abcdef0123456789abcdef");
    BlockCipherObject *obj = nullptr;
    if (int rc = start(key.data(), 24, &obj); rc != STATUS_OK) return expect_status("start", 0, rc);
    if (auto why = cipher_roundtrip(obj, "4e6f772069732074", "3fa40e8a984d4815"); !why.empty()) return why;
    const auto key2 = unhex("0123456789abcdeffedcba9876543210");
    if (int rc = start(key2.data(), 16, &obj); rc != STATUS_OK) return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, "4e6f772069732074", "d80a0d8b2bae5e4e");
}

std::string check_rc2(const Library &lib) {
    // RFC 2268 section 5: 16-byte key with 128 effective bits
    const auto key = unhex("88bca90e90875a7f0f79c384627bafb2");
    BlockCipherObject *obj = nullptr;
    if (int rc = FC_BIND(lib, ARC2_start_operation)(key.data(), key.size(), 128, &obj); rc != STATUS_OK)
        return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, "0000000000000000", "2269552ab0f85ca6");
}

// The AES object a mode check runs over; null where the CPU may not run it
// (the check then fails with a message instead of executing AES-NI blindly).
BlockCipherObject *aes128(const char *key_hex) {
    if (!gate_passes(Gate::aes_ni, library_dir())) return nullptr;
    static Library lib = Library::open("aes_ni_cipher", library_dir());
    const auto key = unhex(key_hex);
    BlockCipherObject *obj = nullptr;
    return FC_BIND(lib, AESNI_start_operation)(key.data(), key.size(), &obj) == STATUS_OK ? obj : nullptr;
}

const char *const kKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char *const kIv = "000102030405060708090a0b0c0d0e0f";

std::string check_cfb(const Library &lib) {
    // NIST SP 800-38A F.3.7 (CFB8-AES128, 18 bytes) and F.3.13 (CFB128-AES128, two blocks)
    static const struct { size_t segment; const char *pt, *ct; } cases[] = {
        {1, "6bc1bee22e409f96e93d7e117393172aae2d", "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
        {16, "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
    };
    const auto iv = unhex(kIv);
    for (const auto &c : cases) {
        BlockCipherObject *obj = aes128(kKey);
        if (obj == nullptr) return "AES object could not be made (aes_ni_cipher missing or not allowed on this CPU)";
        cfbState *cfb = nullptr;
        if (int rc = FC_BIND(lib, CFB_start_operation)(obj, iv.data(), 16, c.segment, &cfb); rc != STATUS_OK) {
            if (cfb != nullptr) FC_BIND(lib, CFB_stop_operation)(cfb);
            else obj->destructor(obj);
            return expect_status("start", 0, rc);
        }
        const auto pt = unhex(c.pt);
        std::vector<uint8_t> ct(pt.size());
        // Two calls that split a segment, so the carried state is part of the check.
        int rc = FC_BIND(lib, CFB_encrypt)(cfb, pt.data(), ct.data(), 5);
        if (rc == STATUS_OK) rc = FC_BIND(lib, CFB_encrypt)(cfb, pt.data() + 5, ct.data() + 5, pt.size() - 5);
        FC_BIND(lib, CFB_stop_operation)(cfb);
        if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
        if (auto why = expect_bytes("encrypt", c.ct, ct.data(), ct.size()); !why.empty()) return why;
    }
    return "";
}

std::string check_ofb(const Library &lib) {
    // NIST SP 800-38A F.4.1 (OFB-AES128), first two blocks
    BlockCipherObject *obj = aes128(kKey);
    if (obj == nullptr) return "AES object could not be made (aes_ni_cipher missing or not allowed on this CPU)";
    const auto iv = unhex(kIv);
    ofbState *ofb = nullptr;
    if (int rc = FC_BIND(lib, OFB_start_operation)(obj, iv.data(), 16, &ofb); rc != STATUS_OK) {
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    const auto pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    uint8_t ct[32];
    int rc = FC_BIND(lib, OFB_encrypt)(ofb, pt.data(), ct, 7);
    if (rc == STATUS_OK) rc = FC_BIND(lib, OFB_encrypt)(ofb, pt.data() + 7, ct + 7, 25);
    FC_BIND(lib, OFB_stop_operation)(ofb);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825", ct, 32);
}

std::string check_ocb(const Library &lib) {
    // RFC 7253 Appendix A, nonce BBAA99887766554433221104, A = P = 000102...0f.
    // Offset_0 for that nonce and a 128-bit tag, computed as RFC 7253 4.2 does.
    BlockCipherObject *obj = aes128("000102030405060708090a0b0c0d0e0f");
    if (obj == nullptr) return "AES object could not be made (aes_ni_cipher missing or not allowed on this CPU)";
    const auto offset = unhex("862b0fdee4e2dd56dba6433f0125aa2f");
    ocbState *ocb = nullptr;
    if (int rc = FC_BIND(lib, OCB_start_operation)(obj, offset.data(), 16, &ocb); rc != STATUS_OK) {
        if (ocb != nullptr) FC_BIND(lib, OCB_stop_operation)(ocb);
        else obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    const auto data = unhex("000102030405060708090a0b0c0d0e0f");
    uint8_t ct[16], tag[16];
    int rc = FC_BIND(lib, OCB_update)(ocb, data.data(), 16);
    if (rc == STATUS_OK) rc = FC_BIND(lib, OCB_encrypt)(ocb, data.data(), ct, 16);
    if (rc == STATUS_OK) rc = FC_BIND(lib, OCB_digest)(ocb, tag, 16);
    FC_BIND(lib, OCB_stop_operation)(ocb);
    if (rc != STATUS_OK) return expect_status("ocb", 0, rc);
    if (auto why = expect_bytes("ciphertext", "571d535b60b277188be5147170a9a22c", ct, 16); !why.empty()) return why;
    return expect_bytes("tag", "3ad7a4ff3835b8c5701c1ccec8fc3358", tag, 16);
}

}  // namespace

FC_SELFTEST("des_cipher", check_des);
FC_SELFTEST("tdes_cipher", check_tdes);
FC_SELFTEST("rc2_cipher", check_rc2);
FC_SELFTEST("cfb_mode", check_cfb);
FC_SELFTEST("ofb_mode", check_ofb);
FC_SELFTEST("ocb_mode", check_ocb);

}  // namespace flatcrypt::tool
