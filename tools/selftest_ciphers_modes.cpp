// Known answers of DES, triple DES, RC2, CFB, OFB and OCB.
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Encrypts `pt` with a fresh object and decrypts it back.
std::string cipher_roundtrip(BlockCipherObject *obj, const char *pt_hex, const char *ct_hex) {
    // Takes over obj: it is destroyed before any result is examined, so no return path leaves it
    // to the caller. Decryption is fed the ciphertext just made, not the expected one.
    const auto pt = unhex(pt_hex);
    std::vector<uint8_t> ct(pt.size()), back(pt.size());
    const int e = obj->encrypt(obj, pt.data(), ct.data(), pt.size());
    const int d = obj->decrypt(obj, ct.data(), back.data(), ct.size());
    obj->destructor(obj);
    // Statuses are judged before bytes, so a refused call is reported by its code and not as a
    // puzzling mismatch.
    if (auto why = expect_status("encrypt", 0, e); !why.empty()) return why;
    if (auto why = expect_status("decrypt", 0, d); !why.empty()) return why;
    if (auto why = expect_bytes("encrypt", ct_hex, ct.data(), ct.size()); !why.empty()) return why;
    return expect_bytes("decrypt", pt_hex, back.data(), back.size());
}

// Only makes the object; cipher_roundtrip does the rest, including its destruction.
std::string check_des(LibrarySet &libs) {
    const auto key = unhex(kat::kDesKey);
    BlockCipherObject *obj = nullptr;
    if (int rc = libs.get<api::des_cipher>().DES_start_operation(key.data(), key.size(), &obj); rc != STATUS_OK)
        return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, kat::kDesPlaintext, kat::kDesCiphertext);
}

std::string check_tdes(LibrarySet &libs) {
    // Three equal key parts are single DES (the FIPS 81 example again); then a
    // two-key known answer cross-checked with OpenSSL's DES-EDE.
    const auto start = libs.get<api::tdes_cipher>().DES3_start_operation;
    // Triple DES encrypts, decrypts and encrypts again. With equal parts the first two steps
    // cancel, which leaves one DES encryption and lets the DES answer serve here.
    const auto key = unhex("0123456789abcdef0123456789abcdef0123456789abcdef");
    BlockCipherObject *obj = nullptr;
    if (int rc = start(key.data(), 24, &obj); rc != STATUS_OK) return expect_status("start", 0, rc);
    if (auto why = cipher_roundtrip(obj, kat::kDesPlaintext, kat::kDesCiphertext); !why.empty()) return why;
    const auto key2 = unhex("0123456789abcdeffedcba9876543210");
    // obj can be reused because the round trip above has already destroyed the first object. The
    // length of 16 selects the two-key form, where the first part also serves as the third.
    if (int rc = start(key2.data(), 16, &obj); rc != STATUS_OK) return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, kat::kDesPlaintext, "d80a0d8b2bae5e4e");
}

std::string check_rc2(LibrarySet &libs) {
    const auto key = unhex(kat::kRc2Key);
    BlockCipherObject *obj = nullptr;
    // RC2 takes the effective key bits apart from the key length, and both shape the key schedule:
    // the same key bytes with another bit count would give another ciphertext.
    if (int rc = libs.get<api::rc2_cipher>().ARC2_start_operation(key.data(), key.size(), kat::kRc2EffectiveBits, &obj);
        rc != STATUS_OK)
        return expect_status("start", 0, rc);
    return cipher_roundtrip(obj, kat::kRc2Plaintext, kat::kRc2Ciphertext);
}

std::string check_cfb(LibrarySet &libs) {
    const auto &lib = libs.get<api::cfb_mode>();
    const auto pt = unhex(kat::kModesPlaintext);
    // The segment is in bytes, so 1 is CFB8 and 16 is CFB128. len is how much of the shared
    // plaintext a case encrypts, and its expected text must cover exactly that many bytes.
    static const struct {
        size_t segment, len;
        const char *ct;
    } cases[] = {
        {1, 18, kat::kCfb8Aes128},
        {16, 64, kat::kCfb128Aes128},
    };
    const auto iv = unhex(kat::kModesIv);
    for (const auto &c : cases) {
        // Each case needs its own AES object, since the one before went with the mode state that
        // was stopped.
        BlockCipherObject *obj = make_aes(libs, kat::kModesKey);
        if (obj == nullptr) return "AES object could not be made";
        cfbState *cfb = nullptr;
        if (int rc = lib.CFB_start_operation(obj, iv.data(), 16, c.segment, &cfb); rc != STATUS_OK) {
            // A failed start may still have produced a state. If so, stopping it releases the AES
            // object as well; if not, the object is still held here. Doing both would release it
            // twice.
            if (cfb != nullptr)
                lib.CFB_stop_operation(cfb);
            else
                obj->destructor(obj);
            return expect_status("start", 0, rc);
        }
        std::vector<uint8_t> ct(c.len);
        // Two calls that split a segment, so the carried state is part of the check.
        int rc = lib.CFB_encrypt(cfb, pt.data(), ct.data(), 5);
        // With 16-byte segments the first call stops 5 bytes into a block, so this one must use
        // the 11 keystream bytes left over before making more. It is skipped if the first call
        // failed, which keeps that status for the report.
        if (rc == STATUS_OK) rc = lib.CFB_encrypt(cfb, pt.data() + 5, ct.data() + 5, c.len - 5);
        lib.CFB_stop_operation(cfb);
        if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
        if (auto why = expect_bytes("encrypt", c.ct, ct.data(), ct.size()); !why.empty()) return why;
    }
    return "";
}

std::string check_ofb(LibrarySet &libs) {
    const auto &lib = libs.get<api::ofb_mode>();
    BlockCipherObject *obj = make_aes(libs, kat::kModesKey);
    if (obj == nullptr) return "AES object could not be made";
    const auto iv = unhex(kat::kModesIv);
    ofbState *ofb = nullptr;
    if (int rc = lib.OFB_start_operation(obj, iv.data(), 16, &ofb); rc != STATUS_OK) {
        // A failed start leaves the AES object with this function; after a successful one the stop
        // call below is the last step needed.
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    const auto pt = unhex(kat::kModesPlaintext);
    std::vector<uint8_t> ct(pt.size());
    // Stopping after 7 bytes leaves 9 bytes of the first keystream block for the next call. Code
    // that began a new block on every call would go wrong from the eighth byte on.
    int rc = lib.OFB_encrypt(ofb, pt.data(), ct.data(), 7);
    if (rc == STATUS_OK) rc = lib.OFB_encrypt(ofb, pt.data() + 7, ct.data() + 7, ct.size() - 7);
    lib.OFB_stop_operation(ofb);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", kat::kOfbAes128, ct.data(), ct.size());
}

// Feeds one 16-byte block to OCB_update, encrypts the same block and takes the tag last, because
// the tag depends on all that went before.
std::string check_ocb(LibrarySet &libs) {
    const auto &lib = libs.get<api::ocb_mode>();
    BlockCipherObject *obj = make_aes(libs, kat::kOcbKey);
    if (obj == nullptr) return "AES object could not be made";
    // The mode is started from a 16-byte offset and not from a nonce, so deriving the offset is no
    // part of this check.
    const auto offset = unhex(kat::kOcbOffset0);
    ocbState *ocb = nullptr;
    if (int rc = lib.OCB_start_operation(obj, offset.data(), 16, &ocb); rc != STATUS_OK) {
        if (ocb != nullptr)
            lib.OCB_stop_operation(ocb);
        else
            obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    const auto data = unhex(kat::kOcbData);
    uint8_t ct[16], tag[16];
    int rc = lib.OCB_update(ocb, data.data(), 16);
    // Each step runs only if the one before succeeded, so rc holds the first failure and the stop
    // call below is reached either way.
    if (rc == STATUS_OK) rc = lib.OCB_encrypt(ocb, data.data(), ct, 16);
    if (rc == STATUS_OK) rc = lib.OCB_digest(ocb, tag, 16);
    lib.OCB_stop_operation(ocb);
    if (rc != STATUS_OK) return expect_status("ocb", 0, rc);
    // A wrong ciphertext is reported under its own name before the tag is looked at.
    if (auto why = expect_bytes("ciphertext", kat::kOcbCiphertext, ct, 16); !why.empty()) return why;
    return expect_bytes("tag", kat::kOcbTag, tag, 16);
}

}  // namespace

FC_SELFTEST("des_cipher", check_des);
FC_SELFTEST("tdes_cipher", check_tdes);
FC_SELFTEST("rc2_cipher", check_rc2);
FC_SELFTEST("cfb_mode", check_cfb);
FC_SELFTEST("ofb_mode", check_ofb);
FC_SELFTEST("ocb_mode", check_ocb);

}  // namespace flatcrypt::tool
