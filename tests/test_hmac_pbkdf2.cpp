// HMAC and PBKDF2-HMAC over SHA-256 and MD5: the PBKDF2 assists directly (their
// refusals, the prepared objects left untouched, prefixes that leave bytes
// buffered, shared use from threads) and through the host's hmac/pbkdf2_hmac,
// against OpenSSL and the Wycheproof suites.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <thread>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/md5_hash.h"
#include "flatcrypt/sha256_hash.h"
#include "flatcrypt/status.h"
#include "hmac.hpp"

namespace {

using fctest::Bytes;
using flatcrypt::PrfHash;

const EVP_MD *evp(PrfHash h) { return h == PrfHash::sha256 ? EVP_sha256() : EVP_md5(); }
const char *name(PrfHash h) { return h == PrfHash::sha256 ? "sha256" : "md5"; }

Bytes openssl_pbkdf2(PrfHash h, const Bytes &pw, const Bytes &salt, uint64_t c, size_t dk_len) {
    Bytes dk(dk_len);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.data()), int(pw.size()), salt.data(),
                                int(salt.size()), int(c), evp(h), int(dk_len), dk.data()),
              1);
    return dk;
}

Bytes openssl_hmac(PrfHash h, const Bytes &key, const Bytes &msg) {
    Bytes tag(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    static const uint8_t none = 0;
    HMAC(evp(h), key.empty() ? &none : key.data(), int(key.size()), msg.empty() ? &none : msg.data(), msg.size(),
         tag.data(), &len);
    tag.resize(len);
    return tag;
}

const uint8_t *ptr(const Bytes &b) {
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

// The host's functions against OpenSSL: keys shorter than, equal to and longer
// than the 64-byte block, empty inputs, several output blocks with a partial
// last one, and iteration counts around 1.
TEST(HostHmac, MatchesOpenSslOverRandomKeysAndMessages) {
    fctest::Rng rng(2104);
    for (PrfHash h : {PrfHash::sha256, PrfHash::md5}) {
        for (size_t key_len : {0, 1, 20, 63, 64, 65, 100, 200}) {
            const Bytes key = rng.bytes(key_len), msg = rng.bytes(rng.range(0, 300));
            SCOPED_TRACE(std::string(name(h)) + " key " + std::to_string(key_len));
            EXPECT_EQ(fctest::hex(flatcrypt::hmac(h, key.data(), key.size(), msg.data(), msg.size())),
                      fctest::hex(openssl_hmac(h, key, msg)));
        }
    }
}

TEST(HostPbkdf2, MatchesOpenSslPkcs5Pbkdf2Hmac) {
    fctest::Rng rng(8018);
    struct Case {
        size_t pw_len, salt_len;
        uint64_t c;
        size_t dk_len;
    };
    const Case cases[] = {{8, 4, 1, 32},    {8, 4, 2, 32},        {0, 0, 3, 16},  {64, 16, 7, 64},
                          {65, 16, 50, 65}, {100, 40, 1000, 100}, {20, 64, 2, 1}, {33, 1, 4097, 33}};
    for (PrfHash h : {PrfHash::sha256, PrfHash::md5}) {
        for (const auto &c : cases) {
            const Bytes pw = rng.bytes(c.pw_len), salt = rng.bytes(c.salt_len);
            SCOPED_TRACE(std::string(name(h)) + " pw " + std::to_string(c.pw_len) + " c " + std::to_string(c.c) +
                         " dk " + std::to_string(c.dk_len));
            EXPECT_EQ(
                fctest::hex(flatcrypt::pbkdf2_hmac(h, pw.data(), pw.size(), salt.data(), salt.size(), c.c, c.dk_len)),
                fctest::hex(openssl_pbkdf2(h, pw, salt, c.c, c.dk_len)));
        }
    }
}

TEST(HostPbkdf2, RejectsWhatRfc8018Forbids) {
    const uint8_t pw[] = {1, 2, 3};
    EXPECT_THROW(flatcrypt::pbkdf2_hmac(PrfHash::sha256, pw, 3, pw, 3, 0, 32), std::invalid_argument);
    EXPECT_THROW(flatcrypt::pbkdf2_hmac(PrfHash::md5, pw, 3, pw, 3, 1, 0), std::invalid_argument);
    EXPECT_THROW(flatcrypt::pbkdf2_hmac(PrfHash::sha256, nullptr, 3, pw, 3, 1, 32), std::invalid_argument);
    EXPECT_THROW(flatcrypt::hmac(PrfHash::sha256, pw, 3, nullptr, 1), std::invalid_argument);
    EXPECT_THROW(flatcrypt::hmac(PrfHash::sha256, pw, 3, pw, 3, "/nonexistent"), flatcrypt::LoadError);
}

// Wycheproof: HMAC-SHA-256 with full and truncated tags, and PBKDF2-HMAC-SHA-256.
nlohmann::json load_suite(const std::string &file) {
    const std::string dir = fctest::vectors_dir();
    if (dir.empty()) return nullptr;
    std::ifstream in(dir + "/wycheproof/" + file);
    if (!in) return nullptr;
    return nlohmann::json::parse(in);
}

TEST(Wycheproof, HmacSha256) {
    const auto suite = load_suite("hmac_sha256_test.json");
    if (suite.is_null()) GTEST_SKIP() << "hmac_sha256_test.json not found under " << FLATCRYPT_VECTORS_DIR;
    size_t count = 0;
    for (const auto &group : suite["testGroups"]) {
        const size_t tag_bytes = group["tagSize"].get<size_t>() / 8;
        for (const auto &t : group["tests"]) {
            const Bytes key = fctest::unhex(t["key"]), msg = fctest::unhex(t["msg"]), tag = fctest::unhex(t["tag"]);
            Bytes ours = flatcrypt::hmac(PrfHash::sha256, ptr(key), key.size(), ptr(msg), msg.size());
            ours.resize(tag_bytes);
            const bool valid = t["result"] == "valid";
            EXPECT_EQ(ours == tag, valid) << "tcId " << t["tcId"];
            count++;
        }
    }
    EXPECT_GT(count, 0u);
}

TEST(Wycheproof, Pbkdf2HmacSha256) {
    const auto suite = load_suite("pbkdf2_hmacsha256_test.json");
    if (suite.is_null()) GTEST_SKIP() << "pbkdf2_hmacsha256_test.json not found under " << FLATCRYPT_VECTORS_DIR;
    size_t count = 0;
    for (const auto &group : suite["testGroups"]) {
        for (const auto &t : group["tests"]) {
            const Bytes pw = fctest::unhex(t["password"]), salt = fctest::unhex(t["salt"]);
            const uint64_t c = t["iterationCount"];
            const size_t dk_len = t["dkLen"];
            const Bytes dk =
                flatcrypt::pbkdf2_hmac(PrfHash::sha256, ptr(pw), pw.size(), ptr(salt), salt.size(), c, dk_len);
            EXPECT_EQ(fctest::hex(dk) == std::string(t["dk"]), t["result"] == "valid") << "tcId " << t["tcId"];
            count++;
        }
    }
    EXPECT_GT(count, 0u);
}

// The assists driven directly, the way the host prepares them.
template <class State>
struct AssistApi {
    size_t n;
    std::function<int(State **)> init;
    std::function<int(State *, const uint8_t *, size_t)> update;
    std::function<int(const State *, uint8_t *)> digest;
    std::function<int(const State *, State *)> copy;
    std::function<int(State *)> destroy;
    std::function<int(const State *, const State *, const uint8_t *, uint8_t *, uint64_t)> assist;
};

AssistApi<sha256State> sha256_api() {
    AssistApi<sha256State> a{32, {}, {}, {}, {}, {}, {}};
    const auto &lib = fctest::lib<flatcrypt::api::sha256_hash>();
    auto digest = lib.SHA256_digest;
    auto assist = lib.SHA256_pbkdf2_hmac_assist;
    a.init = lib.SHA256_init;
    a.update = lib.SHA256_update;
    a.digest = [digest](const sha256State *s, uint8_t *o) { return digest(s, o, 32); };
    a.copy = lib.SHA256_copy;
    a.destroy = lib.SHA256_destroy;
    a.assist = [assist](const sha256State *i, const sha256State *o, const uint8_t *u, uint8_t *t, uint64_t c) {
        return assist(i, o, u, t, c, 32);
    };
    return a;
}

AssistApi<md5State> md5_api() {
    AssistApi<md5State> a{16, {}, {}, {}, {}, {}, {}};
    const auto &lib = fctest::lib<flatcrypt::api::md5_hash>();
    a.init = lib.MD5_init;
    a.update = lib.MD5_update;
    a.digest = lib.MD5_digest;
    a.copy = lib.MD5_copy;
    a.destroy = lib.MD5_destroy;
    a.assist = lib.MD5_pbkdf2_hmac_assist;
    return a;
}

// Inner and outer objects that have absorbed the given prefixes, and the raw
// bytes of both for checking that the assist leaves them alone.
template <class State>
struct Prepared {
    const AssistApi<State> &api;
    State *inner = nullptr, *outer = nullptr;
    Prepared(const AssistApi<State> &a, const Bytes &ip, const Bytes &op) : api(a) {
        EXPECT_EQ(api.init(&inner), STATUS_OK);
        EXPECT_EQ(api.init(&outer), STATUS_OK);
        EXPECT_EQ(api.update(inner, ptr(ip), ip.size()), STATUS_OK);
        EXPECT_EQ(api.update(outer, ptr(op), op.size()), STATUS_OK);
    }
    ~Prepared() {
        api.destroy(inner);
        api.destroy(outer);
    }
    // Object sizes: h, buf, curlen and the counters (and SHA-256's digest_size).
    static constexpr size_t kSize = std::is_same_v<State, sha256State> ? 120 : 96;
    Bytes raw() const {
        const auto *i = reinterpret_cast<const uint8_t *>(inner);
        const auto *o = reinterpret_cast<const uint8_t *>(outer);
        Bytes b(i, i + kSize);
        b.insert(b.end(), o, o + kSize);
        return b;
    }
};

// U_j = H(outer prefix || H(inner prefix || U_{j-1})), XORed over j, through OpenSSL.
Bytes reference_chain(PrfHash h, const Bytes &ip, const Bytes &op, const Bytes &u1, uint64_t c) {
    const EVP_MD *md = evp(h);
    Bytes u = u1, t = u1, inner_out(u1.size());
    unsigned len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (uint64_t j = 1; j < c; j++) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, ip.data(), ip.size());
        EVP_DigestUpdate(ctx, u.data(), u.size());
        EVP_DigestFinal_ex(ctx, inner_out.data(), &len);
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, op.data(), op.size());
        EVP_DigestUpdate(ctx, inner_out.data(), inner_out.size());
        EVP_DigestFinal_ex(ctx, u.data(), &len);
        for (size_t i = 0; i < t.size(); i++) t[i] ^= u[i];
    }
    EVP_MD_CTX_free(ctx);
    return t;
}

template <class State>
void check_assist_against_chain(const AssistApi<State> &api, PrfHash h) {
    fctest::Rng rng(h == PrfHash::sha256 ? 256 : 5);
    // Key blocks (the HMAC case, one compression each) and prefixes that leave
    // bytes buffered, so both ways through the assist are taken.
    const std::pair<size_t, size_t> prefixes[] = {{64, 64}, {128, 64}, {64, 0}, {10, 70}, {55, 56}, {63, 127}};
    for (const auto &[ilen, olen] : prefixes) {
        for (uint64_t c : {1, 2, 3, 100}) {
            const Bytes ip = rng.bytes(ilen), op = rng.bytes(olen), u1 = rng.bytes(api.n);
            SCOPED_TRACE(std::string(name(h)) + " prefixes " + std::to_string(ilen) + "/" + std::to_string(olen) +
                         " c " + std::to_string(c));
            Prepared<State> p(api, ip, op);
            const Bytes before = p.raw();
            Bytes t(api.n);
            ASSERT_EQ(api.assist(p.inner, p.outer, u1.data(), t.data(), c), STATUS_OK);
            EXPECT_EQ(fctest::hex(t), fctest::hex(reference_chain(h, ip, op, u1, c)));
            EXPECT_EQ(p.raw(), before) << "the prepared objects were written";
        }
    }
}

TEST(Pbkdf2Assist, Sha256FollowsTheChainOverAnyPreparedObjects) {
    check_assist_against_chain(sha256_api(), PrfHash::sha256);
}

TEST(Pbkdf2Assist, Md5FollowsTheChainOverAnyPreparedObjects) { check_assist_against_chain(md5_api(), PrfHash::md5); }

// Refusals: null pointers before the count, zero iterations, a digest length
// other than the objects' (SHA-256 only); nothing is written.
TEST(Pbkdf2Assist, Refusals) {
    const auto sha = sha256_api();
    const auto md5 = md5_api();
    auto sha_assist = fctest::lib<flatcrypt::api::sha256_hash>().SHA256_pbkdf2_hmac_assist;
    Prepared<sha256State> ps(sha, Bytes(64, 1), Bytes(64, 2));
    Prepared<md5State> pm(md5, Bytes(64, 1), Bytes(64, 2));
    const Bytes u1(32, 0x42);
    Bytes t(32, 0xee);
    const Bytes untouched = t;
    for (uint64_t c : {0, 5}) {
        EXPECT_EQ(sha_assist(nullptr, ps.outer, u1.data(), t.data(), c, 32), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(sha_assist(ps.inner, nullptr, u1.data(), t.data(), c, 32), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(sha_assist(ps.inner, ps.outer, nullptr, t.data(), c, 32), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(sha_assist(ps.inner, ps.outer, u1.data(), nullptr, c, 32), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(md5.assist(nullptr, pm.outer, u1.data(), t.data(), c), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(md5.assist(pm.inner, nullptr, u1.data(), t.data(), c), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(md5.assist(pm.inner, pm.outer, nullptr, t.data(), c), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(md5.assist(pm.inner, pm.outer, u1.data(), nullptr, c), STATUS_NULL_ARGUMENT);
    }
    EXPECT_EQ(sha_assist(ps.inner, ps.outer, u1.data(), t.data(), 0, 32), STATUS_BAD_ROUNDS);
    EXPECT_EQ(sha_assist(ps.inner, ps.outer, u1.data(), t.data(), 0, 16), STATUS_BAD_ROUNDS);
    EXPECT_EQ(md5.assist(pm.inner, pm.outer, u1.data(), t.data(), 0), STATUS_BAD_ROUNDS);
    for (size_t n : {0, 16, 31, 33})
        EXPECT_EQ(sha_assist(ps.inner, ps.outer, u1.data(), t.data(), 3, n), STATUS_BAD_DIGEST_LENGTH) << n;
    EXPECT_EQ(t, untouched);
    // One iteration is U1 itself.
    ASSERT_EQ(sha_assist(ps.inner, ps.outer, u1.data(), t.data(), 1, 32), STATUS_OK);
    EXPECT_EQ(t, u1);
    Bytes t16(16);
    ASSERT_EQ(md5.assist(pm.inner, pm.outer, u1.data(), t16.data(), 1), STATUS_OK);
    EXPECT_EQ(t16, Bytes(u1.begin(), u1.begin() + 16));
}

// White-box access to the two fields the next tests forge; the layouts are
// fixed: SHA-256 has h[8], buf, curlen, totbits (two halves, low first, so a
// little-endian 64-bit value), digest_size; MD5 has h[4], buf, curlen, totbits.
template <class State>
uint8_t *field(State *s, size_t sha_at, size_t md5_at) {
    return reinterpret_cast<uint8_t *>(s) + (std::is_same_v<State, sha256State> ? sha_at : md5_at);
}
template <class State>
void set_curlen(State *s, uint32_t v) {
    memcpy(field(s, 96, 80), &v, sizeof v);
}
template <class State>
void set_totbits(State *s, uint64_t v) {
    memcpy(field(s, 100, 88), &v, sizeof v);
}

// U2 = H(outer || H(inner || U1)) through the library's own update and digest
// on copies: the hash a prepared pair stands for, even with a forged counter.
template <class State>
Bytes second_u(const AssistApi<State> &api, const State *inner, const State *outer, const Bytes &u1) {
    Prepared<State> p(api, Bytes(), Bytes());
    Bytes x(api.n), u2(api.n);
    EXPECT_EQ(api.copy(inner, p.inner), STATUS_OK);
    EXPECT_EQ(api.update(p.inner, u1.data(), u1.size()), STATUS_OK);
    EXPECT_EQ(api.digest(p.inner, x.data()), STATUS_OK);
    EXPECT_EQ(api.copy(outer, p.outer), STATUS_OK);
    EXPECT_EQ(api.update(p.outer, x.data(), x.size()), STATUS_OK);
    EXPECT_EQ(api.digest(p.outer, u2.data()), STATUS_OK);
    return u2;
}

// A prepared object that has reached the 2^64-bit data limit, or that U would
// take there, stands for no hash: the assists refuse it with STATUS_DATA_LIMIT
// and write nothing, whatever the count. One that U leaves below the limit is
// served. The counter is forged one block short of the limit, then `fill`
// bytes are absorbed (a whole block reaches the limit).
template <class State>
void check_assist_near_the_limit(const AssistApi<State> &api) {
    const size_t n = api.n;
    const Bytes u1 = fctest::Rng(31).bytes(n), block = fctest::Rng(32).bytes(64);
    const std::pair<size_t, int> cases[] = {
        {64, STATUS_DATA_LIMIT}, {64 - n, STATUS_DATA_LIMIT}, {63 - n, STATUS_OK}, {0, STATUS_OK}};
    for (const auto &[fill, status] : cases) {
        for (bool forge_inner : {true, false}) {
            for (uint64_t c : {1, 2}) {
                SCOPED_TRACE("fill " + std::to_string(fill) + (forge_inner ? " inner" : " outer") + " c " +
                             std::to_string(c));
                Prepared<State> p(api, Bytes(64, 0x36), Bytes(64, 0x5c));
                State *forged = forge_inner ? p.inner : p.outer;
                set_totbits(forged, ~uint64_t(511));
                ASSERT_EQ(api.update(forged, block.data(), fill), fill == 64 ? STATUS_DATA_LIMIT : STATUS_OK);
                Bytes t(n, 0xee);
                ASSERT_EQ(api.assist(p.inner, p.outer, u1.data(), t.data(), c), status);
                if (status != STATUS_OK) {
                    EXPECT_EQ(t, Bytes(n, 0xee));
                    continue;
                }
                Bytes expected = u1;
                if (c == 2) {
                    const Bytes u2 = second_u(api, p.inner, p.outer, u1);
                    for (size_t i = 0; i < n; i++) expected[i] ^= u2[i];
                }
                EXPECT_EQ(fctest::hex(t), fctest::hex(expected));
            }
        }
    }
}

TEST(Pbkdf2Assist, Sha256RefusesObjectsAtTheDataLimit) { check_assist_near_the_limit(sha256_api()); }

TEST(Pbkdf2Assist, Md5RefusesObjectsAtTheDataLimit) { check_assist_near_the_limit(md5_api()); }

// A corrupted fill level in a prepared object (inner or outer, on the assist's
// path for buffered bytes or not) aborts through the update's own assertion
// before the assist touches anything.
TEST(Pbkdf2AssistDeathTest, CorruptedFillLevelAbortsAsTheUpdateDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto sha = sha256_api();
    const auto md5 = md5_api();
    const Bytes u1(32, 0x42);
    Bytes t(32);
    for (uint32_t curlen : {64u, 100u}) {
        for (bool corrupt_inner : {true, false}) {
            for (size_t other_fill : {0, 10}) {
                SCOPED_TRACE("curlen " + std::to_string(curlen) + (corrupt_inner ? " inner" : " outer") +
                             " other fill " + std::to_string(other_fill));
                Prepared<md5State> pm(md5, Bytes(64 + other_fill, 1), Bytes(64 + other_fill, 2));
                set_curlen(corrupt_inner ? pm.inner : pm.outer, curlen);
                EXPECT_DEATH(md5.assist(pm.inner, pm.outer, u1.data(), t.data(), 2),
                             testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("MD5_update"),
                                            testing::HasSubstr("src/MD5")));
                Prepared<sha256State> ps(sha, Bytes(64 + other_fill, 1), Bytes(64 + other_fill, 2));
                set_curlen(corrupt_inner ? ps.inner : ps.outer, curlen);
                EXPECT_DEATH(sha.assist(ps.inner, ps.outer, u1.data(), t.data(), 2),
                             testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("SHA256_update"),
                                            testing::HasSubstr("src/hash_SHA2_template")));
            }
        }
    }
}

// One prepared pair serves several threads at once, each with its own U1.
TEST(Pbkdf2Assist, OnePreparedPairFromSeveralThreads) {
    const auto api = sha256_api();
    fctest::Rng rng(99);
    const Bytes ip = rng.bytes(64), op = rng.bytes(64);
    Prepared<sha256State> p(api, ip, op);
    constexpr int kThreads = 4;
    std::vector<Bytes> u1s, results(kThreads, Bytes(32));
    for (int i = 0; i < kThreads; i++) u1s.push_back(rng.bytes(32));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back(
            [&, i] { api.assist(p.inner, p.outer, u1s[size_t(i)].data(), results[size_t(i)].data(), 2000); });
    for (auto &th : threads) th.join();
    for (int i = 0; i < kThreads; i++)
        EXPECT_EQ(fctest::hex(results[size_t(i)]),
                  fctest::hex(reference_chain(PrfHash::sha256, ip, op, u1s[size_t(i)], 2000)));
}

}  // namespace
