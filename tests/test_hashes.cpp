// SHA-256, MD5, MD4, MD2 and RIPEMD-160 through their deliverables: the
// published suites, differential runs against OpenSSL and Nettle over random
// messages in random splits, the life cycle (digest leaves the object alone,
// copies are independent), every refusal, the length limits and the assertions.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD4 and RIPEMD-160 are in OpenSSL's low-level API only

#include <nettle/md2.h>
#include <nettle/md4.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

// Nettle maps md2_init and friends to its own names with macros; ours keep theirs.
#undef md2_init
#undef md2_update
#undef md2_digest
#undef md4_init
#undef md4_update
#undef md4_digest

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <thread>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/md2_hash.h"
#include "flatcrypt/md4_hash.h"
#include "flatcrypt/md5_hash.h"
#include "flatcrypt/ripemd160_hash.h"
#include "flatcrypt/sha256_hash.h"
#include "flatcrypt/status.h"

namespace {

using fctest::Bytes;

// One hash deliverable seen through a common shape (objects as void *).
struct HashApi {
    std::string lib_name;
    size_t digest_len = 0;
    size_t object_size = 0;  // of the state struct, for byte comparisons
    std::function<Bytes(const Bytes &)> peer;
    std::function<int(void **)> init;
    std::function<int(void *, const uint8_t *, size_t)> update;
    std::function<int(const void *, uint8_t *)> digest;
    std::function<int(const void *, void *)> copy;
    std::function<int(void *)> destroy;
};

template <class State, class Init, class Update, class Digest, class Copy, class Destroy>
void bind(HashApi &api, Init init, Update update, Digest digest, Copy copy, Destroy destroy) {
    api.init = [init](void **p) { return init(reinterpret_cast<State **>(p)); };
    api.update = [update](void *s, const uint8_t *in, size_t n) { return update(static_cast<State *>(s), in, n); };
    api.digest = [digest](const void *s, uint8_t *out) { return digest(static_cast<const State *>(s), out); };
    api.copy = [copy](const void *a, void *b) { return copy(static_cast<const State *>(a), static_cast<State *>(b)); };
    api.destroy = [destroy](void *s) { return destroy(static_cast<State *>(s)); };
}

Bytes openssl_sha256(const Bytes &m) {
    Bytes d(32);
    SHA256(m.data(), m.size(), d.data());
    return d;
}
Bytes openssl_md5(const Bytes &m) {
    Bytes d(16);
    MD5(m.data(), m.size(), d.data());
    return d;
}
Bytes openssl_md4(const Bytes &m) {
    Bytes d(16);
    MD4(m.data(), m.size(), d.data());
    return d;
}
Bytes openssl_ripemd160(const Bytes &m) {
    Bytes d(20);
    RIPEMD160(m.data(), m.size(), d.data());
    return d;
}
Bytes nettle_md2(const Bytes &m) {
    md2_ctx ctx;
    nettle_md2_init(&ctx);
    nettle_md2_update(&ctx, m.size(), m.data());
    Bytes d(16);
    nettle_md2_digest(&ctx, d.size(), d.data());
    return d;
}
Bytes nettle_md4(const Bytes &m) {
    md4_ctx ctx;
    nettle_md4_init(&ctx);
    nettle_md4_update(&ctx, m.size(), m.data());
    Bytes d(16);
    nettle_md4_digest(&ctx, d.size(), d.data());
    return d;
}

// Mirrors of the state layouts, for the white-box cases (counters near their
// limits, corrupted fill levels).
struct Sha256Layout {
    uint32_t h[8];
    uint8_t buf[64];
    uint32_t curlen;
    uint32_t totbits[2];
    uint64_t digest_size;
};
struct Md5Layout {
    uint32_t h[4];
    uint8_t buf[64];
    uint32_t curlen;
    uint64_t totbits;
};
struct Md4Layout {
    uint32_t h[4];
    uint64_t totbits;
    uint8_t buf[64];
    uint32_t count;
};
struct Md2Layout {
    uint8_t checksum[16];
    uint8_t x[48];
    uint32_t count;
    uint8_t buf[16];
};
struct Ripemd160Layout {
    uint32_t h[5];
    uint64_t totbits;
    uint8_t buf[64];
    uint32_t bufpos;
};

HashApi make_api(const std::string &name) {
    HashApi api;
    api.lib_name = name;
    if (name == "sha256_hash") {
        const auto &lib = fctest::lib<flatcrypt::api::sha256_hash>();
        api.digest_len = 32;
        api.object_size = sizeof(Sha256Layout);
        api.peer = openssl_sha256;
        auto digest = lib.SHA256_digest;
        bind<sha256State>(
            api, lib.SHA256_init, lib.SHA256_update,
            [digest](const sha256State *s, uint8_t *out) { return digest(s, out, 32); }, lib.SHA256_copy,
            lib.SHA256_destroy);
    } else if (name == "md5_hash") {
        const auto &lib = fctest::lib<flatcrypt::api::md5_hash>();
        api.digest_len = 16;
        api.object_size = sizeof(Md5Layout);
        api.peer = openssl_md5;
        bind<md5State>(api, lib.MD5_init, lib.MD5_update, lib.MD5_digest, lib.MD5_copy, lib.MD5_destroy);
    } else if (name == "md4_hash") {
        const auto &lib = fctest::lib<flatcrypt::api::md4_hash>();
        api.digest_len = 16;
        api.object_size = sizeof(Md4Layout);
        api.peer = openssl_md4;
        bind<md4State>(api, lib.md4_init, lib.md4_update, lib.md4_digest, lib.md4_copy, lib.md4_destroy);
    } else if (name == "md2_hash") {
        const auto &lib = fctest::lib<flatcrypt::api::md2_hash>();
        api.digest_len = 16;
        api.object_size = sizeof(Md2Layout);
        api.peer = nettle_md2;
        bind<md2State>(api, lib.md2_init, lib.md2_update, lib.md2_digest, lib.md2_copy, lib.md2_destroy);
    } else {
        const auto &lib = fctest::lib<flatcrypt::api::ripemd160_hash>();
        api.digest_len = 20;
        api.object_size = sizeof(Ripemd160Layout);
        api.peer = openssl_ripemd160;
        bind<ripemd160State>(api, lib.ripemd160_init, lib.ripemd160_update, lib.ripemd160_digest, lib.ripemd160_copy,
                             lib.ripemd160_destroy);
    }
    return api;
}

// The updates refuse a null pointer even for no bytes, and an empty vector may
// have one.
const uint8_t *ptr(const Bytes &b) {
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

// An object that is destroyed at the end of the scope.
class Obj {
public:
    explicit Obj(const HashApi &api) : api_(api) { EXPECT_EQ(api_.init(&p_), STATUS_OK); }
    ~Obj() { api_.destroy(p_); }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    void *get() const { return p_; }
    template <class Layout>
    Layout *as() const {
        return static_cast<Layout *>(p_);
    }
    void feed(const Bytes &m, const std::vector<size_t> &pieces) {
        size_t at = 0;
        for (size_t n : pieces) {
            ASSERT_EQ(api_.update(p_, ptr(m) + at, n), STATUS_OK);
            at += n;
        }
        ASSERT_EQ(at, m.size());
    }
    void feed(const Bytes &m) { feed(m, {m.size()}); }
    Bytes digest() const {
        Bytes d(api_.digest_len);
        EXPECT_EQ(api_.digest(p_, d.data()), STATUS_OK);
        return d;
    }
    Bytes raw() const {
        const auto *b = static_cast<const uint8_t *>(p_);
        return Bytes(b, b + api_.object_size);
    }

private:
    const HashApi &api_;
    void *p_ = nullptr;
};

Bytes repeat(const std::string &s, size_t times) {
    Bytes m;
    m.reserve(s.size() * times);
    for (size_t i = 0; i < times; i++) m.insert(m.end(), s.begin(), s.end());
    return m;
}

struct Vector {
    const char *msg;
    size_t times;
    const char *hex;
};

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits = "1234567890";

// Published suites. The RFC 1319/1320/1321 suites share their messages; the
// million-a lines are the long-message checks of FIPS 180-4's examples and the
// RIPEMD-160 page.
std::vector<Vector> published(const std::string &lib) {
    if (lib == "sha256_hash")  // FIPS 180-4 examples (NIST CSRC), and one million a
        return {{"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    if (lib == "md5_hash")  // RFC 1321 A.5
        return {{"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
                {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
                {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
                {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
                {kAlphabet.c_str(), 1, "c3fcd3d76192e4007dfb496cca67e13b"},
                {kAlnum.c_str(), 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
                {kDigits.c_str(), 8, "57edf4a22be3c955ac49da2e2107b67a"}};
    if (lib == "md4_hash")  // RFC 1320 A.5
        return {{"", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
                {"a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
                {"abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
                {"message digest", 1, "d9130a8164549fe818874806e1c7014b"},
                {kAlphabet.c_str(), 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
                {kAlnum.c_str(), 1, "043f8582f241db351ce627e153e7f0e4"},
                {kDigits.c_str(), 8, "e33b4ddc9c38f2199c3e7b164fcc0536"}};
    if (lib == "md2_hash")  // RFC 1319 A.5
        return {{"", 1, "8350e5a3e24c153df2275c9f80692773"},
                {"a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
                {"abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
                {"message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
                {kAlphabet.c_str(), 1, "4e8ddff3650292ab5a4108c3aa47940b"},
                {kAlnum.c_str(), 1, "da33def2a42df13975352846c30338cd"},
                {kDigits.c_str(), 8, "d5976f79d83d3a0dc9806c3c66f3efd8"}};
    // RIPEMD-160 test vectors of its designers
    return {{"", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
            {"a", 1, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
            {"abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
            {"message digest", 1, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
            {kAlphabet.c_str(), 1, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
            {kAlnum.c_str(), 1, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
            {kDigits.c_str(), 8, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
            {"a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"}};
}

class Hashes : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { api_ = make_api(GetParam()); }
    HashApi api_;
};

TEST_P(Hashes, PublishedSuiteInOneUpdateBytewiseAndRandomPieces) {
    fctest::Rng rng(1319);
    for (const auto &v : published(api_.lib_name)) {
        const Bytes m = repeat(v.msg, v.times);
        SCOPED_TRACE(std::string(v.msg).substr(0, 20) + " x" + std::to_string(v.times));
        ASSERT_EQ(fctest::hex(api_.peer(m)), v.hex) << "table disagrees with the peer";
        {
            Obj o(api_);
            o.feed(m);
            EXPECT_EQ(fctest::hex(o.digest()), v.hex);
        }
        if (m.size() <= 1000) {
            Obj o(api_);
            o.feed(m, std::vector<size_t>(m.size(), 1));
            EXPECT_EQ(fctest::hex(o.digest()), v.hex);
        }
        Obj o(api_);
        o.feed(m, rng.split(m.size(), m.size() > 1000 ? 100000 : 70));
        EXPECT_EQ(fctest::hex(o.digest()), v.hex);
    }
}

// Random messages in random splits, misaligned, against the peer; every length
// up to two blocks and a byte is included, so every fill level meets the
// padding (55/56 decide whether it needs a second compression) with and
// without a whole block before it.
TEST_P(Hashes, MatchesPeerOverRandomMessagesAndSplits) {
    fctest::Rng rng(20240301);
    std::vector<size_t> lengths = {4096};
    for (size_t len = 0; len <= 129; len++) lengths.push_back(len);
    for (int i = 0; i < 150; i++) lengths.push_back(rng.range(0, 1500));
    for (size_t len : lengths) {
        const Bytes m = rng.bytes(len);
        SCOPED_TRACE("length " + std::to_string(len));
        // Copy behind a random offset so input pointers are not aligned.
        const size_t shift = rng.below(8);
        Bytes shifted(shift + len);
        std::copy(m.begin(), m.end(), shifted.begin() + long(shift));
        Obj o(api_);
        size_t at = 0;
        for (size_t n : rng.split(len, rng.range(1, 200))) {
            ASSERT_EQ(api_.update(o.get(), ptr(shifted) + shift + at, n), STATUS_OK);
            at += n;
        }
        EXPECT_EQ(fctest::hex(o.digest()), fctest::hex(api_.peer(m)));
    }
}

// The object after an update does not depend on how the message was split:
// byte by byte (every byte through the buffer) and in long updates (whole
// blocks in runs) leave the same bytes, the buffer's stale tail included.
TEST_P(Hashes, ObjectBytesDoNotDependOnTheSplit) {
    fctest::Rng rng(64);
    for (size_t len : {size_t(64), size_t(65), size_t(127), size_t(128), size_t(200), size_t(640), size_t(1000)}) {
        const Bytes m = rng.bytes(len);
        SCOPED_TRACE("length " + std::to_string(len));
        Obj bytewise(api_), whole(api_), pieces(api_);
        bytewise.feed(m, std::vector<size_t>(len, 1));
        whole.feed(m);
        pieces.feed(m, rng.split(len, rng.range(1, 150)));
        EXPECT_EQ(fctest::hex(whole.raw()), fctest::hex(bytewise.raw()));
        EXPECT_EQ(fctest::hex(pieces.raw()), fctest::hex(bytewise.raw()));
    }
}

TEST_P(Hashes, DigestLeavesObjectUnchangedAndUpdatesContinue) {
    fctest::Rng rng(7);
    const Bytes a = rng.bytes(100), b = rng.bytes(37);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    Obj o(api_);
    o.feed(a);
    const Bytes before = o.raw();
    const Bytes d1 = o.digest(), d2 = o.digest();
    EXPECT_EQ(o.raw(), before);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(fctest::hex(d1), fctest::hex(api_.peer(a)));
    o.feed(b);
    EXPECT_EQ(fctest::hex(o.digest()), fctest::hex(api_.peer(ab)));
}

TEST_P(Hashes, CopyIsIndependentOfItsSource) {
    fctest::Rng rng(8);
    const Bytes a = rng.bytes(77), b = rng.bytes(50);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    Obj src(api_), dst(api_);
    dst.feed(rng.bytes(33));  // whatever dst held is overwritten
    src.feed(a);
    ASSERT_EQ(api_.copy(src.get(), dst.get()), STATUS_OK);
    EXPECT_EQ(dst.raw(), src.raw());
    src.feed(b);
    EXPECT_EQ(fctest::hex(dst.digest()), fctest::hex(api_.peer(a)));
    EXPECT_EQ(fctest::hex(src.digest()), fctest::hex(api_.peer(ab)));
    dst.feed(b);
    EXPECT_EQ(fctest::hex(dst.digest()), fctest::hex(api_.peer(ab)));
}

TEST_P(Hashes, RefusalsChangeNothing) {
    Obj o(api_);
    o.feed(fctest::Rng(9).bytes(70));
    const Bytes before = o.raw();
    const uint8_t byte = 0x61;
    EXPECT_EQ(api_.init(nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.update(nullptr, &byte, 1), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.update(o.get(), nullptr, 0), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.update(o.get(), nullptr, 5), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.update(o.get(), &byte, 0), STATUS_OK);
    EXPECT_EQ(o.raw(), before);
    Bytes out(api_.digest_len, 0xee);
    EXPECT_EQ(api_.digest(nullptr, out.data()), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.digest(o.get(), nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(out, Bytes(api_.digest_len, 0xee));
    EXPECT_EQ(api_.copy(nullptr, o.get()), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(api_.copy(o.get(), nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(o.raw(), before);
    EXPECT_EQ(api_.destroy(nullptr), STATUS_OK);
}

// Digests of distinct objects, and of one shared object, from several threads.
TEST_P(Hashes, ConcurrentDigests) {
    constexpr int kThreads = 4;
    fctest::Rng rng(10);
    std::vector<Bytes> msgs;
    for (int t = 0; t < kThreads; t++) msgs.push_back(rng.bytes(rng.range(0, 3000)));
    const Bytes shared_msg = rng.bytes(999);
    Obj shared(api_);
    shared.feed(shared_msg);
    const std::string shared_expected = fctest::hex(api_.peer(shared_msg));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            const std::string expected = fctest::hex(api_.peer(msgs[size_t(t)]));
            for (int round = 0; round < 50; round++) {
                void *p = nullptr;
                if (api_.init(&p) != STATUS_OK) {
                    failures[size_t(t)]++;
                    continue;
                }
                api_.update(p, msgs[size_t(t)].data(), msgs[size_t(t)].size());
                Bytes d(api_.digest_len), s(api_.digest_len);
                api_.digest(p, d.data());
                api_.digest(shared.get(), s.data());
                api_.destroy(p);
                if (fctest::hex(d) != expected || fctest::hex(s) != shared_expected) failures[size_t(t)]++;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

INSTANTIATE_TEST_SUITE_P(All, Hashes,
                         testing::Values("sha256_hash", "md5_hash", "md4_hash", "md2_hash", "ripemd160_hash"),
                         [](const auto &info) { return info.param; });

// MD2 and MD4 also against Nettle, a second independent implementation.
TEST(HashPeers, Md2AndMd4AgreeWithNettle) {
    const HashApi md2 = make_api("md2_hash"), md4 = make_api("md4_hash");
    fctest::Rng rng(11);
    for (int i = 0; i < 100; i++) {
        const Bytes m = rng.bytes(rng.range(0, 300));
        for (const auto *api : {&md2, &md4}) {
            Obj o(*api);
            o.feed(m, rng.split(m.size(), 40));
            EXPECT_EQ(fctest::hex(o.digest()), fctest::hex(api == &md2 ? nettle_md2(m) : nettle_md4(m)))
                << api->lib_name << " length " << m.size();
        }
    }
}

TEST(Sha256, DigestLengthOtherThan32IsRefused) {
    const auto &lib = fctest::lib<flatcrypt::api::sha256_hash>();
    sha256State *hs = nullptr;
    ASSERT_EQ(lib.SHA256_init(&hs), STATUS_OK);
    uint8_t out[40];
    for (size_t len : {0, 16, 31, 33, 64}) {
        memset(out, 0xaa, sizeof out);
        EXPECT_EQ(lib.SHA256_digest(hs, out, len), STATUS_BAD_DIGEST_LENGTH) << len;
        EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0xaa));
    }
    EXPECT_EQ(lib.SHA256_digest(nullptr, out, 33), STATUS_NULL_ARGUMENT);
    lib.SHA256_destroy(hs);
}

// SHA-256 and MD5 stop when the compressed data reaches 2^64 bits: the block
// that reaches it is compressed and the rest of that call is left out. The
// refusal sticks to the object and its copies: every later update with data
// and every digest returns STATUS_DATA_LIMIT, the digest writing nothing. The
// counter is forged some blocks short of the limit; the limit is met inside a
// filled buffer, inside a run of whole blocks (from an empty buffer or after
// filling one) and at the end of a call.
struct LimitCase {
    const char *lib;
    void (*set_bits)(void *, uint64_t);
    uint32_t (*curlen)(const void *);
    size_t buf_offset;
};
const LimitCase kLimitCases[] = {
    {"sha256_hash",
     [](void *p, uint64_t v) {
         static_cast<Sha256Layout *>(p)->totbits[0] = uint32_t(v);
         static_cast<Sha256Layout *>(p)->totbits[1] = uint32_t(v >> 32);
     },
     [](const void *p) { return static_cast<const Sha256Layout *>(p)->curlen; }, offsetof(Sha256Layout, buf)},
    {"md5_hash", [](void *p, uint64_t v) { static_cast<Md5Layout *>(p)->totbits = v; },
     [](const void *p) { return static_cast<const Md5Layout *>(p)->curlen; }, offsetof(Md5Layout, buf)},
};

TEST(HashLimits, DataLimitAtTwoToThe64BitsIsSticky) {
    struct Split {
        size_t blocks_short;   // blocks that still fit below the limit
        size_t first, second;  // the lengths of two updates
    };
    const Split splits[] = {{1, 10, 84}, {3, 0, 5 * 64 + 7}, {3, 20, 5 * 64}, {2, 0, 128}, {1, 64, 64}};
    for (const auto &c : kLimitCases) {
        for (const auto &sp : splits) {
            SCOPED_TRACE(std::string(c.lib) + " " + std::to_string(sp.blocks_short) + " short, updates of " +
                         std::to_string(sp.first) + " and " + std::to_string(sp.second));
            const HashApi api = make_api(c.lib);
            Obj o(api), ref(api), dup(api);
            c.set_bits(o.get(), ~uint64_t(511) - 512 * (sp.blocks_short - 1));
            const size_t reach = 64 * sp.blocks_short;  // bytes up to the limit
            const Bytes m = fctest::Rng(12).bytes(sp.first + sp.second);
            const bool first_reaches = sp.first >= reach;
            EXPECT_EQ(api.update(o.get(), m.data(), sp.first), first_reaches ? STATUS_DATA_LIMIT : STATUS_OK);
            if (!first_reaches) {
                EXPECT_EQ(api.update(o.get(), m.data() + sp.first, sp.second), STATUS_DATA_LIMIT);
            }
            EXPECT_EQ(c.curlen(o.get()), 0u);
            // The chaining value (h, the first digest_len bytes) is that of the blocks
            // up to the limit alone, and the buffer holds the last of them.
            ref.feed(Bytes(m.begin(), m.begin() + long(reach)));
            EXPECT_EQ(memcmp(o.get(), ref.get(), api.digest_len), 0);
            EXPECT_EQ(memcmp(static_cast<const uint8_t *>(o.get()) + c.buf_offset, m.data() + reach - 64, 64), 0);

            ASSERT_EQ(api.copy(o.get(), dup.get()), STATUS_OK);
            const uint8_t byte = 0x61;
            for (void *p : {o.get(), dup.get()}) {
                EXPECT_EQ(api.update(p, &byte, 1), STATUS_DATA_LIMIT);
                EXPECT_EQ(api.update(p, m.data(), m.size()), STATUS_DATA_LIMIT);
                EXPECT_EQ(api.update(p, &byte, 0), STATUS_OK);
                Bytes out(api.digest_len, 0xee);
                EXPECT_EQ(api.digest(p, out.data()), STATUS_DATA_LIMIT);
                EXPECT_EQ(out, Bytes(api.digest_len, 0xee));
            }
            EXPECT_EQ(memcmp(o.get(), ref.get(), api.digest_len), 0);
        }
    }
}

// A carry into SHA-256's high half below the limit is no refusal.
TEST(HashLimits, Sha256CarryIntoTheHighHalf) {
    const HashApi api = make_api("sha256_hash");
    Obj o(api);
    auto *s = o.as<Sha256Layout>();
    s->totbits[0] = 0xfffffe00;
    s->totbits[1] = 7;
    const Bytes m = fctest::Rng(13).bytes(64);
    EXPECT_EQ(api.update(o.get(), m.data(), 64), STATUS_OK);
    EXPECT_EQ(s->totbits[0], 0u);
    EXPECT_EQ(s->totbits[1], 8u);
    EXPECT_EQ(api.update(o.get(), m.data(), 5), STATUS_OK);
}

// MD4 and RIPEMD-160 count bits modulo 2^64, as their padding takes the length:
// no limit, and the digest encodes the wrapped count.
TEST(HashLimits, Md4AndRipemd160CountersWrapSilently) {
    for (const char *name : {"md4_hash", "ripemd160_hash"}) {
        SCOPED_TRACE(name);
        const HashApi api = make_api(name);
        Obj wrapped(api), plain(api);
        uint64_t *bits = std::string(name) == "md4_hash" ? &wrapped.as<Md4Layout>()->totbits
                                                         : &wrapped.as<Ripemd160Layout>()->totbits;
        *bits = ~uint64_t(0) - 7;  // one byte short of wrapping to 0
        const Bytes m = fctest::Rng(14).bytes(3);
        ASSERT_EQ(api.update(wrapped.get(), m.data(), m.size()), STATUS_OK);
        EXPECT_EQ(*bits, 16u);
        // An object with the same blocks and buffer whose counter reads 16 gives
        // the same digest: the wrapped count is all that went into the padding.
        plain.feed(m);
        uint64_t *pbits =
            std::string(name) == "md4_hash" ? &plain.as<Md4Layout>()->totbits : &plain.as<Ripemd160Layout>()->totbits;
        EXPECT_EQ(*pbits, 24u);
        *pbits = 16;
        EXPECT_EQ(wrapped.digest(), plain.digest());
    }
}

TEST(Ripemd160, FullBlockLeavesAnEmptyZeroBuffer) {
    const HashApi api = make_api("ripemd160_hash");
    Obj o(api);
    o.feed(Bytes(64, 0xff));
    EXPECT_EQ(o.as<Ripemd160Layout>()->bufpos, 0u);
    EXPECT_EQ(Bytes(o.as<Ripemd160Layout>()->buf, o.as<Ripemd160Layout>()->buf + 64), Bytes(64, 0));
    o.feed(Bytes(70, 0xff));
    EXPECT_EQ(o.as<Ripemd160Layout>()->bufpos, 6u);
    EXPECT_EQ(Bytes(o.as<Ripemd160Layout>()->buf + 6, o.as<Ripemd160Layout>()->buf + 64), Bytes(58, 0));
    EXPECT_EQ(fctest::hex(o.digest()), fctest::hex(openssl_ripemd160(Bytes(134, 0xff))));
}

// A corrupted fill level aborts with the quoted expression, naming the function
// and the source.
TEST(HashAssertionsDeathTest, CorruptedFillLevelAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint8_t byte = 0;
    uint8_t out[32];
    {
        const HashApi api = make_api("sha256_hash");
        Obj o(api);
        o.as<Sha256Layout>()->curlen = 64;
        EXPECT_DEATH(api.update(o.get(), &byte, 1),
                     testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("SHA256_update"),
                                    testing::HasSubstr("src/hash_SHA2_template")));
        EXPECT_DEATH(api.digest(o.get(), out),
                     testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("sha_finalize"),
                                    testing::HasSubstr("src/hash_SHA2_template")));
        o.as<Sha256Layout>()->curlen = 0;
    }
    {
        const HashApi api = make_api("md5_hash");
        Obj o(api);
        o.as<Md5Layout>()->curlen = 64;
        EXPECT_DEATH(api.update(o.get(), &byte, 1),
                     testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("MD5_update"),
                                    testing::HasSubstr("src/MD5")));
        EXPECT_DEATH(api.digest(o.get(), out),
                     testing::AllOf(testing::HasSubstr("hs->curlen < 64"), testing::HasSubstr("md5_finalize"),
                                    testing::HasSubstr("src/MD5")));
        o.as<Md5Layout>()->curlen = 0;
    }
    {
        const HashApi api = make_api("md4_hash");
        Obj o(api);
        o.as<Md4Layout>()->count = 64;
        EXPECT_DEATH(api.update(o.get(), &byte, 1),
                     testing::AllOf(testing::HasSubstr("hs->count < 64"), testing::HasSubstr("md4_update"),
                                    testing::HasSubstr("src/MD4")));
        // The digest stops on it with the update's own assertion.
        EXPECT_DEATH(api.digest(o.get(), out),
                     testing::AllOf(testing::HasSubstr("hs->count < 64"), testing::HasSubstr("md4_update"),
                                    testing::HasSubstr("src/MD4")));
        o.as<Md4Layout>()->count = 0;
    }
    {
        const HashApi api = make_api("md2_hash");
        Obj o(api);
        o.as<Md2Layout>()->count = 16;
        EXPECT_DEATH(api.digest(o.get(), out),
                     testing::AllOf(testing::HasSubstr("hs->count < 16"), testing::HasSubstr("md2_digest"),
                                    testing::HasSubstr("src/MD2")));
        o.as<Md2Layout>()->count = 0;
    }
}

}  // namespace
