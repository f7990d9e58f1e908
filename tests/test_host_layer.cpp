// The host layer's glue: status messages carry the header's names, owners apply
// the ownership rule between a mode and its cipher exactly once, whatever a create
// call stores is released, and the library set reports what it could not load.
#include <openssl/evp.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/cfb_mode.h"
#include "flatcrypt/keccak_sponge.h"
#include "flatcrypt/status.h"
#include "flatcrypt_host.hpp"

namespace {

TEST(HostStatus, NamesAndMessagesFollowTheHeader) {
// The # operator takes the argument before macro expansion, so each row holds the status number
// and its exact spelling even if the constant is itself a macro.
#define ROW(code) \
    { code, #code }
    const std::pair<int, const char *> rows[] = {
        ROW(STATUS_OK),
        ROW(STATUS_NULL_ARGUMENT),
        ROW(STATUS_OUT_OF_MEMORY),
        ROW(STATUS_INCOMPLETE_DATA),
        ROW(STATUS_BAD_KEY_LENGTH),
        ROW(STATUS_BAD_NONCE_LENGTH),
        ROW(STATUS_BAD_ROUNDS),
        ROW(STATUS_BAD_DIGEST_LENGTH),
        ROW(STATUS_DATA_LIMIT),
        ROW(STATUS_POSITION_LIMIT),
        ROW(STATUS_BAD_BLOCK_LENGTH),
        ROW(STATUS_BAD_TAG_LENGTH),
        ROW(STATUS_INVALID_CALL),
        ROW(STATUS_CBC_BAD_IV_LENGTH),
        ROW(STATUS_CFB_BAD_IV_LENGTH),
        ROW(STATUS_CFB_BAD_SEGMENT_LENGTH),
        ROW(STATUS_OFB_BAD_IV_LENGTH),
        ROW(STATUS_CTR_BAD_COUNTER),
        ROW(STATUS_CTR_COUNTER_WRAPPED),
    };
#undef ROW
    for (const auto &[code, name] : rows) {
        ASSERT_NE(flatcrypt::status_name(code), nullptr) << name;
        EXPECT_STREQ(flatcrypt::status_name(code), name);
        // rfind with position 0 can only match at the start, so this is a prefix test. For code 13
        // the message must begin "STATUS_BAD_TAG_LENGTH (13): ", and the wording after that is
        // left free.
        EXPECT_EQ(flatcrypt::status_message(code).rfind(std::string(name) + " (" + std::to_string(code) + "): ", 0),
                  0u);
    }
    // Numbers with no row above must give null, not the name of a nearby code.
    for (int unknown : {4, 5, 14, 31, 33, -1, 0x10002, 0x40001})
        EXPECT_EQ(flatcrypt::status_name(unknown), nullptr) << unknown;
    EXPECT_EQ(flatcrypt::status_message(4), "unknown status 4");
    try {
        flatcrypt::check_status(STATUS_BAD_TAG_LENGTH, "OCB_digest");
        ADD_FAILURE() << "no exception";
    } catch (const flatcrypt::StatusError &e) {
        EXPECT_EQ(e.code(), STATUS_BAD_TAG_LENGTH);
        EXPECT_STREQ(e.what(), "OCB_digest failed: STATUS_BAD_TAG_LENGTH (13): the tag length is not accepted");
    }
    EXPECT_NO_THROW(flatcrypt::check_status(STATUS_OK, "x"));
}

// A cipher object that counts its destruction; its block function is the identity.
struct CountingCipher {
    // This has to stay the first member: count_destroy casts the BlockCipherObject pointer back to
    // CountingCipher, which is valid only while both share one address.
    BlockCipherObject head;
    // Points at a counter in the test's own frame, because the count must still be readable after
    // the object is deleted.
    int *destroyed;
};
// Copies whole 16-byte blocks only and reports any remainder: a length of 20 copies 16 bytes and
// returns STATUS_INCOMPLETE_DATA. memmove lets in and out be the same buffer.
int identity(const BlockCipherObject *, const uint8_t *in, uint8_t *out, size_t len) {
    std::memmove(out, in, len - len % 16);
    return len % 16 == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
}
int count_destroy(BlockCipherObject *obj) {
    auto *c = reinterpret_cast<CountingCipher *>(obj);
    // The count goes up before the delete, since the pointer to it lives inside the object.
    ++*c->destroyed;
    delete c;
    return STATUS_OK;
}
int refuse(const BlockCipherObject *, const uint8_t *, uint8_t *, size_t) { return STATUS_BAD_ROUNDS; }
// With failing set, only the first function is replaced by refuse; the second stays the identity.
// The caller receives the object and must see that its destroy function runs exactly once.
BlockCipherObject *counting_cipher(int *destroyed, bool failing = false) {
    auto *c = new CountingCipher{{failing ? refuse : identity, identity, count_destroy, 16}, destroyed};
    return &c->head;
}

TEST(HostOwners, ModeStartFollowsTheOwnershipRule) {
    const auto &cbc = fctest::lib<api::cbc_mode>();
    const auto start = cbc.CBC_start_operation;
    const auto stop = cbc.CBC_stop_operation;
    // The IV is not all zero, so an encryption that ignored it would turn the zero block into
    // zeros and fail the comparison below.
    const uint8_t iv[16] = {1};

    // Refused: the cipher stays with the host, and is destroyed once, by its owner.
    int destroyed = 0;
    {
        flatcrypt::CipherOwner cipher(counting_cipher(&destroyed));
        try {
            flatcrypt::start_mode(cipher, start, stop, "CBC_start_operation", iv, size_t(15));
            ADD_FAILURE() << "a 15-byte IV was accepted";
        } catch (const flatcrypt::StatusError &e) {
            EXPECT_EQ(e.code(), STATUS_CBC_BAD_IV_LENGTH);
        }
        EXPECT_TRUE(cipher);
        // Checked inside the scope, so a start that destroyed the cipher while refusing it is told
        // apart from the owner's own release at the closing brace.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    // Accepted: the mode owns the cipher; stopping the mode destroys it, once.
    destroyed = 0;
    {
        flatcrypt::CipherOwner cipher(counting_cipher(&destroyed));
        auto mode = flatcrypt::start_mode(cipher, start, stop, "CBC_start_operation", iv, size_t(16));
        // The cipher's owner must be empty by now; if it still held the pointer, the mode and this
        // owner would both destroy the cipher at the end of the scope.
        EXPECT_FALSE(cipher);
        ASSERT_TRUE(mode);
        uint8_t block[16] = {}, out[16];
        ASSERT_EQ(cbc.CBC_encrypt(mode.get(), block, out, 16), STATUS_OK);
        EXPECT_EQ(fctest::hex(out, 16), fctest::hex(iv, 16));  // identity cipher: E(0 ^ iv) = iv
        flatcrypt::Owner<cbcState> moved = std::move(mode);
        // Moving must empty the source, or both owners would stop the same mode.
        EXPECT_FALSE(mode);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

// CFB reports its cipher's failure at start but has made its object, which now
// holds the cipher: the host stops that object, and the cipher goes with it, once.
TEST(HostOwners, ModeMadeDespiteAFailedStartIsStopped) {
    const auto &cfb = fctest::lib<api::cfb_mode>();
    const uint8_t iv[16] = {1};
    int destroyed = 0;
    {
        flatcrypt::CipherOwner cipher(counting_cipher(&destroyed, true));
        try {
            flatcrypt::start_mode(cipher, cfb.CFB_start_operation, cfb.CFB_stop_operation, "CFB_start_operation", iv,
                                  size_t(16), size_t(1));
            ADD_FAILURE() << "the cipher's failure was not reported";
        } catch (const flatcrypt::StatusError &e) {
            EXPECT_EQ(e.code(), STATUS_BAD_ROUNDS);
        }
        EXPECT_FALSE(cipher);
        // The count is already 1 when the exception is caught, so the clean-up happened inside
        // start_mode. The owner is empty and adds nothing at the end of the scope, hence the same
        // count below.
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(HostOwners, AesCbcThroughOwnersEqualsOpenssl) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    // Declared before the owners, so it is destroyed after them and the libraries' stop and
    // destroy functions are called while the set still exists.
    flatcrypt::LibrarySet libs;
    const auto &aes = libs.get<api::aes_ni_cipher>();
    const auto &cbc = libs.get<api::cbc_mode>();
    fctest::Rng rng(84);
    const auto key = rng.bytes(16), iv = rng.bytes(16), pt = rng.bytes(64);
    flatcrypt::CipherOwner cipher;
    flatcrypt::check_status(aes.AESNI_start_operation(key.data(), 16, cipher.out()), "AESNI_start_operation");
    auto mode = flatcrypt::start_mode(cipher, cbc.CBC_start_operation, cbc.CBC_stop_operation, "CBC_start_operation",
                                      iv.data(), size_t(16));
    fctest::Bytes ct(64);
    flatcrypt::check_status(cbc.CBC_encrypt(mode.get(), pt.data(), ct.data(), 64), "CBC_encrypt");

    // One spare block beyond the 64 bytes of plaintext, as room for what OpenSSL may write.
    fctest::Bytes want(64 + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    // Padding is on by default and would add a whole block to 64 bytes of input, giving 80 bytes
    // against the 64 in ct.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, want.data(), &n1, pt.data(), 64);
    EVP_EncryptFinal_ex(ctx, want.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    want.resize(size_t(n1 + n2));
    EXPECT_EQ(fctest::hex(ct), fctest::hex(want));
}

// keccak_init stores the object before refusing a capacity: the owner releases it
// (the sanitizer run reports a leak otherwise).
TEST(HostOwners, WhatAFailedCreateStoresIsReleased) {
    flatcrypt::LibrarySet libs;
    const auto &k = libs.get<api::keccak_sponge>();
    flatcrypt::Owner<keccakState> sponge(k.keccak_destroy);
    // A capacity of 200 bytes is the entire 1600-bit Keccak state and leaves no rate to absorb
    // into; 64 leaves 136.
    EXPECT_EQ(k.keccak_init(sponge.out(), 200, 24), STATUS_BAD_DIGEST_LENGTH);
    EXPECT_TRUE(sponge);
    EXPECT_EQ(k.keccak_init(sponge.out(), 64, 24), STATUS_OK);  // out() releases the first
    EXPECT_TRUE(sponge);
}

TEST(HostLibrarySet, OpensOnceAndNamesWhatIsMissing) {
    flatcrypt::LibrarySet libs;
    // Comparing addresses shows that the second lookup returns the entry already opened, not a
    // fresh one.
    EXPECT_EQ(&libs.get("sha256_hash"), &libs.get("sha256_hash"));
    EXPECT_EQ(&libs.get<api::sha256_hash>(), &libs.get<api::sha256_hash>());
    EXPECT_TRUE(libs.available("md5_hash"));
    EXPECT_FALSE(libs.available("no_such_library"));

    // Built outside the try block: a bad folder must surface at the first get, not in the
    // constructor.
    flatcrypt::LibrarySet elsewhere("/nonexistent-folder");
    try {
        elsewhere.get("sha256_hash");
        ADD_FAILURE() << "loaded from a folder that does not exist";
    } catch (const flatcrypt::LoadError &e) {
        EXPECT_NE(std::string(e.what()).find("'sha256_hash'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder"), std::string::npos) << e.what();
    }
}

// A single flipped bit anywhere is a mismatch; the bytes before it still compare equal.
TEST(HostSecret, EqualCtSeesEveryBit) {
    // 33 is one more than two 16-byte blocks, so a comparison working in wider words still has a
    // last odd byte to handle.
    uint8_t a[33], b[33];
    for (size_t i = 0; i < sizeof a; i++) a[i] = uint8_t(i * 29 + 7);
    std::memcpy(b, a, sizeof a);
    EXPECT_TRUE(flatcrypt::equal_ct(a, b, sizeof a));
    EXPECT_TRUE(flatcrypt::equal_ct(a, b, 0));
    for (size_t i = 0; i < sizeof a; i++)
        for (int bit = 0; bit < 8; bit++) {
            b[i] ^= uint8_t(1 << bit);
            EXPECT_FALSE(flatcrypt::equal_ct(a, b, sizeof a)) << i << "." << bit;
            // Only the first i bytes are compared, which stops just short of the changed one; at i
            // = 0 the range is empty and counts as equal.
            EXPECT_TRUE(flatcrypt::equal_ct(a, b, i)) << i << "." << bit;
            // The same XOR restores the byte, so each round differs from a in exactly one bit.
            b[i] ^= uint8_t(1 << bit);
        }
}

TEST(HostSecretBytes, KeepsContentsAcrossGrowthAndShrinks) {
    flatcrypt::SecretBytes s;
    std::string all;
    for (int i = 0; i < 100; i++) {
        const uint8_t b = uint8_t(i * 7);
        // Adding single bytes makes the buffer grow from empty while it already holds data, which
        // must survive each move to larger storage.
        s.append(&b, 1);
        all += char(b);
    }
    ASSERT_EQ(s.size(), 100u);
    EXPECT_EQ(std::memcmp(s.data(), all.data(), 100), 0);
    // The argument is the number of bytes to drop from the end, not the new size: 100 - 30 leaves
    // the first 70.
    s.shrink(30);
    EXPECT_EQ(s.size(), 70u);
    EXPECT_EQ(std::memcmp(s.data(), all.data(), 70), 0);
    flatcrypt::SecretBytes t = std::move(s);
    EXPECT_EQ(t.size(), 70u);
    t.clear();
    EXPECT_TRUE(t.empty());
}

}  // namespace
