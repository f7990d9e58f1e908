// Known answers of the two GHASH libraries, the XOR routines and the PKCS#1
// v1.5 decoder.
#include <cstring>

#include "flatcrypt/ghash_carryless.h"
#include "flatcrypt/ghash_tables.h"
#include "flatcrypt/pkcs1_unpad.h"
#include "flatcrypt/xor_bytes.h"
#include "selftest.hpp"

namespace flatcrypt::tool {
namespace {

// McGrew-Viega GCM test case 2: H = E(0^128, 0^128), the ciphertext block and
// the length block; then the same data from a nonzero start value in two calls.
const char kH[] = "66e94bd4ef8a2c3b884cfa59ca342b2e";
const char kData[] = "0388dace60b6a392f328c2b971b2fe7800000000000000000000000000000080";
const char kGhash[] = "f38cbb1ad69223dcc3457ae5b6b0f885";

template <class Key, class Expand, class Hash, class Destroy>
std::string check_ghash(Expand expand, Hash hash, Destroy destroy) {
    const auto h = unhex(kH), data = unhex(kData);
    Key *key = nullptr;
    if (int rc = expand(h.data(), &key); rc != STATUS_OK) return expect_status("expand", STATUS_OK, rc);
    uint8_t y[16] = {};
    int rc = hash(y, data.data(), data.size(), y, key);
    std::string why = expect_status("hash", STATUS_OK, rc);
    if (why.empty()) why = expect_bytes("GHASH", kGhash, y, 16);
    if (why.empty()) why = expect_status("partial block", STATUS_INCOMPLETE_DATA, hash(y, data.data(), 8, y, key));
    destroy(key);
    return why;
}

std::string check_tables(const Library &lib) {
    return check_ghash<ghashTable>(FC_BIND(lib, ghash_expand_portable), FC_BIND(lib, ghash_portable),
                                   FC_BIND(lib, ghash_destroy_portable));
}

std::string check_clmul(const Library &lib) {
    return check_ghash<ghashPowers>(FC_BIND(lib, ghash_expand_clmul), FC_BIND(lib, ghash_clmul),
                                    FC_BIND(lib, ghash_destroy_clmul));
}

std::string check_xor(const Library &lib) {
    // 37 bytes: the wide steps and the byte tail.
    const auto a = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324");
    const auto b = unhex("ffffffffffffffffffffffffffffffff00000000000000000000000000000000a5a5a5a5a5");
    uint8_t out[37];
    FC_BIND(lib, strxor)(a.data(), b.data(), out, sizeof out);
    if (auto why = expect_bytes("strxor",
                                "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0101112131415161718191a1b1c1d1e1f8584878681",
                                out, sizeof out);
        !why.empty())
        return why;
    FC_BIND(lib, strxor_c)(a.data(), 0x15A, out, sizeof out);  // only the low byte, 0x5a, counts
    return expect_bytes("strxor_c", "5a5b58595e5f5c5d52535051565754554a4b48494e4f4c4d42434041464744457a7b78797e",
                        out, sizeof out);
}

std::string check_pkcs1(const Library &lib) {
    auto decode = FC_BIND(lib, pkcs1_decode);
    const auto good = unhex("00020101010101010101006162636465");
    const auto bad = unhex("00010101010101010101006162636465");
    const auto sentinel = unhex("5e5e5e");
    uint8_t out[16];
    int r = decode(good.data(), good.size(), sentinel.data(), sentinel.size(), 0, out);
    if (r != 11 || memcmp(out, good.data(), 16) != 0) return "good block: result " + std::to_string(r);
    r = decode(bad.data(), bad.size(), sentinel.data(), sentinel.size(), 0, out);
    if (r != 13) return "bad block: result " + std::to_string(r) + ", expected 13";
    if (auto why = expect_bytes("bad block", "000000000000000000000000005e5e5e", out, 16); !why.empty()) return why;
    r = decode(good.data(), 11, sentinel.data(), sentinel.size(), 0, out);
    return r == -1 ? "" : "11-byte block: result " + std::to_string(r) + ", expected -1";
}

}  // namespace

FC_SELFTEST("ghash_tables", check_tables);
FC_SELFTEST("ghash_carryless", check_clmul);
FC_SELFTEST("xor_bytes", check_xor);
FC_SELFTEST("pkcs1_unpad", check_pkcs1);

}  // namespace flatcrypt::tool
