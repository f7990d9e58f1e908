// Known answers of the stream ciphers, Poly1305 and scrypt's ROMix.
#include <cstring>
#include <string>

#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Every check here sets up a cipher, MAC or mixing function from fixed inputs, runs it once and
// compares the bytes with a known answer; an empty string means success. States are destroyed
// before the output is compared, so a mismatch can return at once.
std::string check_rc4(LibrarySet &libs) {
    const auto &lib = libs.get<api::rc4_stream>();
    const auto key = unhex(kat::kRc4Key);
    arc4State *s = nullptr;
    if (int rc = lib.ARC4_stream_init(key.data(), uint32_t(key.size()), &s); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t ks[16] = {0};
    // Encrypting zeros in place leaves the bare keystream, as x XOR 0 = x; the buffer must
    // therefore start zeroed.
    lib.ARC4_stream_encrypt(s, ks, ks, sizeof ks);
    lib.ARC4_stream_destroy(s);
    return expect_bytes("keystream", kat::kRc4Keystream, ks, sizeof ks);
}

std::string check_salsa20(LibrarySet &libs) {
    const auto &lib = libs.get<api::salsa20_stream>();
    const auto in = unhex(kat::kSalsa20_8In);
    // With the second input block all zero, the expected output depends on the first alone.
    const uint8_t zero[64] = {0};
    uint8_t out[64];
    if (int rc = lib.Salsa20_8_core(in.data(), zero, out); rc != STATUS_OK) return expect_status("core", 0, rc);
    if (auto why = expect_bytes("Salsa20/8 core", kat::kSalsa20_8Out, out, 64); !why.empty()) return why;
    // eSTREAM Salsa20/20 256-bit key, set 1, vector 0: key 80 00 .. 00, IV 0
    uint8_t key[32] = {0x80}, iv[8] = {0}, ks[64] = {0};
    salsa20State *s = nullptr;
    if (int rc = lib.Salsa20_stream_init(key, 32, iv, 8, &s); rc != STATUS_OK) return expect_status("init", 0, rc);
    lib.Salsa20_stream_encrypt(s, ks, ks, sizeof ks);
    lib.Salsa20_stream_destroy(s);
    return expect_bytes("keystream",
                        "e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844"
                        "b22c97559e2723c7cbbd3fe4fc8d9a0744652a83e72a9c461876af4d7ef1a117",
                        ks, sizeof ks);
}

std::string check_chacha20(LibrarySet &libs) {
    const auto &lib = libs.get<api::chacha20_stream>();
    const auto key = unhex(kat::kChaChaKey);
    const auto nonce = unhex(kat::kChaChaNonce);
    chacha20State *s = nullptr;
    if (int rc = lib.chacha20_init(&s, key.data(), 32, nonce.data(), 12); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t ct[32];
    // The seek must come before encryption because it sets the keystream position, and the
    // expected ciphertext holds only for that position. A failure of either call is reported as
    // "encrypt".
    int rc = lib.chacha20_seek(s, 0, 1, 0);
    if (rc == STATUS_OK)
        rc = lib.chacha20_encrypt(s, reinterpret_cast<const uint8_t *>(kat::kChaChaPlaintext32), ct, 32);
    lib.chacha20_destroy(s);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    if (auto why = expect_bytes("encrypt", kat::kChaChaCiphertext32, ct, 32); !why.empty()) return why;
    // HChaCha20 derives a 32-byte subkey straight from key and nonce, so it needs no cipher state
    // and can run after destroy.
    const auto hnonce = unhex(kat::kHChaChaNonce);
    uint8_t sub[32];
    if (int hrc = lib.hchacha20(key.data(), hnonce.data(), sub); hrc != STATUS_OK)
        return expect_status("hchacha20", 0, hrc);
    return expect_bytes("hchacha20", kat::kHChaChaSubkey, sub, 32);
}

std::string check_poly1305(LibrarySet &libs) {
    const auto &lib = libs.get<api::poly1305_mac>();
    const auto key = unhex(kat::kPoly1305Key);
    poly1305State *s = nullptr;
    // The 32-byte one-time key is passed as two halves: bytes 0 to 15 are the multiplier r, bytes
    // 16 to 31 the value s added at the end.
    if (int rc = lib.poly1305_init(&s, key.data(), 16, key.data() + 16, 16); rc != STATUS_OK)
        return expect_status("init", 0, rc);
    uint8_t tag[16];
    // strlen leaves the terminating zero out of the MAC, and would cut short a message with an
    // embedded zero byte.
    int rc =
        lib.poly1305_update(s, reinterpret_cast<const uint8_t *>(kat::kPoly1305Message), strlen(kat::kPoly1305Message));
    if (rc == STATUS_OK) rc = lib.poly1305_digest(s, tag, 16);
    lib.poly1305_destroy(s);
    if (rc != STATUS_OK) return expect_status("tag", 0, rc);
    return expect_bytes("tag", kat::kPoly1305Tag, tag, 16);
}

std::string check_scrypt(LibrarySet &libs) {
    // ROMix over Salsa20_8_core, which salsa20_stream provides.
    const auto &kdf = libs.get<api::scrypt_kdf>();
    const auto &salsa = libs.get<api::salsa20_stream>();
    const auto in = unhex(kat::kRomixIn);
    // 128 bytes is the ROMix block for r = 1, that is two 64-byte Salsa20 blocks.
    uint8_t out[128];
    // The core is handed over as a function pointer, so a faulty Salsa20/8 would fail here too;
    // check_salsa20 tests it alone and helps tell the two apart.
    const int rc = kdf.scryptROMix(in.data(), out, 128, kat::kRomixN, salsa.Salsa20_8_core);
    if (rc != STATUS_OK) return expect_status("ROMix", 0, rc);
    return expect_bytes("ROMix", kat::kRomixOut, out, 128);
}

}  // namespace

FC_SELFTEST("rc4_stream", check_rc4);
FC_SELFTEST("salsa20_stream", check_salsa20);
FC_SELFTEST("chacha20_stream", check_chacha20);
FC_SELFTEST("poly1305_mac", check_poly1305);
FC_SELFTEST("scrypt_kdf", check_scrypt);

}  // namespace flatcrypt::tool
