// Known answers of the stream ciphers, Poly1305 and scrypt's ROMix.
#include <cstring>
#include <string>

#include "flatcrypt/chacha20_stream.h"
#include "flatcrypt/poly1305_mac.h"
#include "flatcrypt/rc4_stream.h"
#include "flatcrypt/salsa20_stream.h"
#include "flatcrypt/scrypt_kdf.h"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

std::string check_rc4(const Library &lib) {
    // RFC 6229, 40-bit key 0102030405, keystream bytes 0 to 15
    const auto key = unhex("0102030405");
    arc4State *s = nullptr;
    if (int rc = FC_BIND(lib, ARC4_stream_init)(key.data(), uint32_t(key.size()), &s); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t ks[16] = {0};
    FC_BIND(lib, ARC4_stream_encrypt)(s, ks, ks, sizeof ks);
    FC_BIND(lib, ARC4_stream_destroy)(s);
    return expect_bytes("keystream", "b2396305f03dc027ccc3524a0a1118a8", ks, sizeof ks);
}

std::string check_salsa20(const Library &lib) {
    // RFC 7914 section 8: the Salsa20/8 core
    const auto in = unhex(
        "7e879a214f3ec9867ca940e641718f26baee555b8c61c1b50df846116dcd3b1d"
        "ee24f319df9b3d8514121e4b5ac5aa3276021d2909c74829edebc68db8b8c25e");
    const uint8_t zero[64] = {0};
    uint8_t out[64];
    if (int rc = FC_BIND(lib, Salsa20_8_core)(in.data(), zero, out); rc != STATUS_OK)
        return expect_status("core", 0, rc);
    if (auto why = expect_bytes("Salsa20/8 core",
                                "a41f859c6608cc993b81cacb020cef05044b2181a2fd337dfd7b1c6396682f29"
                                "b4393168e3c9e6bcfe6bc5b7a06d96bae424cc102c91745c24ad673dc7618f81",
                                out, 64);
        !why.empty())
        return why;
    // eSTREAM Salsa20/20 256-bit key, set 1, vector 0: key 80 00 .. 00, IV 0
    uint8_t key[32] = {0x80}, iv[8] = {0}, ks[64] = {0};
    salsa20State *s = nullptr;
    if (int rc = FC_BIND(lib, Salsa20_stream_init)(key, 32, iv, 8, &s); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    FC_BIND(lib, Salsa20_stream_encrypt)(s, ks, ks, sizeof ks);
    FC_BIND(lib, Salsa20_stream_destroy)(s);
    return expect_bytes("keystream",
                        "e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844"
                        "b22c97559e2723c7cbbd3fe4fc8d9a0744652a83e72a9c461876af4d7ef1a117",
                        ks, sizeof ks);
}

std::string check_chacha20(const Library &lib) {
    // RFC 8439 section 2.4.2 (first 32 bytes), then draft-irtf-cfrg-xchacha 2.2.1
    const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto nonce = unhex("000000000000004a00000000");
    const char *pt = "Ladies and Gentlemen of the clas";
    chacha20State *s = nullptr;
    if (int rc = FC_BIND(lib, chacha20_init)(&s, key.data(), 32, nonce.data(), 12); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t ct[32];
    int rc = FC_BIND(lib, chacha20_seek)(s, 0, 1, 0);
    if (rc == STATUS_OK) rc = FC_BIND(lib, chacha20_encrypt)(s, reinterpret_cast<const uint8_t *>(pt), ct, 32);
    FC_BIND(lib, chacha20_destroy)(s);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    if (auto why = expect_bytes("encrypt", "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b", ct, 32);
        !why.empty())
        return why;
    const auto hnonce = unhex("000000090000004a0000000031415927");
    uint8_t sub[32];
    if (int hrc = FC_BIND(lib, hchacha20)(key.data(), hnonce.data(), sub); hrc != STATUS_OK)
        return expect_status("hchacha20", 0, hrc);
    return expect_bytes("hchacha20", "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc", sub, 32);
}

std::string check_poly1305(const Library &lib) {
    // RFC 8439 section 2.5.2
    const auto key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    const char *msg = "Cryptographic Forum Research Group";
    poly1305State *s = nullptr;
    if (int rc = FC_BIND(lib, poly1305_init)(&s, key.data(), 16, key.data() + 16, 16); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t tag[16];
    int rc = FC_BIND(lib, poly1305_update)(s, reinterpret_cast<const uint8_t *>(msg), strlen(msg));
    if (rc == STATUS_OK) rc = FC_BIND(lib, poly1305_digest)(s, tag, 16);
    FC_BIND(lib, poly1305_destroy)(s);
    if (rc != STATUS_OK) return expect_status("tag", 0, rc);
    return expect_bytes("tag", "a8061dc1305136c6c22b8baf0c0127a9", tag, 16);
}

std::string check_scrypt(const Library &lib) {
    // RFC 7914 section 10: ROMix with r = 1, N = 16, over Salsa20_8_core
    Library salsa;
    try {
        salsa = Library::open("salsa20_stream", library_dir());
    } catch (const LoadError &e) {
        return std::string("needs salsa20_stream for its core: ") + e.what();
    }
    const auto in = unhex(
        "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad89f68f4811d1e87bcc3bd7400a9ffd29"
        "094f0184639574f39ae5a1315217bcd7894991447213bb226c25b54da86370fbcd984380374666bb8ffcb5bf40c254b0"
        "67d27c51ce4ad5fed829c90b505a571b7f4d1cad6a523cda770e67bceaaf7e89");
    uint8_t out[128];
    const int rc = FC_BIND(lib, scryptROMix)(in.data(), out, 128, 16, FC_BIND(salsa, Salsa20_8_core));
    if (rc != STATUS_OK) return expect_status("ROMix", 0, rc);
    return expect_bytes("ROMix",
                        "79ccc193629debca047f0b70604bf6b62ce3dd4a9626e355fafc6198e6ea2b46d58413673b99b029d665c357601fb426"
                        "a0b2f4bba200ee9f0a43d19b571a9c71ef1142e65d5a266fddca832ce59faa7cac0b9cf1be2bffca300d01ee387619c4"
                        "ae12fd4438f203a0e4e1c47ec314861f4e9087cb33396a6873e8f9d2539a4b8e",
                        out, 128);
}

}  // namespace

FC_SELFTEST("rc4_stream", check_rc4);
FC_SELFTEST("salsa20_stream", check_salsa20);
FC_SELFTEST("chacha20_stream", check_chacha20);
FC_SELFTEST("poly1305_mac", check_poly1305);
FC_SELFTEST("scrypt_kdf", check_scrypt);

}  // namespace flatcrypt::tool
