// BLAKE2b and BLAKE2s, one typed suite over both: RFC 7693 vectors and its
// Appendix E self-test over digest lengths, key lengths and block boundaries;
// differential runs against libsodium (BLAKE2b) and OpenSSL (unkeyed digests,
// keyed through EVP_MAC at every digest and key length) over random splits;
// every refusal; the counter limit.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/blake2b_hash.h"
#include "flatcrypt/blake2s_hash.h"
#include "known_answers.hpp"
#include "sponge.hpp"
#include "status.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

// The two deliverables seen through one shape. Offsets are those of the object's
// layout: h[8], t[2] (words), buffer_len, buffer.
struct B2b {
    using State = blake2bState;
    using Word = uint64_t;
    static constexpr size_t kBlock = 128, kMax = 64, kCounterOff = 64;
    static constexpr const char *kOpenSslMd = "BLAKE2B-512", *kOpenSslMac = "BLAKE2BMAC";
    const api::blake2b_hash &lib = fctest::lib<api::blake2b_hash>();
    decltype(&blake2b_init) init = lib.blake2b_init;
    decltype(&blake2b_update) update = lib.blake2b_update;
    decltype(&blake2b_digest) digest = lib.blake2b_digest;
    decltype(&blake2b_copy) copy = lib.blake2b_copy;
    decltype(&blake2b_destroy) destroy = lib.blake2b_destroy;
    static constexpr flatcrypt::Blake2Kind kHost = flatcrypt::Blake2Kind::b;
    // RFC 7693 Appendix A; Appendix E grand hash.
    static constexpr const char *kAbc = flatcrypt::kat::kBlake2b[0].digest;
    static constexpr const char *kSelftest = "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475";
    static constexpr size_t kSelftestMd[4] = {20, 32, 48, 64};
    static constexpr size_t kSelftestIn[6] = {0, 3, 128, 129, 255, 1024};
};

struct B2s {
    using State = blake2sState;
    using Word = uint32_t;
    static constexpr size_t kBlock = 64, kMax = 32, kCounterOff = 32;
    static constexpr const char *kOpenSslMd = "BLAKE2S-256", *kOpenSslMac = "BLAKE2SMAC";
    const api::blake2s_hash &lib = fctest::lib<api::blake2s_hash>();
    decltype(&blake2s_init) init = lib.blake2s_init;
    decltype(&blake2s_update) update = lib.blake2s_update;
    decltype(&blake2s_digest) digest = lib.blake2s_digest;
    decltype(&blake2s_copy) copy = lib.blake2s_copy;
    decltype(&blake2s_destroy) destroy = lib.blake2s_destroy;
    static constexpr flatcrypt::Blake2Kind kHost = flatcrypt::Blake2Kind::s;
    // RFC 7693 Appendix B; Appendix E grand hash.
    static constexpr const char *kAbc = flatcrypt::kat::kBlake2s[0].digest;
    static constexpr const char *kSelftest = "6a411f08ce25adcdfb02aba641451cec53c598b24f4fc787fbdc88797f4c1dfe";
    static constexpr size_t kSelftestMd[4] = {16, 20, 28, 32};
    static constexpr size_t kSelftestIn[6] = {0, 3, 64, 65, 255, 1024};
};

const uint8_t kNoKey = 0;

// Hashes msg in the given pieces; returns the digest_len-byte digest (checks that
// the library writes exactly kMax bytes).
template <class H>
Bytes run(H &h, const Bytes &key, size_t digest_len, const Bytes &msg, const std::vector<size_t> &pieces) {
    typename H::State *s = nullptr;
    EXPECT_EQ(h.init(&s, key.empty() ? &kNoKey : key.data(), key.size(), digest_len), STATUS_OK);
    size_t at = 0;
    for (size_t n : pieces) {
        EXPECT_EQ(h.update(s, msg.data() + at, n), STATUS_OK);
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    Bytes out(H::kMax + 1, 0xEE);
    EXPECT_EQ(h.digest(s, out.data()), STATUS_OK);
    EXPECT_EQ(out[H::kMax], 0xEE) << "wrote past the chained state";
    h.destroy(s);
    return Bytes(out.begin(), out.begin() + ptrdiff_t(digest_len));
}

template <class H>
Bytes run(H &h, const Bytes &key, size_t digest_len, const Bytes &msg) {
    return run(h, key, digest_len, msg, msg.empty() ? std::vector<size_t>{} : std::vector<size_t>{msg.size()});
}

// OpenSSL: the fixed-length unkeyed digest, or the keyed MAC at any size.
Bytes openssl_blake2(const char *md_name, const char *mac_name, const Bytes &key, size_t digest_len, const Bytes &msg) {
    Bytes out(digest_len);
    if (key.empty()) {
        EVP_MD *md = EVP_MD_fetch(nullptr, md_name, nullptr);
        EXPECT_NE(md, nullptr);
        unsigned n = 0;
        EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &n, md, nullptr), 1);
        EXPECT_EQ(n, digest_len);
        EVP_MD_free(md);
        return out;
    }
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, mac_name, nullptr);
    EXPECT_NE(mac, nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    size_t size = digest_len;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    size_t n = 0;
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &n, out.size()), 1);
    EXPECT_EQ(n, digest_len);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

template <class H>
Bytes openssl_blake2(const Bytes &key, size_t digest_len, const Bytes &msg) {
    return openssl_blake2(H::kOpenSslMd, H::kOpenSslMac, key, digest_len, msg);
}

template <class H>
class Blake2Test : public testing::Test {};
using Both = testing::Types<B2b, B2s>;
TYPED_TEST_SUITE(Blake2Test, Both);

}  // namespace

TYPED_TEST(Blake2Test, RfcVectors) {
    TypeParam h;
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(hex(run(h, {}, TypeParam::kMax, abc)), TypeParam::kAbc);
    EXPECT_EQ(hex(openssl_blake2<TypeParam>({}, TypeParam::kMax, abc)), TypeParam::kAbc);

    // RFC 7693 Appendix E: digests of every listed length, unkeyed and keyed with a
    // key as long as the digest, over inputs on both sides of the block size,
    // hashed together into one 32-byte result.
    auto seq = [](size_t len, uint32_t seed) {
        Bytes out(len);
        uint32_t a = 0xDEAD4BAD * seed, b = 1;
        for (size_t i = 0; i < len; i++) {
            const uint32_t t = a + b;
            a = b;
            b = t;
            out[i] = uint8_t(t >> 24);
        }
        return out;
    };
    Bytes all;
    for (size_t md : TypeParam::kSelftestMd) {
        for (size_t in_len : TypeParam::kSelftestIn) {
            const Bytes in = seq(in_len, uint32_t(in_len));
            const Bytes plain = run(h, {}, md, in);
            all.insert(all.end(), plain.begin(), plain.end());
            const Bytes keyed = run(h, seq(md, uint32_t(md)), md, in);
            all.insert(all.end(), keyed.begin(), keyed.end());
        }
    }
    EXPECT_EQ(hex(run(h, {}, 32, all)), TypeParam::kSelftest);
}

// Random keys (none included), every digest length, random message lengths with
// the block boundaries forced, random splits: against OpenSSL, and for BLAKE2b also
// against libsodium where its limits allow.
TYPED_TEST(Blake2Test, MatchesPeersOverRandomSplits) {
    ASSERT_GE(sodium_init(), 0);
    TypeParam h;
    fctest::Rng rng(0xB2B2);
    constexpr size_t B = TypeParam::kBlock;
    const size_t boundaries[] = {0, 1, B - 1, B, B + 1, 2 * B, 2 * B + 1};
    for (size_t digest_len = 1; digest_len <= TypeParam::kMax; digest_len++) {
        for (int round = 0; round < 8; round++) {
            const size_t len = round < 7 ? boundaries[round] : rng.below(5 * B);
            const size_t key_len = round % 3 == 0 ? 0 : rng.range(1, TypeParam::kMax);
            const Bytes key = rng.bytes(key_len), msg = rng.bytes(len);
            SCOPED_TRACE("digest " + std::to_string(digest_len) + " key " + std::to_string(key_len) + " msg " +
                         std::to_string(len));
            const Bytes ours = run(h, key, digest_len, msg, rng.split(len, B + 5));
            // OpenSSL's unkeyed digests exist only at the full length.
            if (!key.empty() || digest_len == TypeParam::kMax) {
                EXPECT_EQ(ours, openssl_blake2<TypeParam>(key, digest_len, msg));
            }
            if constexpr (std::is_same_v<TypeParam, B2b>) {
                if (digest_len >= crypto_generichash_BYTES_MIN &&
                    (key.empty() || key.size() >= crypto_generichash_KEYBYTES_MIN)) {
                    Bytes sodium(digest_len);
                    ASSERT_EQ(crypto_generichash(sodium.data(), digest_len, msg.data(), msg.size(),
                                                 key.empty() ? nullptr : key.data(), key.size()),
                              0);
                    EXPECT_EQ(ours, sodium);
                }
            }
        }
    }
}

// The digest length enters the parameter block: a shorter digest is not a prefix
// of the longer one.
TYPED_TEST(Blake2Test, DigestLengthChangesTheOutput) {
    TypeParam h;
    const Bytes msg = {'a', 'b', 'c'};
    const Bytes full = run(h, {}, TypeParam::kMax, msg), half = run(h, {}, TypeParam::kMax / 2, msg);
    EXPECT_NE(half, Bytes(full.begin(), full.begin() + ptrdiff_t(TypeParam::kMax / 2)));
}

// Digests do not change the object; updates afterwards continue the message; a
// copy carries on independently.
TYPED_TEST(Blake2Test, DigestCopyAndContinue) {
    TypeParam h;
    constexpr size_t B = TypeParam::kBlock, M = TypeParam::kMax;
    const Bytes key = fctest::Rng(3).bytes(M / 2), msg = fctest::Rng(4).bytes(3 * B + 7);
    typename TypeParam::State *s = nullptr, *c = nullptr;
    ASSERT_EQ(h.init(&s, key.data(), key.size(), M), STATUS_OK);
    ASSERT_EQ(h.init(&c, &kNoKey, 0, 1), STATUS_OK);
    ASSERT_EQ(h.update(s, msg.data(), B), STATUS_OK);  // exactly one block: still buffered
    Bytes d1(M), d2(M);
    ASSERT_EQ(h.digest(s, d1.data()), STATUS_OK);
    ASSERT_EQ(h.digest(s, d2.data()), STATUS_OK);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(d1, openssl_blake2<TypeParam>(key, M, Bytes(msg.begin(), msg.begin() + B)));
    ASSERT_EQ(h.copy(s, c), STATUS_OK);
    ASSERT_EQ(h.update(s, msg.data() + B, msg.size() - B), STATUS_OK);
    ASSERT_EQ(h.digest(s, d1.data()), STATUS_OK);
    EXPECT_EQ(d1, openssl_blake2<TypeParam>(key, M, msg));
    // The copy still stands after the first block.
    ASSERT_EQ(h.update(c, msg.data() + B, 1), STATUS_OK);
    ASSERT_EQ(h.digest(c, d2.data()), STATUS_OK);
    EXPECT_EQ(d2, openssl_blake2<TypeParam>(key, M, Bytes(msg.begin(), msg.begin() + B + 1)));
    h.destroy(s);
    h.destroy(c);
}

TYPED_TEST(Blake2Test, Refusals) {
    TypeParam h;
    constexpr size_t M = TypeParam::kMax;
    const Bytes key(M + 1, 7);
    static const struct {
        bool null_key;
        size_t key_len, digest_len;
        int status;
    } cases[] = {
        {true, 0, 32, STATUS_BAD_KEY_LENGTH},       // unkeyed still needs a key pointer
        {true, 16, 32, STATUS_BAD_KEY_LENGTH},      //
        {false, M + 1, 16, STATUS_BAD_KEY_LENGTH},  //
        {false, M + 1, 0, STATUS_BAD_KEY_LENGTH},   // the key is checked before the digest length
        {false, 0, 0, STATUS_BAD_DIGEST_LENGTH},    //
        {false, M, M + 1, STATUS_BAD_DIGEST_LENGTH}, {false, 0, SIZE_MAX, STATUS_BAD_DIGEST_LENGTH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key_len) + " digest " + std::to_string(c.digest_len));
        auto *sentinel = reinterpret_cast<typename TypeParam::State *>(&h);
        typename TypeParam::State *s = sentinel;
        EXPECT_EQ(h.init(&s, c.null_key ? nullptr : key.data(), c.key_len, c.digest_len), c.status);
        EXPECT_EQ(s, sentinel) << "pstate written on a refusal";
    }
    EXPECT_EQ(h.init(nullptr, key.data(), 0, 16), STATUS_NULL_ARGUMENT);

    typename TypeParam::State *s = nullptr, *c = nullptr;
    ASSERT_EQ(h.init(&s, key.data(), 0, M), STATUS_OK);
    ASSERT_EQ(h.init(&c, key.data(), 0, M), STATUS_OK);
    uint8_t out[64];
    EXPECT_EQ(h.update(nullptr, key.data(), 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.update(s, nullptr, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.update(s, nullptr, 0), STATUS_OK);
    EXPECT_EQ(h.digest(nullptr, out), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.digest(s, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.copy(nullptr, c), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.copy(s, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(h.destroy(nullptr), STATUS_OK);
    // Still the empty message.
    ASSERT_EQ(h.digest(s, out), STATUS_OK);
    EXPECT_EQ(Bytes(out, out + M), openssl_blake2<TypeParam>({}, M, {}));
    h.destroy(s);
    h.destroy(c);
}

// The byte counter t ends at 2^128 (BLAKE2b) or 2^64 (BLAKE2s) bytes. Placed next
// to its end through the object's layout: the block that would reach it is refused
// in update and in digest (out unwritten), the refusal repeats rather than hashing
// on from a wrapped counter, and one byte less still passes.
TYPED_TEST(Blake2Test, CounterLimit) {
    using Word = typename TypeParam::Word;
    TypeParam h;
    constexpr size_t B = TypeParam::kBlock;
    constexpr Word kTop = Word(~Word(0));
    const Bytes msg = fctest::Rng(5).bytes(3 * B);
    auto set_counter = [](typename TypeParam::State *s, Word low, Word high) {
        auto *raw = reinterpret_cast<uint8_t *>(s) + TypeParam::kCounterOff;
        memcpy(raw, &low, sizeof low);
        memcpy(raw + sizeof low, &high, sizeof high);
    };
    typename TypeParam::State *s = nullptr;
    ASSERT_EQ(h.init(&s, &kNoKey, 0, TypeParam::kMax), STATUS_OK);
    ASSERT_EQ(h.update(s, msg.data(), 10), STATUS_OK);  // 10 bytes wait in the buffer

    Bytes out(TypeParam::kMax, 0xEE);
    set_counter(s, Word(kTop - 9), kTop);  // 10 more bytes reach 2^(2w) exactly
    EXPECT_EQ(h.digest(s, out.data()), STATUS_DATA_LIMIT);
    EXPECT_EQ(out, Bytes(TypeParam::kMax, 0xEE));
    set_counter(s, Word(kTop - 10), kTop);  // the last byte before the end
    EXPECT_EQ(h.digest(s, out.data()), STATUS_OK);

    set_counter(s, Word(kTop - B + 1), kTop);  // the buffered block cannot be counted
    EXPECT_EQ(h.update(s, msg.data(), 2 * B), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.update(s, msg.data(), 1), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.update(s, msg.data(), 2 * B), STATUS_DATA_LIMIT);
    h.destroy(s);
}

// A refusal sticks also when it meets a block compressed straight from the
// caller's buffer: that block is not dropped, so a later small update cannot slip
// into the buffer and the digest cannot succeed over a message with data missing.
TYPED_TEST(Blake2Test, CounterLimitRefusalSticks) {
    using Word = typename TypeParam::Word;
    TypeParam h;
    constexpr size_t B = TypeParam::kBlock;
    constexpr Word kTop = Word(~Word(0));
    const Bytes msg = fctest::Rng(6).bytes(3 * B + 1);
    typename TypeParam::State *s = nullptr, *c = nullptr;
    ASSERT_EQ(h.init(&s, &kNoKey, 0, TypeParam::kMax), STATUS_OK);
    ASSERT_EQ(h.init(&c, &kNoKey, 0, TypeParam::kMax), STATUS_OK);
    // Two blocks short of 2^(2w): the buffered block passes, the next one (taken
    // from the caller's buffer) is refused.
    const Word low = Word(kTop - 2 * B + 1), high = kTop;
    memcpy(reinterpret_cast<uint8_t *>(s) + TypeParam::kCounterOff, &low, sizeof low);
    memcpy(reinterpret_cast<uint8_t *>(s) + TypeParam::kCounterOff + sizeof low, &high, sizeof high);
    EXPECT_EQ(h.update(s, msg.data(), msg.size()), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.update(s, msg.data(), 10), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.update(s, nullptr, 0), STATUS_OK);
    Bytes out(TypeParam::kMax, 0xEE);
    EXPECT_EQ(h.digest(s, out.data()), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.copy(s, c), STATUS_OK);  // a copy carries the refusal
    EXPECT_EQ(h.digest(c, out.data()), STATUS_DATA_LIMIT);
    EXPECT_EQ(h.update(c, msg.data(), 1), STATUS_DATA_LIMIT);
    EXPECT_EQ(out, Bytes(TypeParam::kMax, 0xEE));
    h.destroy(s);
    h.destroy(c);
}

// The host keeps the first digest_len bytes and streams in chunks.
TYPED_TEST(Blake2Test, HostCompositions) {
    constexpr size_t M = TypeParam::kMax;
    const Bytes key = fctest::Rng(8).bytes(M / 2), msg = fctest::Rng(9).bytes(1000);
    auto one_shot = TypeParam::kHost == flatcrypt::Blake2Kind::b ? &flatcrypt::blake2b : &flatcrypt::blake2s;
    EXPECT_EQ(one_shot(msg.data(), msg.size(), M, nullptr, 0, flatcrypt::library_dir()),
              openssl_blake2<TypeParam>({}, M, msg));
    EXPECT_EQ(one_shot(msg.data(), msg.size(), 20, key.data(), key.size(), flatcrypt::library_dir()),
              openssl_blake2<TypeParam>(key, 20, msg));
    EXPECT_EQ(one_shot(nullptr, 0, 7, key.data(), key.size(), flatcrypt::library_dir()),
              openssl_blake2<TypeParam>(key, 7, {}));
    EXPECT_THROW(one_shot(msg.data(), 1, M + 1, nullptr, 0, flatcrypt::library_dir()), flatcrypt::StatusError);
    EXPECT_THROW(one_shot(msg.data(), 1, M, nullptr, 3, flatcrypt::library_dir()), std::invalid_argument);

    flatcrypt::Blake2 b(TypeParam::kHost, 24, key.data(), key.size());
    for (size_t at = 0; at < msg.size(); at += 77) b.update(msg.data() + at, std::min<size_t>(77, msg.size() - at));
    EXPECT_EQ(b.digest(), openssl_blake2<TypeParam>(key, 24, msg));
    EXPECT_EQ(b.digest(), openssl_blake2<TypeParam>(key, 24, msg));
}
