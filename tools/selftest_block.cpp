// Known answers of the AES object, CBC, CTR and the CPU probe.
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// Each vector encrypts one 16-byte block and then decrypts the result, so both directions are
// compared with known bytes. The object is destroyed before the comparisons, which lets them
// return early without leaking it.
std::string check_aes(LibrarySet &libs) {
    const auto &aes = libs.get<api::aes_ni_cipher>();
    const auto pt = unhex(kat::kAesPlaintext);
    for (const auto &c : kat::kAes) {
        const auto key = unhex(c.key);
        BlockCipherObject *obj = nullptr;
        if (int rc = aes.AESNI_start_operation(key.data(), key.size(), &obj); rc != STATUS_OK)
            return expect_status("start", 0, rc);
        uint8_t ct[16], back[16];
        obj->encrypt(obj, pt.data(), ct, 16);
        obj->decrypt(obj, ct, back, 16);
        obj->destructor(obj);
        if (auto why = expect_bytes("encrypt", c.ct, ct, 16); !why.empty()) return why;
        if (auto why = expect_bytes("decrypt", kat::kAesPlaintext, back, 16); !why.empty()) return why;
    }
    return "";
}

std::string check_cbc(LibrarySet &libs) {
    const auto &cbc_lib = libs.get<api::cbc_mode>();
    BlockCipherObject *obj = make_aes(libs, kat::kModesKey);
    if (obj == nullptr) return "AES object could not be made";
    const auto iv = unhex(kat::kModesIv), pt = unhex(kat::kModesPlaintext);
    cbcState *cbc = nullptr;
    if (int rc = cbc_lib.CBC_start_operation(obj, iv.data(), iv.size(), &cbc); rc != STATUS_OK) {
        // After a failed start the AES object still belongs to this function. After a successful
        // one it goes with the CBC state, so it is not destroyed again below.
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    std::vector<uint8_t> ct(pt.size());
    // The status is kept and judged only after the stop call, so the state is released whether or
    // not encryption worked.
    const int rc = cbc_lib.CBC_encrypt(cbc, pt.data(), ct.data(), ct.size());
    cbc_lib.CBC_stop_operation(cbc);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", kat::kCbcAes128, ct.data(), ct.size());
}

// Follows the same steps and ownership as check_cbc, but starts from a counter block and not from
// an IV.
std::string check_ctr(LibrarySet &libs) {
    const auto &ctr_lib = libs.get<api::ctr_mode>();
    BlockCipherObject *obj = make_aes(libs, kat::kModesKey);
    if (obj == nullptr) return "AES object could not be made";
    const auto icb = unhex(kat::kCtrCounterBlock), pt = unhex(kat::kModesPlaintext);
    ctrState *ctr = nullptr;
    if (int rc = ctr_lib.CTR_start_operation(obj, icb.data(), icb.size(), 0, 16, 0, &ctr); rc != STATUS_OK) {
        obj->destructor(obj);
        return expect_status("start", 0, rc);
    }
    std::vector<uint8_t> ct(pt.size());
    const int rc = ctr_lib.CTR_encrypt(ctr, pt.data(), ct.data(), ct.size());
    ctr_lib.CTR_stop_operation(ctr);
    if (rc != STATUS_OK) return expect_status("encrypt", 0, rc);
    return expect_bytes("encrypt", kat::kCtrAes128, ct.data(), ct.size());
}

// The right answer depends on the machine, so there is no fixed value to compare with. What must
// hold on any CPU is that an answer is 0 or 1 and that asking again gives the same one.
std::string check_cpu(LibrarySet &libs) {
    const auto &probe = libs.get<api::cpu_features>();
    const int a = probe.have_aes_ni(), c = probe.have_clmul();
    if ((a != 0 && a != 1) || (c != 0 && c != 1)) return "answers must be 0 or 1";
    if (a != probe.have_aes_ni() || c != probe.have_clmul()) return "answers changed between calls";
    return "";
}

}  // namespace

// The string is the lookup key and must equal the deliverable's name exactly, or the selftest
// reports that it has no check. The macro names its variable after the line number, so two
// registrations cannot share a line.
FC_SELFTEST("aes_ni_cipher", check_aes);
FC_SELFTEST("cbc_mode", check_cbc);
FC_SELFTEST("ctr_mode", check_ctr);
FC_SELFTEST("cpu_features", check_cpu);

}  // namespace flatcrypt::tool
