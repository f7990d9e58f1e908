// The AES-NI cipher object, CBC and CTR: published vectors, differential runs
// against OpenSSL, every refusal, and fake cipher objects that show how the
// modes treat block lengths, failures and ownership.
#include <openssl/evp.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/ctr_mode.h"
#include "known_answers.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

// The AES library, and an object under a key.
struct Aes {
    // Bound when an Aes is constructed. The tests construct one only after FC_REQUIRE_CPU, so keep
    // that order when adding a test.
    const api::aes_ni_cipher &lib = fctest::lib<api::aes_ni_cipher>();

    // The caller owns the result. It either passes it to AESNI_stop_operation or hands it to a
    // successful CBC or CTR start, after which stopping the mode releases it. EXPECT is used
    // because a gtest ASSERT cannot return from a function with a non-void result. If the start
    // fails and leaves obj alone, null comes back, which is why the ECB tests follow the call with
    // ASSERT_NE.
    BlockCipherObject *make(const Bytes &key) {
        BlockCipherObject *obj = nullptr;
        EXPECT_EQ(lib.AESNI_start_operation(key.data(), key.size(), &obj), STATUS_OK);
        return obj;
    }
};

// key_len is in bytes and the OpenSSL name carries bits: 24 and "ecb" give "aes-192-ecb".
// EVP_get_cipherbyname returns null for a name it does not know.
const EVP_CIPHER *openssl_aes(const char *mode, size_t key_len) {
    const std::string name = "aes-" + std::to_string(key_len * 8) + "-" + mode;
    return EVP_get_cipherbyname(name.c_str());
}

// One-shot OpenSSL run (no padding).
Bytes openssl_run(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV, so its callers pass an empty one, which becomes a null pointer here.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0), 1);
    // With padding on, encryption would append a block and the output could not be compared byte
    // for byte. With it off, EVP_CipherFinal_ex fails on a trailing partial block in ECB and CBC,
    // so callers must cut the input to whole blocks for those modes. CTR accepts any length.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The spare 32 bytes leave room for whatever the final call adds and keep data() non-null when
    // the input is empty. The vector is cut to the n + m bytes really produced below.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// A cipher object written here: identity or XOR-with-0x5A "encryption", any
// block length, an encrypt that can be told to fail, and a destructor that
// counts its calls.
struct FakeCipher {
    // Must stay the first member. The modes see only the address of head, and transform and
    // destroy cast that address back to a FakeCipher, which works only while head sits at offset
    // zero.
    BlockCipherObject head;
    int fail_on_call = 0;  // 1-based call number of encrypt/decrypt that fails; 0 = never
    // Runs over the whole life of the object and is not reset, so fail_on_call also counts calls
    // that a mode makes while it is being started.
    int calls = 0;
    int destroyed = 0;
    // Zero makes the cipher the identity, so in CTR the keystream equals the counter blocks.
    uint8_t mask = 0;
    static constexpr int kFailure = 0x7777;

    explicit FakeCipher(size_t block_len, uint8_t xor_mask = 0) : mask(xor_mask) {
        // One function serves both directions because XOR with a fixed mask undoes itself.
        head.encrypt = &FakeCipher::transform;
        head.decrypt = &FakeCipher::transform;
        head.destructor = &FakeCipher::destroy;
        head.block_len = block_len;
    }
    BlockCipherObject *obj() { return &head; }

    static int transform(const BlockCipherObject *state, const uint8_t *in, uint8_t *out, size_t len) {
        // The interface passes the state as const, yet the call counter has to change. Casting
        // const away is valid because the tests declare their FakeCipher objects non-const.
        auto *self = const_cast<FakeCipher *>(reinterpret_cast<const FakeCipher *>(state));
        // The counter is raised before the comparison, so it is at least 1 here and a fail_on_call
        // of 0 does not match. The failing call writes nothing. Only that one call number fails,
        // so a retry gets through without resetting the field.
        if (++self->calls == self->fail_on_call) return kFailure;
        // Follows the same contract that the AES tests check: whole blocks are processed and a
        // remainder is reported but not touched. For len 40 and a 16-byte block, 40 % 16 is 8, so
        // whole is 32 and the result is STATUS_INCOMPLETE_DATA.
        const size_t whole = len - len % state->block_len;
        for (size_t i = 0; i < whole; i++) out[i] = uint8_t(in[i] ^ self->mask);
        return whole == len ? STATUS_OK : STATUS_INCOMPLETE_DATA;
    }
    // Frees nothing, since the fakes are local variables of the tests. That also lets a test read
    // destroyed after the mode has been stopped.
    static int destroy(BlockCipherObject *state) {
        reinterpret_cast<FakeCipher *>(state)->destroyed++;
        return STATUS_OK;
    }
};

// Page-aligned memory, for buffers placed across a page boundary.
struct Pages {
    uint8_t *base = nullptr;
    explicit Pages(size_t count) {
        void *p = nullptr;
        // posix_memalign reports failure through its return value, not errno. The memory is not
        // initialised, so a test must fill whatever it reads.
        EXPECT_EQ(posix_memalign(&p, 4096, count * 4096), 0);
        base = static_cast<uint8_t *>(p);
    }
    ~Pages() { free(base); }
    // The address `shift` bytes from the start of page `page`.
    uint8_t *at(size_t page, ptrdiff_t shift) const { return base + page * 4096 + shift; }
};

}  // namespace

// ---------------------------------------------------------------- AES object

TEST(Aes, Fips197AppendixC) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const Bytes pt = unhex(flatcrypt::kat::kAesPlaintext);
    for (const auto &c : flatcrypt::kat::kAes) {
        SCOPED_TRACE(c.key);
        BlockCipherObject *obj = aes.make(unhex(c.key));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->block_len, 16u);
        // A mode knows only the generic object, so the destructor in the header has to lead to the
        // same function that a direct user would call.
        EXPECT_EQ(obj->destructor, aes.lib.AESNI_stop_operation);
        Bytes ct(16), back(16);
        EXPECT_EQ(obj->encrypt(obj, pt.data(), ct.data(), 16), STATUS_OK);
        EXPECT_EQ(hex(ct), c.ct);
        EXPECT_EQ(obj->decrypt(obj, ct.data(), back.data(), 16), STATUS_OK);
        EXPECT_EQ(back, pt);
        EXPECT_EQ(aes.lib.AESNI_stop_operation(obj), STATUS_OK);
    }
}

// Random keys and lengths against OpenSSL ECB: the eight-block and single-block
// loops, partial trailing blocks (left untouched), in place and not.
TEST(Aes, MatchesOpenSslEcb) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    fctest::Rng rng(0xAE5);
    // The values sit on both sides of the eight-block limit of 128 bytes: 127 is seven blocks and
    // 15 bytes, 128 is exactly eight blocks, 143 adds 15 bytes to that and 144 adds a ninth block.
    // 4096 + 7 is a long run of 256 blocks with a 7-byte tail.
    const size_t lengths[] = {0, 15, 16, 127, 128, 143, 144, 255, 256, 272, 1000, 4096 + 7};
    for (size_t key_len : {16, 24, 32}) {
        for (size_t len : lengths) {
            SCOPED_TRACE("key_len " + std::to_string(key_len) + " len " + std::to_string(len));
            // One spare byte keeps data() non-null for len 0.
            const Bytes key = rng.bytes(key_len), msg_buf = rng.bytes(len + 1);
            const Bytes msg(msg_buf.begin(), msg_buf.begin() + long(len));
            // For len 143 this is 143 - 15 = 128. Only these bytes go to OpenSSL, which would
            // reject the tail with padding off.
            const size_t whole = len - len % 16;
            BlockCipherObject *obj = aes.make(key);
            ASSERT_NE(obj, nullptr);
            const int want = whole == len ? STATUS_OK : STATUS_INCOMPLETE_DATA;
            const Bytes expect =
                openssl_run(openssl_aes("ecb", key_len), key, {}, Bytes(msg.begin(), msg.begin() + long(whole)), true);

            // The 0xEE filling reveals stray writes. The extra byte means there is something to
            // check behind the output even when len is a multiple of 16.
            Bytes out(len + 1, 0xEE);
            EXPECT_EQ(obj->encrypt(obj, msg_buf.data(), out.data(), len), want);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + long(whole)), expect);
            EXPECT_EQ(Bytes(out.begin() + long(whole), out.end()), Bytes(len + 1 - whole, 0xEE));

            // Here the tail has to keep the message bytes rather than 0xEE, because input and
            // output are the same buffer.
            Bytes inplace = msg_buf;
            EXPECT_EQ(obj->encrypt(obj, inplace.data(), inplace.data(), len), want);
            EXPECT_EQ(Bytes(inplace.begin(), inplace.begin() + long(whole)), expect);
            EXPECT_EQ(Bytes(inplace.begin() + long(whole), inplace.end()),
                      Bytes(msg_buf.begin() + long(whole), msg_buf.end()));

            // Decrypting the ciphertext in place must restore the full buffer. The comparison
            // includes the partial block and the spare byte, which neither direction may change.
            EXPECT_EQ(obj->decrypt(obj, inplace.data(), inplace.data(), len), want);
            EXPECT_EQ(inplace, msg_buf);
            aes.lib.AESNI_stop_operation(obj);
        }
    }
}

// Every block count up to 72 in one call, which splits differently on each path
// (passes of two or four eight-block units, the remaining units in one pass,
// single blocks), with a partial block after it, at unaligned addresses, against
// OpenSSL ECB; nothing outside the whole blocks is written.
TEST(Aes, EveryBlockCountPerCall) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    fctest::Rng rng(0xB10C);
    for (size_t key_len : {16, 24, 32}) {
        const Bytes key = rng.bytes(key_len);
        BlockCipherObject *obj = aes.make(key);
        ASSERT_NE(obj, nullptr);
        for (size_t blocks = 1; blocks <= 72; blocks++) {
            SCOPED_TRACE("key_len " + std::to_string(key_len) + " blocks " + std::to_string(blocks));
            const size_t whole = 16 * blocks, len = whole + rng.below(16);
            // The two offsets are drawn separately, so input and output usually have different
            // alignments. Both stay below 64, and the buffers are 64 bytes longer than len, so an
            // access of len bytes always fits and leaves at least one byte behind it.
            const size_t in_off = rng.below(64), out_off = rng.below(64);
            const Bytes in_buf = rng.bytes(len + 64);
            const Bytes msg(in_buf.begin() + long(in_off), in_buf.begin() + long(in_off + whole));
            const Bytes expect = openssl_run(openssl_aes("ecb", key_len), key, {}, msg, true);
            const int want = len == whole ? STATUS_OK : STATUS_INCOMPLETE_DATA;

            Bytes out_buf(len + 64, 0xEE);
            uint8_t *out = out_buf.data() + out_off;
            EXPECT_EQ(obj->encrypt(obj, in_buf.data() + in_off, out, len), want);
            EXPECT_EQ(Bytes(out, out + whole), expect);
            // Joins the bytes before the output with those after its whole blocks, the unprocessed
            // tail included, so that one comparison covers everything that had to stay 0xEE. Its
            // size is therefore out_buf.size() - whole.
            Bytes around(out_buf.begin(), out_buf.begin() + long(out_off));
            around.insert(around.end(), out + whole, out_buf.data() + out_buf.size());
            EXPECT_EQ(around, Bytes(out_buf.size() - whole, 0xEE));

            EXPECT_EQ(obj->decrypt(obj, out, out, len), want);
            EXPECT_EQ(Bytes(out, out + whole), msg);
        }
        aes.lib.AESNI_stop_operation(obj);
    }
}

// Short calls whose input or output straddles a page boundary from a start a
// wide access would cut there (the wide paths take such calls on 128-bit
// registers), at every short length, against OpenSSL ECB.
TEST(Aes, ShortCallsAcrossAPageBoundary) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    fctest::Rng rng(0x4096);
    // Page 0 is there so that negative shifts from page 1 still land inside the allocation. Input
    // uses the region around page 1 and output stays in page 2 and the start of page 3, so the two
    // do not overlap.
    Pages pages(4);
    // Each shift is the distance of the start below the boundary. -8 cuts the first block in half,
    // while -16 puts the boundary exactly between the first two blocks. A call shorter than its
    // shift ends before the boundary: one block from -264 does not reach it, but 17 blocks (272
    // bytes) do.
    const ptrdiff_t shifts[] = {-8, -16, -32, -48, -56, -80, -112, -136, -200, -264};
    for (size_t key_len : {16, 24, 32}) {
        const Bytes key = rng.bytes(key_len);
        BlockCipherObject *obj = aes.make(key);
        ASSERT_NE(obj, nullptr);
        for (size_t blocks = 1; blocks <= 17; blocks++) {
            for (size_t i = 0; i < std::size(shifts); i++) {
                const size_t len = 16 * blocks + rng.below(16);
                // the input across the boundary of page 1, the output across page 3's
                // or well inside page 2
                uint8_t *in = pages.at(1, shifts[i]);
                // Every third shift pairs a straddling input with an output that stays inside one
                // page: 1032 plus at most 287 bytes is far below 4096. The others use a shift
                // three places further on, so input and output are cut at different points. For i
                // = 1 the input starts at -16 and the output at -56.
                uint8_t *out = i % 3 == 0 ? pages.at(2, 1024 + 8) : pages.at(3, shifts[(i + 3) % std::size(shifts)]);
                SCOPED_TRACE("key_len " + std::to_string(key_len) + " len " + std::to_string(len) + " shift " +
                             std::to_string(shifts[i]));
                const Bytes msg = rng.bytes(len);
                memcpy(in, msg.data(), len);
                const Bytes whole(msg.begin(), msg.begin() + long(16 * blocks));
                const Bytes expect = openssl_run(openssl_aes("ecb", key_len), key, {}, whole, true);
                const int want = len % 16 == 0 ? STATUS_OK : STATUS_INCOMPLETE_DATA;
                EXPECT_EQ(obj->encrypt(obj, in, out, len), want);
                EXPECT_EQ(Bytes(out, out + 16 * blocks), expect);
                // decryption in place, across the boundary
                EXPECT_EQ(obj->decrypt(obj, out, out, len), want);
                EXPECT_EQ(Bytes(out, out + 16 * blocks), whole);
            }
        }
        aes.lib.AESNI_stop_operation(obj);
    }
}

// Checks the refusals of the AES object in three groups: starting with bad arguments, calling with
// null pointers or too little data, and calling with a damaged round count. After each group an
// untouched sentinel or 0xEE filling shows that the refused calls wrote nothing.
TEST(Aes, Refusals) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const Bytes key(32, 1);
    // An arbitrary non-null address that is only compared, never dereferenced. A start that stored
    // anything, even null, into the output pointer before refusing would be noticed.
    auto *const sentinel = reinterpret_cast<BlockCipherObject *>(uintptr_t(0x1234));
    // 33 and 64 are longer than the 32-byte key buffer, so the length has to be judged before any
    // key byte is read.
    for (size_t bad : {0, 1, 15, 17, 23, 31, 33, 64}) {
        BlockCipherObject *obj = sentinel;
        EXPECT_EQ(aes.lib.AESNI_start_operation(key.data(), bad, &obj), STATUS_BAD_KEY_LENGTH) << bad;
        EXPECT_EQ(obj, sentinel);
    }
    BlockCipherObject *obj = sentinel;
    EXPECT_EQ(aes.lib.AESNI_start_operation(nullptr, 16, &obj), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(aes.lib.AESNI_start_operation(nullptr, 5, &obj), STATUS_NULL_ARGUMENT);  // null before length
    EXPECT_EQ(obj, sentinel);
    EXPECT_EQ(aes.lib.AESNI_start_operation(key.data(), 16, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(aes.lib.AESNI_stop_operation(nullptr), STATUS_NULL_ARGUMENT);

    // A 16-byte key gives AES-128 with its 10 rounds, the value that the round-count check further
    // down relies on.
    obj = aes.make(Bytes(16, 2));
    uint8_t buf[32] = {0};
    uint8_t out[32];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(obj->encrypt(obj, nullptr, out, 16), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(obj->encrypt(obj, buf, nullptr, 16), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(obj->encrypt(nullptr, buf, out, 16), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(obj->decrypt(obj, nullptr, out, 16), STATUS_NULL_ARGUMENT);
    // Less than one block is not an argument error. The call reports incomplete data and, as the
    // next check shows, writes none of it.
    EXPECT_EQ(obj->encrypt(obj, buf, out, 15), STATUS_INCOMPLETE_DATA);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0xEE));

    // The guard on the stored round count: an object with a corrupt count is refused
    // before anything is written.
    struct Layout {
        BlockCipherObject head;
        void *enc, *dec;
        uint32_t round_count;
    };
    // Views the object through a local copy of its leading fields. Layout has to follow the real
    // order and types of those fields, so a change to the AES object's structure must be repeated
    // here.
    auto *layout = reinterpret_cast<Layout *>(obj);
    // ASSERT rather than EXPECT: if the field is not where Layout puts it, the test stops here
    // instead of overwriting some other part of the object.
    ASSERT_EQ(layout->round_count, 10u);
    // 15 is one above the largest round count in AES, the 14 rounds of a 256-bit key.
    layout->round_count = 15;
    EXPECT_EQ(obj->encrypt(obj, buf, out, 16), STATUS_BAD_ROUNDS);
    EXPECT_EQ(obj->decrypt(obj, buf, out, 16), STATUS_BAD_ROUNDS);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0xEE));
    // Puts the real count back, so that the stop below gets the object as the start left it.
    layout->round_count = 10;
    EXPECT_EQ(aes.lib.AESNI_stop_operation(obj), STATUS_OK);
}

// ---------------------------------------------------------------- CBC

// NIST SP 800-38A F.2.1 / F.2.2, also split over calls.
TEST(Cbc, Sp800_38aVectors) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const auto &cbc = fctest::lib<api::cbc_mode>();
    const Bytes key = unhex(flatcrypt::kat::kModesKey);
    const Bytes iv = unhex(flatcrypt::kat::kModesIv);
    const Bytes pt = unhex(flatcrypt::kat::kModesPlaintext);
    const std::string ct = flatcrypt::kat::kCbcAes128;
    // 0 and 64 make one of the two calls empty, which must succeed and leave the chain alone. 16
    // and 32 make the second call depend on the last ciphertext block of the first.
    for (size_t first : {0, 16, 32, 64}) {
        cbcState *st = nullptr;
        // The cipher is created inside the call because the mode takes it over on success.
        // CBC_stop_operation is then the only release needed.
        ASSERT_EQ(cbc.CBC_start_operation(aes.make(key), iv.data(), 16, &st), STATUS_OK);
        Bytes out(64);
        EXPECT_EQ(cbc.CBC_encrypt(st, pt.data(), out.data(), first), STATUS_OK);
        EXPECT_EQ(cbc.CBC_encrypt(st, pt.data() + first, out.data() + first, 64 - first), STATUS_OK);
        EXPECT_EQ(hex(out), ct);
        cbc.CBC_stop_operation(st);

        // A new state is needed, because the chaining value of the old one has moved on from the
        // IV to the last ciphertext block.
        ASSERT_EQ(cbc.CBC_start_operation(aes.make(key), iv.data(), 16, &st), STATUS_OK);
        Bytes back = out;
        // In place, the plaintext overwrites ciphertext that is still needed as the chaining value
        // for the next block, so this only works if the mode keeps a copy in time.
        EXPECT_EQ(cbc.CBC_decrypt(st, back.data(), back.data(), first), STATUS_OK);
        EXPECT_EQ(cbc.CBC_decrypt(st, back.data() + first, back.data() + first, 64 - first), STATUS_OK);
        EXPECT_EQ(back, pt);
        cbc.CBC_stop_operation(st);
    }
}

// Encrypts and decrypts random messages of whole blocks in several calls and compares the joined
// output with a single OpenSSL run. An error in carrying the chaining value from one call to the
// next shows up in the first block of a later piece.
TEST(Cbc, MatchesOpenSslOverRandomSplits) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const auto &cbc = fctest::lib<api::cbc_mode>();
    fctest::Rng rng(0xCBC);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        // Gives 16, 24 or 32 bytes, the three AES key sizes.
        const size_t key_len = 16 + 8 * rng.below(3);
        const Bytes key = rng.bytes(key_len), iv = rng.bytes(16), msg = rng.bytes(16 * rng.below(70));
        const Bytes expect = openssl_run(openssl_aes("cbc", key_len), key, iv, msg, true);
        const bool in_place = rng.below(2) == 1;
        for (bool enc : {true, false}) {
            cbcState *st = nullptr;
            ASSERT_EQ(cbc.CBC_start_operation(aes.make(key), iv.data(), 16, &st), STATUS_OK);
            // Decryption starts from OpenSSL's ciphertext and not from this library's own, so
            // matching errors in the two directions cannot cancel out.
            Bytes in = enc ? msg : expect;
            Bytes out(in.size());
            size_t pos = 0;
            // The message is split in units of blocks and scaled to bytes, so no call ends in a
            // partial block and STATUS_OK is expected throughout.
            for (size_t blocks : rng.split(in.size() / 16, 9)) {
                const size_t n = 16 * blocks;
                uint8_t *dst = in_place ? in.data() + pos : out.data() + pos;
                EXPECT_EQ((enc ? cbc.CBC_encrypt : cbc.CBC_decrypt)(st, in.data() + pos, dst, n), STATUS_OK);
                pos += n;
            }
            // For an in-place run the result is in the input buffer, and out keeps its zeros.
            EXPECT_EQ(in_place ? in : out, enc ? expect : msg);
            cbc.CBC_stop_operation(st);
        }
    }
}

// 40 bytes over a 16-byte cipher: two blocks written, the rest untouched, the
// chain continues from the second ciphertext block.
TEST(Cbc, PartialBlockLeftUntouched) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const auto &cbc = fctest::lib<api::cbc_mode>();
    fctest::Rng rng(40);
    const Bytes key = rng.bytes(16), iv = rng.bytes(16), msg = rng.bytes(48);
    const Bytes expect = openssl_run(openssl_aes("cbc", 16), key, iv, msg, true);
    cbcState *st = nullptr;
    ASSERT_EQ(cbc.CBC_start_operation(aes.make(key), iv.data(), 16, &st), STATUS_OK);
    Bytes out(48, 0xEE);
    EXPECT_EQ(cbc.CBC_encrypt(st, msg.data(), out.data(), 0), STATUS_OK);
    // 15 bytes hold no whole block. The call may neither write nor move the chain, and the later
    // comparison with OpenSSL would fail if the chain had moved.
    EXPECT_EQ(cbc.CBC_encrypt(st, msg.data(), out.data(), 15), STATUS_INCOMPLETE_DATA);
    EXPECT_EQ(out, Bytes(48, 0xEE));
    EXPECT_EQ(cbc.CBC_encrypt(st, msg.data(), out.data(), 40), STATUS_INCOMPLETE_DATA);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), Bytes(expect.begin(), expect.begin() + 32));
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xEE));
    // Starts at offset 32, where the whole blocks ended, not at 40. The caller has to present the
    // 8 unprocessed bytes again as part of a full block, because the mode does not buffer them.
    EXPECT_EQ(cbc.CBC_encrypt(st, msg.data() + 32, out.data() + 32, 16), STATUS_OK);
    EXPECT_EQ(out, expect);
    cbc.CBC_stop_operation(st);
}

// Uses fakes instead of AES, so it needs no particular CPU and can count cipher and destructor
// calls. The calls that break several rules at once pin down the order of the checks, and the
// counters show when ownership passes to the mode.
TEST(Cbc, RefusalsAndOwnership) {
    const auto &cbc = fctest::lib<api::cbc_mode>();
    FakeCipher c16(16), c8(8), c32(32);
    const Bytes iv(32, 7);
    auto *const sentinel = reinterpret_cast<cbcState *>(uintptr_t(0x1234));
    cbcState *st = sentinel;
    EXPECT_EQ(cbc.CBC_start_operation(nullptr, iv.data(), 16, &st), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_start_operation(c16.obj(), nullptr, 16, &st), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_start_operation(c16.obj(), iv.data(), 16, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_start_operation(c32.obj(), nullptr, 5, &st), STATUS_NULL_ARGUMENT);       // nulls first
    EXPECT_EQ(cbc.CBC_start_operation(c32.obj(), iv.data(), 5, &st), STATUS_BAD_BLOCK_LENGTH);  // then block length
    // The IV length fits the cipher here, so the refusal is due to the 32-byte block itself.
    EXPECT_EQ(cbc.CBC_start_operation(c32.obj(), iv.data(), 32, &st), STATUS_BAD_BLOCK_LENGTH);
    // The IV length must equal the block length of the cipher. This call and the next miss it in
    // both directions, 8 for a 16-byte block and 16 for an 8-byte one.
    EXPECT_EQ(cbc.CBC_start_operation(c16.obj(), iv.data(), 8, &st), STATUS_CBC_BAD_IV_LENGTH);
    EXPECT_EQ(cbc.CBC_start_operation(c8.obj(), iv.data(), 16, &st), STATUS_CBC_BAD_IV_LENGTH);
    EXPECT_EQ(st, sentinel);
    EXPECT_EQ(c16.destroyed + c8.destroyed + c32.destroyed, 0);  // refused ciphers stay with the caller

    ASSERT_EQ(cbc.CBC_start_operation(c8.obj(), iv.data(), 8, &st), STATUS_OK);
    uint8_t buf[16] = {0}, out[16];
    EXPECT_EQ(cbc.CBC_encrypt(nullptr, buf, out, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_encrypt(st, nullptr, out, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_decrypt(st, buf, nullptr, 8), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_encrypt(st, buf, out, 16), STATUS_OK);
    // Also shows that the three calls with a null argument were refused before they reached the
    // cipher, since they would have added to the count.
    EXPECT_EQ(c8.calls, 2);  // one cipher call per block
    EXPECT_EQ(cbc.CBC_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(cbc.CBC_stop_operation(st), STATUS_OK);
    EXPECT_EQ(c8.destroyed, 1);
}

// A failing cipher: its code comes back, earlier blocks are written, and the
// chaining value stays what it was at the start of the call.
TEST(Cbc, CipherFailurePropagates) {
    const auto &cbc = fctest::lib<api::cbc_mode>();
    for (bool enc : {true, false}) {
        // ref is an identical cipher without a failure. Its output under the same IV and message
        // is the expected result, so no separate model of CBC over the XOR mask is needed.
        FakeCipher c(16, 0x5A), ref(16, 0x5A);
        const Bytes iv(16, 3);
        fctest::Rng rng(enc);
        const Bytes msg = rng.bytes(64);
        cbcState *st = nullptr, *st_ref = nullptr;
        ASSERT_EQ(cbc.CBC_start_operation(c.obj(), iv.data(), 16, &st), STATUS_OK);
        ASSERT_EQ(cbc.CBC_start_operation(ref.obj(), iv.data(), 16, &st_ref), STATUS_OK);
        auto run = enc ? cbc.CBC_encrypt : cbc.CBC_decrypt;
        Bytes expect(64);
        ASSERT_EQ(run(st_ref, msg.data(), expect.data(), 64), STATUS_OK);

        // The mode calls the cipher once per block, so the third call is the third block and 32
        // bytes are finished before it.
        c.fail_on_call = 3;
        Bytes out(64, 0xEE);
        EXPECT_EQ(run(st, msg.data(), out.data(), 64), FakeCipher::kFailure);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), Bytes(expect.begin(), expect.begin() + 32));
        // Bytes 32 to 47, the output of the failed block, are deliberately not compared, so the
        // test says nothing about their content. From byte 48 on nothing may have been written.
        EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(16, 0xEE));
        // Retrying the whole call from the unchanged chain gives the full answer.
        EXPECT_EQ(run(st, msg.data(), out.data(), 64), STATUS_OK);
        EXPECT_EQ(out, expect);
        cbc.CBC_stop_operation(st);
        cbc.CBC_stop_operation(st_ref);
    }
}

// ---------------------------------------------------------------- CTR

TEST(Ctr, Sp800_38aVectorAndOpenSslDifferential) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const auto &ctr = fctest::lib<api::ctr_mode>();
    {
        // NIST SP 800-38A F.5.1 / F.5.2
        const Bytes key = unhex(flatcrypt::kat::kModesKey);
        const Bytes icb = unhex(flatcrypt::kat::kCtrCounterBlock);
        const Bytes pt = unhex(flatcrypt::kat::kModesPlaintext);
        ctrState *st = nullptr;
        // The arguments after the counter block are its length 16, prefix 0, counter length 16 and
        // byte order 0. The whole block thus counts as one 128-bit big-endian number, which is how
        // OpenSSL's CTR behaves and what makes the two comparable.
        ASSERT_EQ(ctr.CTR_start_operation(aes.make(key), icb.data(), 16, 0, 16, 0, &st), STATUS_OK);
        Bytes out(64);
        EXPECT_EQ(ctr.CTR_encrypt(st, pt.data(), out.data(), 64), STATUS_OK);
        EXPECT_EQ(hex(out), flatcrypt::kat::kCtrAes128);
        ctr.CTR_stop_operation(st);
        ASSERT_EQ(ctr.CTR_start_operation(aes.make(key), icb.data(), 16, 0, 16, 0, &st), STATUS_OK);
        EXPECT_EQ(ctr.CTR_decrypt(st, out.data(), out.data(), 64), STATUS_OK);
        EXPECT_EQ(out, pt);
        ctr.CTR_stop_operation(st);
    }
    fctest::Rng rng(0xC7);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        const size_t key_len = 16 + 8 * rng.below(3);
        const Bytes key = rng.bytes(key_len), msg = rng.bytes(rng.below(3000));
        Bytes icb = rng.bytes(16);
        // Some start a few blocks below a carry out of the low 32 or 64 bits, or
        // below the wrap of the whole block, which the first refills then cross.
        static const size_t kTrailingOnes[] = {0, 4, 8, 16};
        if (const size_t ones = kTrailingOnes[round % 4]; ones != 0) {
            std::fill(icb.end() - long(ones), icb.end(), 0xFF);
            // The last byte lies between 0xD8 and 0xFF, so the carry comes after 1 to 40 blocks.
            // From 0xD8, 39 steps reach 0xFF and the 40th carries into the bytes above.
            icb[15] = uint8_t(0xFF - rng.below(40));
        }
        const Bytes expect = openssl_run(openssl_aes("ctr", key_len), key, icb, msg, true);
        ctrState *st = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(aes.make(key), icb.data(), 16, 0, 16, 0, &st), STATUS_OK);
        const bool in_place = round % 2 == 1;
        Bytes buf = msg, out(msg.size());
        size_t pos = 0;
        // The pieces are counted in bytes, not blocks, so a call can begin in the middle of a
        // keystream block and must use up the rest of it first.
        for (size_t n : rng.split(msg.size(), 300)) {
            EXPECT_EQ(ctr.CTR_encrypt(st, buf.data() + pos, in_place ? buf.data() + pos : out.data() + pos, n),
                      STATUS_OK);
            pos += n;
        }
        EXPECT_EQ(in_place ? buf : out, expect);
        ctr.CTR_stop_operation(st);
    }
}

// Counter blocks and keystream that straddle a page boundary (a wide path keeps
// such an object to 16-byte accesses): moved there through the object's layout,
// as the allocator may place them, they give OpenSSL's output over random
// splits, a carry out of the low 32 bits included.
TEST(Ctr, BuffersAcrossAPageBoundary) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    Aes aes;
    const auto &ctr = fctest::lib<api::ctr_mode>();
    // Has to follow the real field order of the CTR object, because the test writes through it.
    // Any change to those leading fields must be made here as well.
    struct Layout {  // the object's leading fields
        BlockCipherObject *cipher;
        uint8_t *counterBlocks;
        uint8_t *counter;
        uint64_t counter_len;
        int32_t littleEndian;
        uint8_t *keyStream;
    };
    struct Place {
        ptrdiff_t blocks, keystream;  // shift from the start of pages 1 and 2
    };
    Pages pages(3);
    fctest::Rng rng(0x9A9E);
    // The first and last places let both buffers straddle a boundary. The second moves only the
    // counter blocks across one and the third only the keystream, so each case is also seen alone.
    for (const Place &place : {Place{-16, -48}, Place{-48, 256}, Place{512, -112}, Place{-80, -16}}) {
        SCOPED_TRACE(std::to_string(place.blocks) + " " + std::to_string(place.keystream));
        const Bytes key = rng.bytes(16), msg = rng.bytes(3000);
        Bytes icb = rng.bytes(16);
        std::fill(icb.end() - 4, icb.end(), 0xFF);
        // The low 32 bits start at 0xFFFFFFC0, which is 64 steps before the carry. Block 64 begins
        // at byte 1024 of the 3000, so the carry happens well inside the message and after the
        // buffers have been moved.
        icb[15] = 0xC0;
        const Bytes expect = openssl_run(openssl_aes("ctr", 16), key, icb, msg, true);
        ctrState *st = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(aes.make(key), icb.data(), 16, 0, 16, 0, &st), STATUS_OK);
        auto *layout = reinterpret_cast<Layout *>(st);
        // Kept so that the object gets its own pointers back before it is stopped. The replacement
        // buffers belong to pages and must not be released through the state.
        const Layout saved = *layout;
        uint8_t *blocks = pages.at(1, place.blocks), *keystream = pages.at(2, place.keystream);
        // Both buffers hold eight 16-byte blocks. The keystream has to be copied as well as the
        // counters, because the start has already encrypted the first batch and the first bytes of
        // output come from it.
        memcpy(blocks, saved.counterBlocks, 128);
        memcpy(keystream, saved.keyStream, 128);
        layout->counterBlocks = blocks;
        // counter points into the counter blocks, so it must move with them and keep its offset.
        // Left alone, it would still refer to the old buffer.
        layout->counter = blocks + (saved.counter - saved.counterBlocks);
        layout->keyStream = keystream;
        Bytes out(msg.size());
        size_t pos = 0;
        for (size_t n : rng.split(msg.size(), 700)) {
            EXPECT_EQ(ctr.CTR_encrypt(st, msg.data() + pos, out.data() + pos, n), STATUS_OK);
            pos += n;
        }
        EXPECT_EQ(out, expect);
        *layout = saved;
        ctr.CTR_stop_operation(st);
    }
}

// With an identity cipher the keystream is the counter blocks themselves, which
// shows exactly how the counter field moves.
TEST(Ctr, CounterFieldPositionsAndByteOrder) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    struct Case {
        size_t block_len, prefix, counter_len;
        int little;
        const char *icb, *third;  // the third counter block (initial + 2)
    };
    static const Case cases[] = {
        // 12-byte prefix, 4-byte big-endian field: FFFFFFFF wraps to 00000000, prefix unchanged
        {16, 12, 4, 0, "000102030405060708090a0bfffffffe", "000102030405060708090a0b00000000"},
        // little-endian: the first byte of the field changes fastest
        {16, 4, 4, 1, "aaaaaaaaffffffff0000000000000000", "aaaaaaaa010000000000000000000000"},
        {16, 4, 4, 1, "aaaaaaaafeffff000000000000000000", "aaaaaaaa000000010000000000000000"},
        // field in the middle with a suffix that never changes
        {16, 2, 3, 0, "0102fffffe0405060708090a0b0c0d0e", "01020000000405060708090a0b0c0d0e"},
        // the whole block is the counter: it wraps around without a bound
        {16, 0, 16, 0, "fffffffffffffffffffffffffffffffe", "00000000000000000000000000000000"},
        {8, 0, 8, 1, "ffffffffffffffff", "0100000000000000"},
        {8, 7, 1, 0, "00000000000000fe", "0000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.icb);
        FakeCipher cipher(c.block_len);
        const Bytes icb = unhex(c.icb);
        ctrState *st = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(cipher.obj(), icb.data(), c.block_len, c.prefix, uint32_t(c.counter_len),
                                          c.little, &st),
                  STATUS_OK);
        // Zeros XORed with the keystream leave the keystream, so the output can be read directly
        // as counter blocks.
        const Bytes zeros(3 * c.block_len, 0);
        Bytes ks(zeros.size());
        ASSERT_EQ(ctr.CTR_encrypt(st, zeros.data(), ks.data(), ks.size()), STATUS_OK);
        EXPECT_EQ(hex(ks.data(), c.block_len), c.icb);
        // The third block sits two increments after the start. In the little-endian case with
        // field bytes feffff00 the value is 0x00FFFFFE, adding 2 gives 0x01000000, and that is
        // stored as 00000001. The carry has passed through three bytes while prefix and suffix
        // stayed the same.
        EXPECT_EQ(hex(ks.data() + 2 * c.block_len, c.block_len), c.third);
        ctr.CTR_stop_operation(st);
        EXPECT_EQ(cipher.destroyed, 1);
    }
}

// Random fields, byte orders and starting values (many near a carry) over many
// refills, against a byte-by-byte model of the counter block.
TEST(Ctr, CounterSequenceMatchesModel) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    fctest::Rng rng(0x5EC);
    for (int round = 0; round < 300; round++) {
        const size_t block_len = rng.below(2) ? 16 : 8;
        const uint32_t counter_len = uint32_t(rng.range(1, block_len));
        // The upper limit keeps prefix + counter_len within the block, since a start with a field
        // reaching past the end is refused.
        const size_t prefix = rng.range(0, block_len - counter_len);
        const bool little = rng.below(2) == 1;
        Bytes icb = rng.bytes(block_len);
        // Push the low bytes of the field towards a carry.
        for (size_t i = 0; i < counter_len && i < 3; i++) {
            // i counts from the least significant byte of the field. With prefix 4 and counter_len
            // 4, i = 0 means byte 4 in little-endian order and byte 7 in big-endian order. The
            // model below uses the same formula.
            const size_t pos = little ? prefix + i : prefix + counter_len - 1 - i;
            // A value from 0xF0 to 0xFF overflows within 16 steps. Setting each of the low bytes
            // by chance mixes short carries with ones that run through several bytes.
            if (rng.below(2)) icb[pos] = uint8_t(0xF0 + rng.below(16));
        }
        SCOPED_TRACE(hex(icb) + " prefix " + std::to_string(prefix) + " len " + std::to_string(counter_len) +
                     (little ? " le" : " be"));
        FakeCipher cipher(block_len);
        ctrState *st = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(cipher.obj(), icb.data(), block_len, prefix, counter_len, little, &st),
                  STATUS_OK);
        // Comes to 200 for every counter length, below the 256 values of a one-byte field, so the
        // refusal on reused counter values does not get in the way.
        const size_t blocks = std::min<size_t>(200, counter_len >= 2 ? 200 : 256);
        const Bytes zeros(blocks * block_len, 0);
        Bytes ks(zeros.size());
        ASSERT_EQ(ctr.CTR_encrypt(st, zeros.data(), ks.data(), ks.size()), STATUS_OK);
        Bytes model = icb;
        for (size_t k = 0; k < blocks; k++) {
            ASSERT_EQ(hex(ks.data() + k * block_len, block_len), hex(model)) << "block " << k;
            for (size_t i = 0; i < counter_len; i++) {  // model += 1
                const size_t pos = little ? prefix + i : prefix + counter_len - 1 - i;
                // The carry goes on only if the byte has wrapped to zero. If the top byte of the
                // field wraps too, the loop simply ends, and the bytes outside the field keep
                // their values.
                if (++model[pos] != 0) break;
            }
        }
        ctr.CTR_stop_operation(st);
    }
}

// The bound: block_len * 2^(8 counter_len) bytes, then a refusal that writes
// nothing; len 0 still succeeds.
TEST(Ctr, RefusesToReuseCounterValues) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    struct Case {
        size_t block_len, counter_len;
    };
    for (const Case &c : {Case{16, 1}, Case{8, 1}, Case{16, 2}}) {
        // Each counter value yields one block: 16 << 8 is 4096 bytes, 8 << 8 is 2048, and 16 << 16
        // is 1048576.
        const size_t bound = c.block_len << (8 * c.counter_len);
        SCOPED_TRACE(bound);
        // The bound is reached once in a single call and once in random pieces, since the count of
        // used values has to be right across calls too.
        for (int splitting = 0; splitting < 2; splitting++) {
            FakeCipher cipher(c.block_len);
            const Bytes icb(c.block_len, 0);
            ctrState *st = nullptr;
            ASSERT_EQ(
                ctr.CTR_start_operation(cipher.obj(), icb.data(), c.block_len, 0, uint32_t(c.counter_len), 0, &st),
                STATUS_OK);
            // The additional output byte receives the attempts past the bound and must still be
            // 0xEE afterwards.
            Bytes in(bound, 0), out(bound + 1, 0xEE);
            if (splitting == 0) {
                EXPECT_EQ(ctr.CTR_encrypt(st, in.data(), out.data(), bound), STATUS_OK);
            } else {
                fctest::Rng rng(bound);
                size_t pos = 0;
                for (size_t n : rng.split(bound, 700)) {
                    EXPECT_EQ(ctr.CTR_encrypt(st, in.data() + pos, out.data() + pos, n), STATUS_OK);
                    pos += n;
                }
            }
            // Every counter value used exactly once: the last block holds the largest value.
            EXPECT_EQ(
                Bytes(out.begin() + long(bound - c.block_len), out.begin() + long(bound - c.block_len + c.counter_len)),
                Bytes(c.counter_len, 0xFF));
            const uint8_t one = 0;
            EXPECT_EQ(ctr.CTR_encrypt(st, &one, out.data() + bound, 1), STATUS_CTR_COUNTER_WRAPPED);
            EXPECT_EQ(out[bound], 0xEE);
            // Asked a second time to show that the refusal lasts and that the first one did not
            // restart the counter.
            EXPECT_EQ(ctr.CTR_encrypt(st, &one, out.data() + bound, 1), STATUS_CTR_COUNTER_WRAPPED);
            EXPECT_EQ(ctr.CTR_encrypt(st, &one, out.data() + bound, 0), STATUS_OK);
            ctr.CTR_stop_operation(st);
        }
        // One call running past the bound: everything up to it is written, nothing after.
        FakeCipher cipher(c.block_len), ref_cipher(c.block_len);
        const Bytes icb(c.block_len, 0);
        ctrState *st = nullptr, *ref = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(cipher.obj(), icb.data(), c.block_len, 0, uint32_t(c.counter_len), 0, &st),
                  STATUS_OK);
        ASSERT_EQ(
            ctr.CTR_start_operation(ref_cipher.obj(), icb.data(), c.block_len, 0, uint32_t(c.counter_len), 0, &ref),
            STATUS_OK);
        // 16 blocks and 5 bytes too many, so for the 4096-byte bound the call asks for 4357. The
        // excess spans more than one batch of eight blocks and ends in a partial block.
        const size_t over = bound + 16 * c.block_len + 5;
        Bytes in(over, 0), out(over, 0xEE), expect(bound);
        // The reference stops exactly at the bound and therefore succeeds, which gives the bytes
        // that the overlong call must still deliver.
        ASSERT_EQ(ctr.CTR_encrypt(ref, in.data(), expect.data(), bound), STATUS_OK);
        EXPECT_EQ(ctr.CTR_encrypt(st, in.data(), out.data(), over), STATUS_CTR_COUNTER_WRAPPED);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(bound)), expect);
        EXPECT_EQ(Bytes(out.begin() + long(bound), out.end()), Bytes(over - bound, 0xEE));
        ctr.CTR_stop_operation(st);
        ctr.CTR_stop_operation(ref);
    }
}

// Runs a table of start calls that must be refused, then one at the limit that is accepted. All
// rows share the same st, so a single row that wrote to it would break the sentinel check from
// there on.
TEST(Ctr, Refusals) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    FakeCipher c16(16), c8(8);
    const Bytes icb(32, 0);
    auto *const sentinel = reinterpret_cast<ctrState *>(uintptr_t(0x1234));
    ctrState *st = sentinel;
    struct Case {
        BlockCipherObject *cipher;
        const uint8_t *icb;
        size_t icb_len, prefix;
        uint32_t counter_len;
        ctrState **pstate;
        int want;
    };
    // The field must have at least one byte and end inside the block: 10 + 8 = 18 is too much for
    // 16, and 1 + 8 = 9 too much for 8. The SIZE_MAX row guards the way this is computed, because
    // SIZE_MAX + 4 wraps round to 3 and would pass a plain comparison of the sum with 16.
    const Case cases[] = {
        {nullptr, icb.data(), 16, 0, 4, &st, STATUS_NULL_ARGUMENT},
        {c16.obj(), nullptr, 16, 0, 4, &st, STATUS_NULL_ARGUMENT},
        {c16.obj(), icb.data(), 16, 0, 4, nullptr, STATUS_NULL_ARGUMENT},
        {c16.obj(), nullptr, 8, 0, 0, &st, STATUS_NULL_ARGUMENT},  // nulls before lengths
        {c16.obj(), icb.data(), 8, 0, 4, &st, STATUS_CTR_BAD_COUNTER},
        {c8.obj(), icb.data(), 16, 0, 4, &st, STATUS_CTR_BAD_COUNTER},
        {c16.obj(), icb.data(), 16, 0, 0, &st, STATUS_CTR_BAD_COUNTER},
        {c16.obj(), icb.data(), 16, 0, 17, &st, STATUS_CTR_BAD_COUNTER},
        {c16.obj(), icb.data(), 16, 10, 8, &st, STATUS_CTR_BAD_COUNTER},
        {c16.obj(), icb.data(), 16, SIZE_MAX, 4, &st, STATUS_CTR_BAD_COUNTER},
        {c8.obj(), icb.data(), 8, 1, 8, &st, STATUS_CTR_BAD_COUNTER},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ctr.CTR_start_operation(c.cipher, c.icb, c.icb_len, c.prefix, c.counter_len, 0, c.pstate), c.want)
            << c.icb_len << " " << c.prefix << " " << c.counter_len;
        EXPECT_EQ(st, sentinel);
    }
    // The refusals come before the first use of the cipher, and the cipher remains the caller's.
    EXPECT_EQ(c16.calls + c8.calls + c16.destroyed + c8.destroyed, 0);

    // 12 + 4 = 16 fills the block exactly, the largest sum that is allowed.
    ASSERT_EQ(ctr.CTR_start_operation(c16.obj(), icb.data(), 16, 12, 4, 0, &st), STATUS_OK);
    uint8_t buf[4] = {0}, out[4];
    EXPECT_EQ(ctr.CTR_encrypt(nullptr, buf, out, 4), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ctr.CTR_encrypt(st, nullptr, out, 4), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ctr.CTR_decrypt(st, buf, nullptr, 4), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ctr.CTR_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(ctr.CTR_stop_operation(st), STATUS_OK);
    EXPECT_EQ(c16.destroyed, 1);
}

// Keystream the cipher failed to produce is never handed out: at start the
// failure comes back with the cipher still the caller's; at a refill nothing is
// written and a later call picks up the same counter values.
TEST(Ctr, CipherFailureIsNotReportedAsSuccess) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    const Bytes icb(16, 0);
    {
        FakeCipher c(16);
        // Starting already encrypts the first batch of counter blocks, so the first cipher call
        // falls inside CTR_start_operation and its failure must make the start fail.
        c.fail_on_call = 1;
        auto *const sentinel = reinterpret_cast<ctrState *>(uintptr_t(0x1234));
        ctrState *st = sentinel;
        EXPECT_EQ(ctr.CTR_start_operation(c.obj(), icb.data(), 16, 0, 2, 0, &st), FakeCipher::kFailure);
        EXPECT_EQ(st, sentinel);
        EXPECT_EQ(c.destroyed, 0);
    }
    FakeCipher ref(16);
    ctrState *st_ref = nullptr;
    ASSERT_EQ(ctr.CTR_start_operation(ref.obj(), icb.data(), 16, 0, 2, 0, &st_ref), STATUS_OK);
    const Bytes zeros(400, 0);
    Bytes expect(400);
    ASSERT_EQ(ctr.CTR_encrypt(st_ref, zeros.data(), expect.data(), 400), STATUS_OK);
    ctr.CTR_stop_operation(st_ref);

    struct Case {
        int fail_on_call;
        size_t len, written;
    };
    // The first refill with a short tail left; the second refill inside a long call.
    for (const Case &k : {Case{2, 200, 128}, Case{3, 400, 256}}) {
        SCOPED_TRACE(k.fail_on_call);
        FakeCipher c(16);
        ctrState *st = nullptr;
        ASSERT_EQ(ctr.CTR_start_operation(c.obj(), icb.data(), 16, 0, 2, 0, &st), STATUS_OK);
        // Set after the start, which has used up call 1. Call 2 is therefore the refill at byte
        // 128 and call 3 the one at byte 256, which are the two values of written in the table.
        c.fail_on_call = k.fail_on_call;
        Bytes out(400, 0xEE);
        EXPECT_EQ(ctr.CTR_encrypt(st, zeros.data(), out.data(), k.len), FakeCipher::kFailure);
        const auto written = out.begin() + long(k.written);
        EXPECT_EQ(Bytes(out.begin(), written), Bytes(expect.begin(), expect.begin() + long(k.written)));
        EXPECT_EQ(Bytes(written, out.end()), Bytes(400 - k.written, 0xEE));
        // Continues where the output stopped. It equals the reference only if the failed refill
        // consumed no counter values. A skipped batch would show up as a jump in the counter,
        // since the fake passes the counter blocks through unchanged.
        EXPECT_EQ(ctr.CTR_encrypt(st, zeros.data(), out.data() + k.written, 400 - k.written), STATUS_OK);
        EXPECT_EQ(out, expect);
        ctr.CTR_stop_operation(st);
    }
}

// Each EXPECT_DEATH runs its block in a child process, so the objects are created inside it and
// the abort leaves the test itself running. A block length of 256 is the smallest that violates
// the asserted condition.
TEST(CtrDeathTest, BlockLengthAssertion) {
    const auto &ctr = fctest::lib<api::ctr_mode>();
    EXPECT_DEATH(
        {
            FakeCipher c(256);
            const Bytes icb(256, 0);
            ctrState *st = nullptr;
            ctr.CTR_start_operation(c.obj(), icb.data(), 256, 0, 4, 0, &st);
        },
        testing::HasSubstr("src/raw_ctr.cpp:"));
    // The same call again, because one EXPECT_DEATH takes one matcher. The first looks for the
    // source file in the assert message and this one for the function and the condition. The line
    // number between them is left out, so code may move within the file, but renaming the function
    // or rewording the condition breaks the test.
    EXPECT_DEATH(
        {
            FakeCipher c(256);
            const Bytes icb(256, 0);
            ctrState *st = nullptr;
            ctr.CTR_start_operation(c.obj(), icb.data(), 256, 0, 4, 0, &st);
        },
        testing::HasSubstr("CTR_start_operation: Assertion `block_len < 256' failed"));
}
