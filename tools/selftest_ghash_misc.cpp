// Known answers of the two GHASH libraries, the XOR routines and the PKCS#1
// v1.5 decoder.
#include <cstring>

#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// GCM test case 2, then a partial block refused.
template <class Key, class Expand, class Hash, class Destroy>
std::string check_ghash(Expand expand, Hash hash, Destroy destroy) {
    // One body serves both GHASH libraries, whose functions have the same shape and differ in the
    // key type. Key has to be named by the caller, since it cannot be deduced from the function
    // arguments.
    const auto h = unhex(kat::kGhashH), data = unhex(kat::kGhashData);
    Key *key = nullptr;
    if (int rc = expand(h.data(), &key); rc != STATUS_OK) return expect_status("expand", STATUS_OK, rc);
    uint8_t y[16] = {};
    // y is passed both as the starting value, zero for a new hash, and as the output, so working
    // in place is covered too.
    int rc = hash(y, data.data(), data.size(), y, key);
    std::string why = expect_status("hash", STATUS_OK, rc);
    if (why.empty()) why = expect_bytes("GHASH", kat::kGhash, y, 16);
    // Half a block must be refused with this status. The call comes after the comparison, so it
    // cannot disturb the value being checked.
    if (why.empty()) why = expect_status("partial block", STATUS_INCOMPLETE_DATA, hash(y, data.data(), 8, y, key));
    destroy(key);
    return why;
}

std::string check_tables(LibrarySet &libs) {
    const auto &lib = libs.get<api::ghash_tables>();
    return check_ghash<ghashTable>(lib.ghash_expand_portable, lib.ghash_portable, lib.ghash_destroy_portable);
}

std::string check_clmul(LibrarySet &libs) {
    const auto &lib = libs.get<api::ghash_carryless>();
    return check_ghash<ghashPowers>(lib.ghash_expand_clmul, lib.ghash_clmul, lib.ghash_destroy_clmul);
}

std::string check_xor(LibrarySet &libs) {
    const auto &lib = libs.get<api::xor_bytes>();
    // 37 bytes: the wide steps and the byte tail.
    const auto a = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324");
    // The second operand tells the regions apart: ff inverts the first 16 bytes, 00 leaves the
    // next 16 as they are, and a5 marks the 5-byte tail, where 0x20 becomes 0x85.
    const auto b = unhex("ffffffffffffffffffffffffffffffff00000000000000000000000000000000a5a5a5a5a5");
    uint8_t out[37];
    lib.strxor(a.data(), b.data(), out, sizeof out);
    if (auto why = expect_bytes("strxor", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0101112131415161718191a1b1c1d1e1f8584878681",
                                out, sizeof out);
        !why.empty())
        return why;
    lib.strxor_c(a.data(), 0x15A, out, sizeof out);  // only the low byte, 0x5a, counts
    return expect_bytes("strxor_c", "5a5b58595e5f5c5d52535051565754554a4b48494e4f4c4d42434041464744457a7b78797e", out,
                        sizeof out);
}

std::string check_pkcs1(LibrarySet &libs) {
    const auto decode = libs.get<api::pkcs1_unpad>().pkcs1_decode;
    // A well-formed block: 00 02, eight nonzero padding bytes, a 00 at index 10 and the five
    // message bytes from index 11. The second block differs only in its type byte, 01.
    const auto good = unhex("00020101010101010101006162636465");
    const auto bad = unhex("00010101010101010101006162636465");
    const auto sentinel = unhex("5e5e5e");
    uint8_t out[16];
    int r = decode(good.data(), good.size(), sentinel.data(), sentinel.size(), 0, out);
    // The result is the index where the message starts, and out receives the whole block, not the
    // message alone.
    if (r != 11 || memcmp(out, good.data(), 16) != 0) return "good block: result " + std::to_string(r);
    r = decode(bad.data(), bad.size(), sentinel.data(), sentinel.size(), 0, out);
    // Bad padding gives no negative result: the 3-byte sentinel is placed at the end of the
    // 16-byte output and its index, 16 - 3 = 13, is returned as if it were a message.
    if (r != 13) return "bad block: result " + std::to_string(r) + ", expected 13";
    if (auto why = expect_bytes("bad block", "000000000000000000000000005e5e5e", out, 16); !why.empty()) return why;
    // Too short a block is refused outright with -1, unlike bad padding.
    r = decode(good.data(), 11, sentinel.data(), sentinel.size(), 0, out);
    return r == -1 ? "" : "11-byte block: result " + std::to_string(r) + ", expected -1";
}

}  // namespace

FC_SELFTEST("ghash_tables", check_tables);
FC_SELFTEST("ghash_carryless", check_clmul);
FC_SELFTEST("xor_bytes", check_xor);
FC_SELFTEST("pkcs1_unpad", check_pkcs1);

}  // namespace flatcrypt::tool
