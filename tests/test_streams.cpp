// RC4, Salsa20 (with the Salsa20/8 core) and ChaCha20 (with HChaCha20):
// published vectors, differential runs against Nettle and libsodium over
// random keys, lengths and splits, the counter limits and every refusal.
#include <nettle/arcfour.h>
#include <nettle/salsa20.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/chacha20_stream.h"
#include "flatcrypt/rc4_stream.h"
#include "flatcrypt/salsa20_stream.h"
#include "known_answers.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

// Tests that use random data each construct their own Rng from this constant, most with a small
// offset added, so what one test draws does not depend on which tests ran before it.
constexpr uint64_t kSeed = 0x5eed5'57ea;

// Runs `enc(in, out, n)` over the pieces of a random split of msg.
template <class Enc>
Bytes encrypt_split(Enc enc, const Bytes &msg, const std::vector<size_t> &pieces) {
    // The results of enc are not looked at here, so a refused piece surfaces as a mismatch when
    // the caller compares the returned bytes. The output starts zeroed, and nothing checks that
    // the pieces add up to msg.size(); callers get them from a split of that same size.
    Bytes out(msg.size());
    size_t at = 0;
    // One cipher object serves the pieces in turn, so position must carry over from call to call.
    // Pieces {3, 5} of an 8-byte message are encrypted at offsets 0 and 3.
    for (size_t n : pieces) {
        enc(msg.data() + at, out.data() + at, n);
        at += n;
    }
    return out;
}

// ---------------------------------------------------------------- RC4

struct Rc4 : ::testing::Test, api::rc4_stream {
    // The fixture inherits the table of entry points, which lets test bodies call the ARC4_stream
    // functions as plain members.
    Rc4() : api::rc4_stream(fctest::lib<api::rc4_stream>()) {}

    // The caller owns the result and must destroy it. The check is EXPECT because gtest's fatal
    // assertions can't be used in a function that returns a value; s starts null, so a refused
    // init that stores nothing hands back null.
    arc4State *make(const Bytes &key) {
        arc4State *s = nullptr;
        EXPECT_EQ(ARC4_stream_init(key.data(), uint32_t(key.size()), &s), STATUS_OK);
        return s;
    }
    // Encrypting a zero-filled buffer in place leaves the bare keystream, since XOR with zero
    // changes nothing. A new object is made for each call, so the result starts at position 0.
    Bytes keystream(const Bytes &key, size_t n) {
        arc4State *s = make(key);
        Bytes out(n);
        ARC4_stream_encrypt(s, out.data(), out.data(), n);
        ARC4_stream_destroy(s);
        return out;
    }
};

TEST_F(Rc4, Rfc6229Keystreams) {
    // RFC 6229 section 2: keystream bytes at the given offsets.
    static const struct {
        const char *key;
        // Number of keystream bytes that precede the 16 compared ones.
        size_t offset;
        const char *ks;
    } cases[] = {
        {flatcrypt::kat::kRc4Key, 0, flatcrypt::kat::kRc4Keystream},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " @" + std::to_string(c.offset));
        const Bytes key = unhex(c.key);
        // RC4 has no seek, so everything up to the offset is generated and the last 16 bytes are
        // compared: offset 240 means 256 bytes made and bytes 240 to 255 checked.
        const Bytes ks = keystream(key, c.offset + 16);
        EXPECT_EQ(hex(ks.data() + c.offset, 16), c.ks);
        // The same bytes from the peer, and byte by byte from a fresh object.
        arcfour_ctx ref;
        arcfour_set_key(&ref, key.size(), key.data());
        Bytes ref_ks(c.offset + 16, 0);
        arcfour_crypt(&ref, ref_ks.size(), ref_ks.data(), ref_ks.data());
        EXPECT_EQ(ks, ref_ks);
        arc4State *s = make(key);
        Bytes bytewise(ks.size(), 0);
        // Each call advances the object by one byte, so this fails if the cipher's indices or
        // permutation are not carried from one call to the next.
        for (size_t i = 0; i < bytewise.size(); i++) ARC4_stream_encrypt(s, &bytewise[i], &bytewise[i], 1);
        ARC4_stream_destroy(s);
        EXPECT_EQ(bytewise, ks);
    }
}

TEST_F(Rc4, MatchesNettleOverRandomKeysAndSplits) {
    fctest::Rng rng(kSeed);
    for (int iter = 0; iter < 200; iter++) {
        SCOPED_TRACE(iter);
        // Nettle takes keys of 1 to 256 bytes; ours also longer (see below).
        const Bytes key = rng.bytes(rng.range(1, 256));
        // The lower bound of 0 lets the empty message take part as well.
        const Bytes msg = rng.bytes(rng.range(0, 3000));
        arcfour_ctx ref;
        arcfour_set_key(&ref, key.size(), key.data());
        Bytes expected(msg.size());
        arcfour_crypt(&ref, msg.size(), expected.data(), msg.data());

        arc4State *s = make(key);
        const Bytes got =
            encrypt_split([&](const uint8_t *in, uint8_t *out, size_t n) { ARC4_stream_encrypt(s, in, out, n); }, msg,
                          rng.split(msg.size(), 300));
        // The object is released before the fatal assertion, which returns from the test on a
        // mismatch and would otherwise leak it.
        ARC4_stream_destroy(s);
        ASSERT_EQ(got, expected);
    }
}

TEST_F(Rc4, MatchesOpenSsl) {
    // OpenSSL 3 keeps RC4 in its legacy provider, loaded here into a library
    // context of its own so that the process-wide default stays as it was.
    OSSL_LIB_CTX *libctx = OSSL_LIB_CTX_new();
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one in
    // that context, so it is loaded by name next to the legacy one.
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(libctx, "default");
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(libctx, "legacy");
    // A missing legacy provider and a failed fetch both end as a null rc4, which is the one
    // condition tested for the skip.
    EVP_CIPHER *rc4 = legacy != nullptr ? EVP_CIPHER_fetch(libctx, "RC4", nullptr) : nullptr;
    // Captures by reference and frees in dependency order: the cipher before the providers, the
    // providers before the context they live in. EVP_CIPHER_free accepts null, so the skip path
    // can use it too.
    auto release = [&] {
        EVP_CIPHER_free(rc4);
        if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
        OSSL_LIB_CTX_free(libctx);
    };
    if (rc4 == nullptr) {
        // GTEST_SKIP returns from the test body, so the cleanup has to come first.
        release();
        GTEST_SKIP() << "OpenSSL's legacy provider (RC4) is not available";
    }
    fctest::Rng rng(kSeed + 7);
    for (int iter = 0; iter < 50; iter++) {
        const Bytes key = rng.bytes(rng.range(1, 64)), msg = rng.bytes(rng.range(0, 2000));
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        size_t keylen = key.size();
        // The parameter array holds a pointer to keylen, not a copy, so keylen must stay alive
        // until the init call below has read it.
        OSSL_PARAM p[] = {OSSL_PARAM_construct_size_t("keylen", &keylen), OSSL_PARAM_construct_end()};
        // The first call sets the cipher and the key length without a key; the second passes a
        // null cipher to keep that setup and supplies the key. Without the length in place OpenSSL
        // would read RC4's default of 16 key bytes, whatever size key has. The checks are EXPECT
        // so that the test still reaches release() at the end.
        EXPECT_EQ(EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, p), 1);
        EXPECT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr), 1);
        // The spare byte gives OpenSSL an allocated buffer even for an empty message; the resize
        // below drops it before the comparison.
        Bytes expected(msg.size() + 1);
        int outl = 0;
        // No final call is needed: a stream cipher has no padding and puts out as many bytes as it
        // takes in.
        EXPECT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &outl, msg.data(), int(msg.size())), 1);
        expected.resize(msg.size());
        EVP_CIPHER_CTX_free(ctx);
        arc4State *s = make(key);
        const Bytes got =
            encrypt_split([&](const uint8_t *in, uint8_t *out, size_t n) { ARC4_stream_encrypt(s, in, out, n); }, msg,
                          rng.split(msg.size(), 100));
        ARC4_stream_destroy(s);
        EXPECT_EQ(got, expected) << iter;
    }
    release();
}

TEST_F(Rc4, InPlaceAndLongKeys) {
    fctest::Rng rng(kSeed + 1);
    // RC4's key schedule takes 256 steps and picks the key byte by step number modulo the key
    // length. With 300 bytes the index never wraps, and bytes 256 to 299 go unread.
    const Bytes key = rng.bytes(300);
    // Only the first 256 key bytes reach the schedule.
    EXPECT_EQ(keystream(key, 1000), keystream(Bytes(key.begin(), key.begin() + 256), 1000));
    Bytes buf = rng.bytes(777);
    // The plaintext is copied before the in-place call overwrites buf, because the expected
    // ciphertext is rebuilt from it below.
    const Bytes msg = buf;
    arc4State *s = make(key);
    ARC4_stream_encrypt(s, buf.data(), buf.data(), buf.size());
    ARC4_stream_destroy(s);
    Bytes ks = keystream(key, 777);
    // Turns the separately generated keystream into the expected ciphertext, which ties the
    // in-place result to keystream XOR message.
    for (size_t i = 0; i < ks.size(); i++) ks[i] ^= msg[i];
    EXPECT_EQ(buf, ks);
}

TEST_F(Rc4, Refusals) {
    const Bytes key(16, 1);
    // A recognisable non-null value that is compared but not dereferenced. Starting from null
    // could not tell an untouched pointer from one that a refused init had cleared.
    arc4State *const sentinel = reinterpret_cast<arc4State *>(uintptr_t(0x1234));
    arc4State *s = sentinel;
    EXPECT_EQ(ARC4_stream_init(key.data(), 16, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ARC4_stream_init(nullptr, 16, &s), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ARC4_stream_init(key.data(), 0, &s), STATUS_BAD_KEY_LENGTH);
    EXPECT_EQ(s, sentinel) << "a refused init stored through pstate";

    s = make(key);
    uint8_t buf[8] = {0};
    // len 0 is a no-op whatever the pointers; otherwise nulls are refused, not dereferenced.
    EXPECT_EQ(ARC4_stream_encrypt(nullptr, nullptr, nullptr, 0), STATUS_OK);
    EXPECT_EQ(ARC4_stream_encrypt(nullptr, buf, buf, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ARC4_stream_encrypt(s, nullptr, buf, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ARC4_stream_encrypt(s, buf, nullptr, 8), STATUS_NULL_ARGUMENT);
    // None of those consumed keystream.
    ARC4_stream_encrypt(s, buf, buf, 8);
    // buf was all zeros, so it now holds raw keystream. It equals the first 8 bytes of a fresh
    // object only if the refused calls left the position at 0.
    EXPECT_EQ(Bytes(buf, buf + 8), keystream(key, 8));
    EXPECT_EQ(ARC4_stream_destroy(s), STATUS_OK);
    // Destroying null succeeds here and for Salsa20, whereas chacha20_destroy reports
    // STATUS_NULL_ARGUMENT.
    EXPECT_EQ(ARC4_stream_destroy(nullptr), STATUS_OK);
}

// ---------------------------------------------------------------- Salsa20

struct Salsa : ::testing::Test, api::salsa20_stream {
    // As with the RC4 fixture, the inherited table makes the entry points callable by bare name.
    Salsa() : api::salsa20_stream(fctest::lib<api::salsa20_stream>()) {}
};

// libsodium's Salsa20/8 core over an arbitrary 64-byte input: its (in, k, c)
// arguments are the words of the input block in Salsa20's layout.
Bytes sodium_salsa208(const Bytes &block) {
    uint8_t c[16], k[32], in[16], out[64];
    // Takes the 16-word block apart: constants from the diagonal words 0, 5, 10 and 15, key from
    // words 1 to 4 and 11 to 14, input from words 6 to 9. For i = 2 the copies start at block
    // bytes 40, 12, 52 and 32. Each block word is used once, so any 64-byte input can be
    // expressed.
    for (int i = 0; i < 4; i++) {
        memcpy(c + 4 * i, &block[4 * (5 * i)], 4);
        memcpy(k + 4 * i, &block[4 * (1 + i)], 4);
        memcpy(k + 16 + 4 * i, &block[4 * (11 + i)], 4);
        memcpy(in + 4 * i, &block[4 * (6 + i)], 4);
    }
    crypto_core_salsa208(out, in, k, c);
    return Bytes(out, out + 64);
}

TEST_F(Salsa, CoreRfc7914Section8) {
    const Bytes in = unhex(flatcrypt::kat::kSalsa20_8In);
    const std::string expected = flatcrypt::kat::kSalsa20_8Out;
    // Checks the libsodium adapter against the known answer first, since the random test below
    // takes its expected values from it.
    EXPECT_EQ(hex(sodium_salsa208(in)), expected);
    // The core works on x XOR y, so a zero block lets the other argument through unchanged. The
    // vector is tried in both positions to show that the arguments are interchangeable.
    const Bytes zero(64, 0);
    uint8_t out[64];
    ASSERT_EQ(Salsa20_8_core(in.data(), zero.data(), out), STATUS_OK);
    EXPECT_EQ(hex(out, 64), expected);
    ASSERT_EQ(Salsa20_8_core(zero.data(), in.data(), out), STATUS_OK);
    EXPECT_EQ(hex(out, 64), expected);
    // out may be x or y: both are read in full first.
    Bytes x = in;
    ASSERT_EQ(Salsa20_8_core(x.data(), zero.data(), x.data()), STATUS_OK);
    EXPECT_EQ(hex(x), expected);
    Bytes y = in;
    ASSERT_EQ(Salsa20_8_core(zero.data(), y.data(), y.data()), STATUS_OK);
    EXPECT_EQ(hex(y), expected);
}

TEST_F(Salsa, CoreMatchesLibsodiumOnXorOfInputs) {
    fctest::Rng rng(kSeed + 2);
    for (int iter = 0; iter < 500; iter++) {
        // Unaligned blocks inside larger buffers.
        Bytes x = rng.bytes(65), y = rng.bytes(67), out(66);
        // libsodium's core takes a single block, so the XOR is done here and the result must match
        // what our core computes from the two separate inputs.
        Bytes mixed(64);
        for (int i = 0; i < 64; i++) mixed[i] = uint8_t(x[1 + i] ^ y[3 + i]);
        // The buffers have 65, 67 and 66 bytes, exactly the offset plus 64, so each block ends at
        // the end of its allocation and an overrun leaves the buffer. The differing offsets 1, 3
        // and 2 keep the three pointers from sharing an alignment.
        ASSERT_EQ(Salsa20_8_core(x.data() + 1, y.data() + 3, out.data() + 2), STATUS_OK);
        ASSERT_EQ(Bytes(out.begin() + 2, out.end()), sodium_salsa208(mixed)) << iter;
    }
}

TEST_F(Salsa, StreamMatchesPeersOverRandomKeysAndSplits) {
    fctest::Rng rng(kSeed + 3);
    for (int iter = 0; iter < 200; iter++) {
        SCOPED_TRACE(iter);
        const size_t key_len = rng.below(2) ? 32 : 16;
        const Bytes key = rng.bytes(key_len), nonce = rng.bytes(8);
        const Bytes msg = rng.bytes(rng.range(0, 2500));
        Bytes expected(msg.size());
        // libsodium's Salsa20 takes 32-byte keys and nothing shorter, so the 16-byte case is
        // compared with Nettle instead.
        if (key_len == 32) {
            crypto_stream_salsa20_xor(expected.data(), msg.data(), msg.size(), nonce.data(), key.data());
        } else {
            salsa20_ctx ref;
            salsa20_128_set_key(&ref, key.data());
            // In Nettle setting the nonce also resets the block counter to 0, which is where a
            // freshly initialised object of ours starts.
            salsa20_set_nonce(&ref, nonce.data());
            salsa20_crypt(&ref, msg.size(), expected.data(), msg.data());
        }
        salsa20State *s = nullptr;
        ASSERT_EQ(Salsa20_stream_init(key.data(), key_len, nonce.data(), 8, &s), STATUS_OK);
        const bool in_place = rng.below(2);
        // Drawn before the branch so that in-place and separate-buffer runs use the same kinds of
        // split, some with a small piece bound of 80 and some with 700, which leaves room for runs
        // of several blocks.
        const auto pieces = rng.split(msg.size(), rng.below(2) ? 80 : 700);
        Bytes got;
        // Input and output are the same pointer here, so each input byte must be read before its
        // place is overwritten; the other branch uses two distinct buffers.
        if (in_place) {
            got = msg;
            size_t at = 0;
            for (size_t n : pieces) {
                ASSERT_EQ(Salsa20_stream_encrypt(s, got.data() + at, got.data() + at, n), STATUS_OK);
                at += n;
            }
        } else {
            got = encrypt_split(
                [&](const uint8_t *in, uint8_t *out, size_t n) { Salsa20_stream_encrypt(s, in, out, n); }, msg, pieces);
        }
        Salsa20_stream_destroy(s);
        ASSERT_EQ(got, expected);
    }
}

// Salsa20 places a 16-byte key in both key halves, just as the doubled 32-byte key does, so the
// two states differ in nothing but the constants. Equal output would mean the key length did not
// select the constants.
TEST_F(Salsa, ShortKeyUsesTauNotTheDoubledKey) {
    const Bytes k16 = unhex("000102030405060708090a0b0c0d0e0f");
    Bytes k32 = k16;
    k32.insert(k32.end(), k16.begin(), k16.end());
    const Bytes nonce(8, 0);
    Bytes a(64, 0), b(64, 0);
    salsa20State *s = nullptr;
    ASSERT_EQ(Salsa20_stream_init(k16.data(), 16, nonce.data(), 8, &s), STATUS_OK);
    Salsa20_stream_encrypt(s, a.data(), a.data(), 64);
    Salsa20_stream_destroy(s);
    ASSERT_EQ(Salsa20_stream_init(k32.data(), 32, nonce.data(), 8, &s), STATUS_OK);
    Salsa20_stream_encrypt(s, b.data(), b.data(), 64);
    Salsa20_stream_destroy(s);
    EXPECT_NE(a, b);
}

// The object's layout puts the 64-bit block counter in words 8 and 9; Salsa20
// has no seek, so the test places the counter there to reach the carry into
// word 9 and the wrap past 2^64 - 1, which runs of blocks in vector lanes must
// handle per lane, in one call and in several.
struct SalsaObject {
    // Must stay at offset 0 and in step with the library's own state, because the test below
    // writes words 8 and 9 through a cast pointer.
    uint32_t words[16];
    // The test leaves this and usedKeyStream as init set them; they are declared to mirror the
    // rest of the layout.
    uint8_t keyStream[64];
    uint8_t usedKeyStream;
};

TEST_F(Salsa, WideRunsCarryAndWrapTheCounter) {
    fctest::Rng rng(kSeed + 8);
    // The starts put the edge at different places in a run. From 2^32 - 1 the second block already
    // carries, from 2^32 - 9 the tenth and from 2^32 - 17 the eighteenth. From UINT64_MAX - 2 the
    // fourth block is number 0 again, and from UINT64_MAX - 15 the seventeenth.
    for (uint64_t start : {(uint64_t(1) << 32) - 1, (uint64_t(1) << 32) - 9, (uint64_t(1) << 32) - 17, UINT64_MAX - 2,
                           UINT64_MAX - 15}) {
        for (int trial = 0; trial < 4; trial++) {
            SCOPED_TRACE(std::to_string(start) + " trial " + std::to_string(trial));
            // At least 65 bytes means at least two blocks, enough to cross the edge from the first
            // start. The upper bound is 40 blocks, beyond the furthest edge in the list.
            const Bytes key = rng.bytes(32), nonce = rng.bytes(8), msg = rng.bytes(rng.range(65, 64 * 40));
            Bytes expected(msg.size());
            crypto_stream_salsa20_xor_ic(expected.data(), msg.data(), msg.size(), nonce.data(), start, key.data());
            salsa20State *s = nullptr;
            ASSERT_EQ(Salsa20_stream_init(key.data(), 32, nonce.data(), 8, &s), STATUS_OK);
            // The counter is placed between init and the first encrypt call. This relies on no
            // keystream being buffered yet, as a buffered block would still belong to counter 0.
            auto *obj = reinterpret_cast<SalsaObject *>(s);
            // Low half in word 8, high half in word 9: 2^32 - 9 becomes 0xfffffff7 and 0,
            // UINT64_MAX - 2 becomes 0xfffffffd and 0xffffffff.
            obj->words[8] = uint32_t(start);
            obj->words[9] = uint32_t(start >> 32);
            // Trials 0 and 1 pass the message in one call; trials 2 and 3 split it, so the edge
            // can also be met with partly used blocks.
            const auto pieces = trial < 2 ? std::vector<size_t>{msg.size()} : rng.split(msg.size(), 700);
            const Bytes got = encrypt_split(
                [&](const uint8_t *in, uint8_t *out, size_t n) { Salsa20_stream_encrypt(s, in, out, n); }, msg, pieces);
            Salsa20_stream_destroy(s);
            ASSERT_EQ(got, expected);
        }
    }
}

TEST_F(Salsa, Refusals) {
    // The nonce buffer is 24 bytes long so that the nonce lengths 8, 12 and 24 in the table are
    // all backed by real memory.
    const Bytes key(32, 1), nonce(24, 2);
    salsa20State *const sentinel = reinterpret_cast<salsa20State *>(uintptr_t(0x1234));
    salsa20State *s = sentinel;
    const struct {
        const uint8_t *key;
        size_t key_len;
        const uint8_t *nonce;
        size_t nonce_len;
        // Stands in for the output argument, which is &s in the other rows.
        bool null_pstate;
        int rc;
    } cases[] = {
        {nullptr, 32, nonce.data(), 8, false, STATUS_NULL_ARGUMENT},
        {key.data(), 32, nullptr, 8, false, STATUS_NULL_ARGUMENT},
        {key.data(), 32, nonce.data(), 8, true, STATUS_NULL_ARGUMENT},
        {nullptr, 24, nonce.data(), 8, true, STATUS_NULL_ARGUMENT},  // null before length
        {key.data(), 24, nonce.data(), 8, false, STATUS_BAD_KEY_LENGTH},
        {key.data(), 0, nonce.data(), 8, false, STATUS_BAD_KEY_LENGTH},
        {key.data(), 24, nonce.data(), 12, false, STATUS_BAD_KEY_LENGTH},  // key before nonce
        {key.data(), 32, nonce.data(), 12, false, STATUS_BAD_NONCE_LENGTH},
        {key.data(), 16, nonce.data(), 24, false, STATUS_BAD_NONCE_LENGTH},
    };
    // Rows with two faults fix the order of the checks: null pointers, then key length, then nonce
    // length. Callers see the code of the first one that applies, and in every row s must keep its
    // sentinel.
    for (const auto &c : cases) {
        EXPECT_EQ(Salsa20_stream_init(c.key, c.key_len, c.nonce, c.nonce_len, c.null_pstate ? nullptr : &s), c.rc);
        EXPECT_EQ(s, sentinel);
    }
    ASSERT_EQ(Salsa20_stream_init(key.data(), 32, nonce.data(), 8, &s), STATUS_OK);
    uint8_t buf[8] = {0};
    // With length 0 even a null state is accepted, as in RC4 and unlike chacha20_encrypt, which
    // checks pointers first.
    EXPECT_EQ(Salsa20_stream_encrypt(nullptr, nullptr, nullptr, 0), STATUS_OK);
    EXPECT_EQ(Salsa20_stream_encrypt(nullptr, buf, buf, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(Salsa20_stream_encrypt(s, nullptr, buf, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(Salsa20_stream_encrypt(s, buf, nullptr, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(Salsa20_stream_destroy(s), STATUS_OK);
    EXPECT_EQ(Salsa20_stream_destroy(nullptr), STATUS_OK);

    uint8_t block[64] = {0}, out[64];
    EXPECT_EQ(Salsa20_8_core(block, nullptr, out), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(Salsa20_8_core(block, block, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(Salsa20_8_core(nullptr, block, out), STATUS_NULL_ARGUMENT);
}

// ---------------------------------------------------------------- ChaCha20

struct ChaCha : ::testing::Test, api::chacha20_stream {
    ChaCha() : api::chacha20_stream(fctest::lib<api::chacha20_stream>()) {}

    chacha20State *make(const Bytes &key, const Bytes &nonce) {
        chacha20State *s = nullptr;
        // The state pointer comes first here, while the RC4 and Salsa20 inits take it last.
        EXPECT_EQ(chacha20_init(&s, key.data(), key.size(), nonce.data(), nonce.size()), STATUS_OK);
        return s;
    }
};

// libsodium's keystream XOR from block ic: 8-byte nonce with a 64-bit counter,
// or the RFC 8439 layout with a 32-bit counter.
Bytes sodium_chacha(const Bytes &key, const Bytes &nonce, uint64_t ic, const Bytes &msg) {
    Bytes out(msg.size());
    // The nonce size picks the layout, and anything other than 8 goes to the function that reads
    // 12 nonce bytes, so callers must pass 8 or 12. In the 12-byte layout ic is cut to 32 bits and
    // has to fit already.
    if (nonce.size() == 8)
        crypto_stream_chacha20_xor_ic(out.data(), msg.data(), msg.size(), nonce.data(), ic, key.data());
    else
        crypto_stream_chacha20_ietf_xor_ic(out.data(), msg.data(), msg.size(), nonce.data(), uint32_t(ic), key.data());
    return out;
}

TEST_F(ChaCha, Rfc8439Section242) {
    const Bytes key = unhex(flatcrypt::kat::kChaChaKey);
    const Bytes nonce = unhex(flatcrypt::kat::kChaChaNonce);
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    const Bytes pt(text.begin(), text.end());
    const std::string expected =
        "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
        "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
        "5af90bbf74a35be6b40b8eedf2785e42874d";
    chacha20State *s = make(key, nonce);
    // The arguments are the high and low halves of the block number and a byte offset within that
    // block. The published vector starts its counter at 1, hence the seek to block 1.
    ASSERT_EQ(chacha20_seek(s, 0, 1, 0), STATUS_OK);
    Bytes ct(pt.size());
    ASSERT_EQ(chacha20_encrypt(s, pt.data(), ct.data(), pt.size()), STATUS_OK);
    chacha20_destroy(s);
    EXPECT_EQ(hex(ct), expected);
    // Checking libsodium's wrapper against the same vector matters because the later tests use it
    // as their reference.
    EXPECT_EQ(hex(sodium_chacha(key, nonce, 1, pt)), expected);
    // Without the seek the stream starts at block 0.
    s = make(key, nonce);
    ASSERT_EQ(chacha20_encrypt(s, pt.data(), ct.data(), pt.size()), STATUS_OK);
    chacha20_destroy(s);
    EXPECT_EQ(ct, sodium_chacha(key, nonce, 0, pt));
}

TEST_F(ChaCha, MatchesLibsodiumFromRandomPositionsAndSplits) {
    fctest::Rng rng(kSeed + 4);
    for (int iter = 0; iter < 300; iter++) {
        SCOPED_TRACE(iter);
        const size_t nonce_len = rng.below(2) ? 8 : 12;
        const Bytes key = rng.bytes(32), nonce = rng.bytes(nonce_len);
        // Start blocks near the counter-word boundaries as well as anywhere.
        uint64_t block;
        // Case 1 puts the low counter word between 0xffffffd7 and 0xfffffffe, so messages of up to
        // about 32 blocks often cross the carry when the nonce has 8 bytes. The default case
        // halves the 64-bit value, or takes it modulo 0xfff00000, which keeps the start well away
        // from the counter's end.
        switch (rng.below(3)) {
            case 0: block = rng.below(1000); break;
            case 1: block = (nonce_len == 8 ? rng.range(0, 5) << 32 : 0) + uint64_t(0xfffffffe) - rng.below(40); break;
            default: block = nonce_len == 8 ? rng.next() >> 1 : rng.next() % 0xfff00000u;
        }
        const uint32_t offset = uint32_t(rng.below(64));
        // For a 12-byte nonce the length is then capped at what remains before the limit. From
        // block 0xfffffffe with offset 10 that is 1 * 64 - 10 = 54 bytes. The block is at most
        // 0xfffffffe and the offset at most 63, so at least 1 byte remains and the subtraction
        // can't wrap.
        size_t len = rng.range(0, 2000);
        // Stay below the 32-bit layout's last block (2^32 - 1), which is never handed out.
        if (nonce_len == 12) len = std::min<uint64_t>(len, (uint64_t(0xffffffff) - block) * 64 - offset);
        // The peer's message starts at the block boundary; ours at offset.
        Bytes padded = rng.bytes(offset + len);
        // libsodium can start at a block but not inside one, so the first offset bytes are
        // encrypted as filler and cut from both message and result.
        const Bytes expected_full = sodium_chacha(key, nonce, block, padded);
        const Bytes msg(padded.begin() + offset, padded.end());
        const Bytes expected(expected_full.begin() + offset, expected_full.end());

        chacha20State *s = make(key, nonce);
        // Position 0 needs no seek, so there it is left to chance, which covers both a fresh
        // object and an explicit seek to the start.
        if (block != 0 || offset != 0 || rng.below(2)) {
            ASSERT_EQ(chacha20_seek(s, block >> 32, uint32_t(block), offset), STATUS_OK);
        }
        Bytes got = msg;
        size_t at = 0;
        for (size_t n : rng.split(len, rng.below(2) ? 100 : 1000)) {
            ASSERT_EQ(chacha20_encrypt(s, got.data() + at, got.data() + at, n), STATUS_OK);
            at += n;
        }
        chacha20_destroy(s);
        ASSERT_EQ(got, expected);
    }
}

TEST_F(ChaCha, OpenSslAgreesOnTheSixtyFourBitCounterLayout) {
    // EVP_chacha20's 16-byte IV is the 32-bit counter word then 12 bytes;
    // starting at block 0 that is the 8-byte-nonce stream with four zero bytes first.
    fctest::Rng rng(kSeed + 5);
    const Bytes key = rng.bytes(32), nonce = rng.bytes(8), msg = rng.bytes(1500);
    uint8_t iv[16] = {0};
    // IV bytes 0 to 3 are counter word 12 and bytes 4 to 7 are word 13, the upper counter half in
    // the 8-byte-nonce layout; both stay zero. The 1500 bytes need 24 blocks, so the low word does
    // not carry and the two counter widths can't diverge.
    memcpy(iv + 8, nonce.data(), 8);
    Bytes expected(msg.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &outl, msg.data(), int(msg.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    chacha20State *s = make(key, nonce);
    Bytes got(msg.size());
    ASSERT_EQ(chacha20_encrypt(s, msg.data(), got.data(), msg.size()), STATUS_OK);
    chacha20_destroy(s);
    EXPECT_EQ(got, expected);
}

TEST_F(ChaCha, TwelveByteNonceStopsBeforeTheLastBlock) {
    const Bytes key(32, 7), nonce(12, 3);
    // Encrypting zeros writes the keystream itself, which is then compared with libsodium's output
    // for zeros.
    const Bytes zeros(400, 0);
    const uint32_t last = 0xffffffff;
    chacha20State *s = make(key, nonce);

    // Block 2^32 - 2 is the last one handed out; generated lazily, the call that
    // takes exactly its 64 bytes succeeds.
    ASSERT_EQ(chacha20_seek(s, 0, last - 1, 0), STATUS_OK);
    // The 0xee filler marks bytes that were not written, which a zero fill would show less plainly
    // next to a zero plaintext.
    Bytes out(400, 0xee);
    ASSERT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 64), STATUS_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), sodium_chacha(key, nonce, last - 1, Bytes(64, 0)));
    // The 64 bytes above used up block 2^32 - 2, so even a single byte would now need the withheld
    // block.
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 1), STATUS_DATA_LIMIT);
    // Refused for good, not handing out block 2^32 - 1 or wrapping to block 0.
    Bytes again(64, 0xee);
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), again.data(), 64), STATUS_DATA_LIMIT);
    EXPECT_EQ(again, Bytes(64, 0xee));
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), again.data(), 64), STATUS_DATA_LIMIT);
    EXPECT_EQ(again, Bytes(64, 0xee));

    // One call over the limit writes what precedes it, also through the
    // four-block path: from 2^32 - 6, five blocks.
    ASSERT_EQ(chacha20_seek(s, 0, last - 5, 0), STATUS_OK);
    out.assign(400, 0xee);
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 400), STATUS_DATA_LIMIT);
    // The start is 0xfffffffa, so blocks 0xfffffffa to 0xfffffffe are available: 5 * 64 = 320 of
    // the 400 bytes. The call reports the limit although it wrote those, and the remaining 80
    // bytes must still be filler.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 320), sodium_chacha(key, nonce, last - 5, Bytes(320, 0)));
    EXPECT_EQ(Bytes(out.begin() + 320, out.end()), Bytes(80, 0xee));

    // Seeking to the last block number reports the limit and hands nothing out.
    EXPECT_EQ(chacha20_seek(s, 0, last, 0), STATUS_DATA_LIMIT);
    again.assign(64, 0xee);
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), again.data(), 64), STATUS_DATA_LIMIT);
    EXPECT_EQ(again, Bytes(64, 0xee));

    // A seek back into range revives the object.
    ASSERT_EQ(chacha20_seek(s, 0, 5, 10), STATUS_OK);
    ASSERT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 100), STATUS_OK);
    // The reference starts at the beginning of block 5 and covers 110 bytes; dropping the first 10
    // leaves the 100 that our object produced from offset 10.
    const Bytes ref = sodium_chacha(key, nonce, 5, Bytes(110, 0));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(ref.begin() + 10, ref.end()));
    chacha20_destroy(s);
}

TEST_F(ChaCha, EightByteNonceCountsSixtyFourBits) {
    const Bytes key(32, 9), nonce(8, 4);
    const Bytes zeros(400, 0);
    chacha20State *s = make(key, nonce);
    // block_high 1 is block 2^32: the carry into word 13.
    ASSERT_EQ(chacha20_seek(s, 1, 0, 0), STATUS_OK);
    Bytes out(128);
    ASSERT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 128), STATUS_OK);
    EXPECT_EQ(out, sodium_chacha(key, nonce, uint64_t(1) << 32, Bytes(128, 0)));
    // Word 13 holds 32 bits: a larger block_high is refused, not truncated.
    EXPECT_EQ(chacha20_seek(s, uint64_t(1) << 32, 0, 0), STATUS_POSITION_LIMIT);
    EXPECT_EQ(chacha20_seek(s, UINT64_MAX, 0, 0), STATUS_POSITION_LIMIT);
    // The refusals changed nothing: the stream continues at block 2^32 + 2.
    ASSERT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 64), STATUS_OK);
    // The last call rewrote the first 64 bytes; the other half of out still holds the earlier
    // block, so the comparison below stops at 64.
    EXPECT_EQ(out.size(), 128u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), sodium_chacha(key, nonce, (uint64_t(1) << 32) + 2, Bytes(64, 0)));

    // The 64-bit limit, through the four-block path: five blocks, then refusal.
    const uint64_t last = UINT64_MAX;
    // The halves are 0xffffffff and 0xfffffffa. Subtracting 5 does not borrow from the upper half,
    // so last >> 32 serves for the start as well. Blocks up to 2^64 - 2 are handed out, which
    // makes five blocks or 320 bytes.
    ASSERT_EQ(chacha20_seek(s, last >> 32, uint32_t(last - 5), 0), STATUS_OK);
    out.assign(400, 0xee);
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 400), STATUS_DATA_LIMIT);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 320), sodium_chacha(key, nonce, last - 5, Bytes(320, 0)));
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 1), STATUS_DATA_LIMIT);
    // The position fits the counter, so the answer is STATUS_DATA_LIMIT and not
    // STATUS_POSITION_LIMIT. The object does move there, as the refused byte below shows.
    EXPECT_EQ(chacha20_seek(s, last >> 32, uint32_t(last), 0), STATUS_DATA_LIMIT);
    EXPECT_EQ(chacha20_encrypt(s, zeros.data(), out.data(), 1), STATUS_DATA_LIMIT);
    chacha20_destroy(s);
}

// Runs of blocks in every vector width (up to 40 blocks from a start 1 to 31
// blocks before the edge) across the 8-byte nonce's carry into word 13 and up
// to the last block number of both layouts, in one call and in several: what
// precedes the last block matches libsodium, a call that reaches it returns
// STATUS_DATA_LIMIT (and so does every later one), nothing past it is written.
TEST_F(ChaCha, WideRunsAcrossTheCarryAndUpToTheLimit) {
    fctest::Rng rng(kSeed + 7);
    const Bytes key = rng.bytes(32);
    const struct {
        size_t nonce_len;
        // The block number that each run starts just short of.
        uint64_t edge;
        // True where the edge block itself is withheld; false where the run must go on across it.
        bool limit;
    } edges[] = {
        {8, uint64_t(1) << 32, false},  // word 12 wraps into word 13
        {8, UINT64_MAX, true},          // the last block number of the 64-bit counter
        {12, UINT32_MAX, true},         // the last block number of the 32-bit counter
    };
    for (const auto &e : edges) {
        const Bytes nonce = rng.bytes(e.nonce_len);
        // The distances lie on and around 4, 8 and 16, so the edge falls at the start, in the
        // middle and at the end of groups of blocks processed together.
        for (uint64_t before : {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 31}) {
            for (int trial = 0; trial < 3; trial++) {
                const uint64_t start = e.edge - before;
                const uint32_t offset = trial == 0 ? 0 : uint32_t(rng.below(64));
                SCOPED_TRACE(std::to_string(start) + " offset " + std::to_string(offset) + " nonce " +
                             std::to_string(e.nonce_len) + " trial " + std::to_string(trial));
                const Bytes msg = rng.bytes(rng.range(1, 64 * 40));
                // Bytes that can be produced before the withheld block: there are `before` blocks
                // left, less the offset. With before = 2 and offset = 10 that is 118, so a
                // 300-byte message gets 118 bytes and leaves 182 untouched. The smallest value is
                // 64 - 63 = 1.
                const size_t ok = e.limit ? std::min<uint64_t>(msg.size(), before * 64 - offset) : msg.size();
                // Holds just the permitted bytes, so libsodium is not asked to go into the last
                // block.
                Bytes padded(offset + ok, 0);
                std::copy(msg.begin(), msg.begin() + ok, padded.begin() + offset);
                const Bytes ref = sodium_chacha(key, nonce, start, padded);

                chacha20State *s = make(key, nonce);
                ASSERT_EQ(chacha20_seek(s, start >> 32, uint32_t(start), offset), STATUS_OK);
                Bytes got(msg.size(), 0xee);
                size_t at = 0;
                for (size_t n : trial < 2 ? std::vector<size_t>{msg.size()} : rng.split(msg.size(), 300)) {
                    // A piece ending exactly at ok succeeds, because the next block is not needed
                    // yet. With ok = 118 and pieces of 100, 50 and 150, the first returns
                    // STATUS_OK, the second writes 18 bytes and reports the limit, and the third
                    // writes nothing. The loop continues after a refusal to check that it lasts.
                    EXPECT_EQ(chacha20_encrypt(s, msg.data() + at, got.data() + at, n),
                              at + n <= ok ? STATUS_OK : STATUS_DATA_LIMIT)
                        << "piece at " << at << " of " << n;
                    at += n;
                }
                chacha20_destroy(s);
                ASSERT_EQ(Bytes(got.begin(), got.begin() + ok), Bytes(ref.begin() + offset, ref.end()));
                // Whatever lies past the permitted bytes must still be filler, in the piece that
                // hit the limit and in those after it.
                ASSERT_EQ(Bytes(got.begin() + ok, got.end()), Bytes(msg.size() - ok, 0xee));
            }
        }
    }
}

TEST_F(ChaCha, Refusals) {
    const Bytes key(32, 1), nonce(24, 2);
    chacha20State *const sentinel = reinterpret_cast<chacha20State *>(uintptr_t(0x1234));
    chacha20State *s = sentinel;
    const struct {
        bool null_pstate;
        const uint8_t *key;
        size_t key_len;
        const uint8_t *nonce;
        size_t nonce_len;
        int rc;
    } init_cases[] = {
        {true, key.data(), 32, nonce.data(), 12, STATUS_NULL_ARGUMENT},
        {false, key.data(), 32, nullptr, 12, STATUS_NULL_ARGUMENT},
        {false, nullptr, 32, nullptr, 12, STATUS_NULL_ARGUMENT},  // null nonce before the key
        {false, nullptr, 32, nonce.data(), 12, STATUS_BAD_KEY_LENGTH},
        {false, key.data(), 16, nonce.data(), 12, STATUS_BAD_KEY_LENGTH},
        {false, key.data(), 31, nonce.data(), 24, STATUS_BAD_KEY_LENGTH},  // key before nonce
        {false, key.data(), 32, nonce.data(), 24, STATUS_BAD_NONCE_LENGTH},
        {false, key.data(), 32, nonce.data(), 0, STATUS_BAD_NONCE_LENGTH},
    };
    // The rows fix the order: null state pointer or nonce, then the key, then the nonce length. A
    // null key is reported as STATUS_BAD_KEY_LENGTH here, whereas Salsa20 answers
    // STATUS_NULL_ARGUMENT.
    for (const auto &c : init_cases) {
        EXPECT_EQ(chacha20_init(c.null_pstate ? nullptr : &s, c.key, c.key_len, c.nonce, c.nonce_len), c.rc);
        EXPECT_EQ(s, sentinel);
    }

    uint8_t buf[64] = {0};
    s = make(key, Bytes(12, 2));
    // Pointers are checked before the length, so a null input is refused even for 0 bytes; RC4 and
    // Salsa20 accept that call.
    EXPECT_EQ(chacha20_encrypt(s, nullptr, buf, 0), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(chacha20_encrypt(s, buf, nullptr, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(chacha20_encrypt(nullptr, buf, buf, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(chacha20_encrypt(s, buf, buf, 0), STATUS_OK);
    EXPECT_EQ(chacha20_seek(nullptr, 0, 0, 0), STATUS_NULL_ARGUMENT);
    // Offsets within a block run from 0 to 63, so 64 is the first one refused.
    EXPECT_EQ(chacha20_seek(s, 0, 0, 64), STATUS_POSITION_LIMIT);
    // A 12-byte nonce occupies word 13, leaving no place for a high counter half, so any nonzero
    // block_high is out of range.
    EXPECT_EQ(chacha20_seek(s, 1, 0, 0), STATUS_POSITION_LIMIT);
    // Nothing moved: the stream still starts at block 0.
    ASSERT_EQ(chacha20_encrypt(s, buf, buf, 64), STATUS_OK);
    EXPECT_EQ(Bytes(buf, buf + 64), sodium_chacha(key, Bytes(12, 2), 0, Bytes(64, 0)));
    EXPECT_EQ(chacha20_destroy(s), STATUS_OK);
    EXPECT_EQ(chacha20_destroy(nullptr), STATUS_NULL_ARGUMENT);

    // A 16-byte-nonce object only feeds HChaCha20.
    s = make(key, Bytes(16, 2));
    EXPECT_EQ(chacha20_encrypt(s, buf, buf, 1), STATUS_BAD_NONCE_LENGTH);
    // The nonce length is checked before the zero-length shortcut, so even an empty call reports
    // that this object can't encrypt.
    EXPECT_EQ(chacha20_encrypt(s, buf, buf, 0), STATUS_BAD_NONCE_LENGTH);
    EXPECT_EQ(chacha20_seek(s, 0, 0, 0), STATUS_BAD_NONCE_LENGTH);
    EXPECT_EQ(chacha20_destroy(s), STATUS_OK);

    uint8_t out[32];
    // The 24-byte nonce buffer more than covers the 16 bytes that hchacha20 takes, so the null
    // argument is the one fault in each call.
    EXPECT_EQ(hchacha20(key.data(), nullptr, out), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(hchacha20(key.data(), nonce.data(), nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(hchacha20(nullptr, nonce.data(), out), STATUS_NULL_ARGUMENT);
}

TEST_F(ChaCha, HChaCha20DraftVectorAndLibsodium) {
    // draft-irtf-cfrg-xchacha section 2.2.1
    const Bytes key = unhex(flatcrypt::kat::kChaChaKey);
    const Bytes nonce = unhex(flatcrypt::kat::kHChaChaNonce);
    uint8_t out[32];
    ASSERT_EQ(hchacha20(key.data(), nonce.data(), out), STATUS_OK);
    EXPECT_EQ(hex(out, 32), flatcrypt::kat::kHChaChaSubkey);

    fctest::Rng rng(kSeed + 6);
    for (int iter = 0; iter < 200; iter++) {
        const Bytes k = rng.bytes(32), n = rng.bytes(16);
        uint8_t expected[32];
        // libsodium takes the input block before the key, the reverse of ours, and a null last
        // argument selects its standard constants.
        crypto_core_hchacha20(expected, n.data(), k.data(), nullptr);
        ASSERT_EQ(hchacha20(k.data(), n.data(), out), STATUS_OK);
        // Compared as hex strings because the raw arrays would decay to pointers and compare
        // addresses instead of contents.
        ASSERT_EQ(hex(out, 32), hex(expected, 32)) << iter;
    }
}

}  // namespace
