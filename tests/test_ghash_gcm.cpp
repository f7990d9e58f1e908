// GHASH (both libraries) against a bit-by-bit GF(2^128) reference and each
// other, and AES-GCM as the host composes it, against OpenSSL and the published
// and Wycheproof vectors.
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/cpu_features.h"
#include "flatcrypt/ghash_carryless.h"
#include "flatcrypt/ghash_tables.h"
#include "gcm.hpp"
#include "known_answers.hpp"

namespace {

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;
using flatcrypt::AesGcm;
using flatcrypt::GcmLibraries;
using flatcrypt::GhashKind;

// ---- reference -----------------------------------------------------------

// X * Y in GF(2^128), NIST SP 800-38D Algorithm 1, one bit at a time.
void ref_mul(uint8_t x[16], const uint8_t y[16]) {
    uint8_t z[16] = {}, v[16];
    memcpy(v, y, 16);
    for (int i = 0; i < 128; i++) {
        if ((x[i / 8] >> (7 - i % 8)) & 1)
            for (int k = 0; k < 16; k++) z[k] ^= v[k];
        const bool lsb = v[15] & 1;
        for (int k = 15; k > 0; k--) v[k] = uint8_t((v[k] >> 1) | (v[k - 1] << 7));
        v[0] >>= 1;
        if (lsb) v[0] ^= 0xE1;
    }
    memcpy(x, z, 16);
}

Bytes ref_ghash(const Bytes &h, const Bytes &y_in, const Bytes &data) {
    Bytes y = y_in;
    for (size_t off = 0; off + 16 <= data.size(); off += 16) {
        for (int k = 0; k < 16; k++) y[k] ^= data[off + k];
        ref_mul(y.data(), h.data());
    }
    return y;
}

// ---- both GHASH libraries behind one shape --------------------------------

struct Ghash {
    GhashKind kind;
    void *key = nullptr;

    Ghash(GhashKind k, const Bytes &h) : kind(k) { EXPECT_EQ(expand(h.data(), &key), STATUS_OK); }
    static const api::ghash_tables &tables() { return fctest::lib<api::ghash_tables>(); }
    static const api::ghash_carryless &clmul() { return fctest::lib<api::ghash_carryless>(); }
    ~Ghash() { destroy(key); }
    int expand(const uint8_t *h, void **out) {
        if (kind == GhashKind::tables) return tables().ghash_expand_portable(h, reinterpret_cast<ghashTable **>(out));
        return clmul().ghash_expand_clmul(h, reinterpret_cast<ghashPowers **>(out));
    }
    int hash(uint8_t *y_out, const uint8_t *data, size_t len, const uint8_t *y_in, const void *k) {
        if (kind == GhashKind::tables)
            return tables().ghash_portable(y_out, data, len, y_in, static_cast<const ghashTable *>(k));
        return clmul().ghash_clmul(y_out, data, len, y_in, static_cast<const ghashPowers *>(k));
    }
    int hash(uint8_t *y_out, const uint8_t *data, size_t len, const uint8_t *y_in) {
        return hash(y_out, data, len, y_in, key);
    }
    int destroy(void *k) {
        if (kind == GhashKind::tables) return tables().ghash_destroy_portable(static_cast<ghashTable *>(k));
        return clmul().ghash_destroy_clmul(static_cast<ghashPowers *>(k));
    }
};

std::string kind_name(const testing::TestParamInfo<GhashKind> &info) {
    return info.param == GhashKind::tables ? "tables" : "carryless";
}

void require(GhashKind kind) {
    if (kind == GhashKind::carryless && !fctest::cpu_allows("ghash_carryless"))
        GTEST_SKIP() << "no carry-less multiply on this CPU";
}

class GhashTest : public testing::TestWithParam<GhashKind> {
protected:
    void SetUp() override { require(GetParam()); }
};

// McGrew-Viega GCM test case 2 (AES-128, zero key): H, the ciphertext block
// and the length block, and the GHASH value printed there.
TEST_P(GhashTest, GcmSpecTestCase2) {
    const Bytes h = unhex(flatcrypt::kat::kGhashH);
    const Bytes data = unhex(flatcrypt::kat::kGhashData);
    const Bytes zero(16, 0);
    ASSERT_EQ(hex(ref_ghash(h, zero, data)), flatcrypt::kat::kGhash);
    Ghash g(GetParam(), h);
    uint8_t y[16];
    ASSERT_EQ(g.hash(y, data.data(), data.size(), zero.data()), STATUS_OK);
    EXPECT_EQ(hex(y, 16), flatcrypt::kat::kGhash);
}

// Random subkeys (top bit of H forced set and clear), start values and 0 to 20
// blocks at odd addresses, hashed in one call and in random splits of whole
// blocks, in place and not: always the reference value.
TEST_P(GhashTest, MatchesReferenceOverRandomSplits) {
    fctest::Rng rng(0x6a5e);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        Bytes h = rng.bytes(16);
        h[0] = round % 2 ? uint8_t(h[0] | 0x80) : uint8_t(h[0] & 0x7f);
        const Bytes y_in = rng.bytes(16);
        const size_t blocks = size_t(round % 21);
        const size_t shift = rng.below(16);
        Bytes storage = rng.bytes(blocks * 16 + shift + 1);  // never empty: data() is not null
        const Bytes data(storage.begin() + long(shift), storage.end() - 1);
        const Bytes want = ref_ghash(h, y_in, data);

        Ghash g(GetParam(), h);
        uint8_t y[16];
        ASSERT_EQ(g.hash(y, storage.data() + shift, blocks * 16, y_in.data()), STATUS_OK);
        EXPECT_EQ(hex(y, 16), hex(want));

        Bytes chained = y_in;  // y_out == y_in
        size_t off = 0;
        for (size_t piece : rng.split(blocks)) {
            ASSERT_EQ(g.hash(chained.data(), data.data() + off, piece * 16, chained.data()), STATUS_OK);
            off += piece * 16;
        }
        EXPECT_EQ(hex(chained), hex(want));
    }
}

TEST_P(GhashTest, SplitsOf64Blocks) {
    fctest::Rng rng(64);
    const Bytes h = rng.bytes(16), y0 = rng.bytes(16), data = rng.bytes(64 * 16);
    Ghash g(GetParam(), h);
    const std::vector<std::vector<size_t>> splits = {{64}, std::vector<size_t>(64, 1), {3, 1, 60}, {4, 3}};
    const Bytes want = ref_ghash(h, y0, data);
    for (const auto &split : splits) {
        Bytes y = y0;
        size_t off = 0;
        for (size_t blocks : split) {
            ASSERT_EQ(g.hash(y.data(), data.data() + off, blocks * 16, y.data()), STATUS_OK);
            off += blocks * 16;
        }
        const Bytes part(data.begin(), data.begin() + long(off));
        EXPECT_EQ(hex(y), hex(ref_ghash(h, y0, part))) << split.size() << " pieces";
    }
}

// Pages on both sides of a buffer that fault on any access, so that a read
// before the first byte or past the last one crashes the test.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t len) : len_(len) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        span_ = ((len + page - 1) / page + 2) * page;
        base_ = static_cast<uint8_t *>(mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + page, span_ - 2 * page, PROT_READ | PROT_WRITE), 0);
        page_ = page;
    }
    ~GuardedBytes() { munmap(base_, span_); }
    // len bytes that end where the guard after them begins.
    uint8_t *flush_end() const { return base_ + span_ - page_ - len_; }
    // len bytes that begin where the guard before them ends.
    uint8_t *flush_start() const { return base_ + page_; }

private:
    size_t len_, span_ = 0, page_ = 0;
    uint8_t *base_ = nullptr;
};

// Every block count up to several passes of the widest path (16 blocks) and
// past them, so that each tail length meets each number of whole passes, with
// the data flush against a page that faults on access at either end: the
// reference value, and no byte read outside the data.
TEST_P(GhashTest, EveryBlockCountReadsOnlyItsData) {
    fctest::Rng rng(0x61f0);
    const Bytes h = rng.bytes(16);
    Ghash g(GetParam(), h);
    for (size_t blocks = 0; blocks <= 100; blocks++) {
        SCOPED_TRACE(blocks);
        const Bytes y_in = rng.bytes(16), data = rng.bytes(blocks * 16);
        const std::string want = hex(ref_ghash(h, y_in, data));
        GuardedBytes guarded(data.size());
        for (uint8_t *at : {guarded.flush_end(), guarded.flush_start()}) {
            if (!data.empty()) memcpy(at, data.data(), data.size());
            Bytes y = y_in;  // y_out == y_in
            ASSERT_EQ(g.hash(y.data(), at, data.size(), y.data()), STATUS_OK);
            EXPECT_EQ(hex(y), want);
        }
    }
}

TEST_P(GhashTest, ZeroSubkeyGivesZero) {
    fctest::Rng rng(0);
    Ghash g(GetParam(), Bytes(16, 0));
    const Bytes y0 = rng.bytes(16), data = rng.bytes(5 * 16);
    for (size_t blocks = 1; blocks <= 5; blocks++) {
        uint8_t y[16];
        ASSERT_EQ(g.hash(y, data.data(), blocks * 16, y0.data()), STATUS_OK);
        EXPECT_EQ(hex(y, 16), std::string(32, '0'));
    }
}

TEST_P(GhashTest, ArgumentChecks) {
    fctest::Rng rng(1);
    const Bytes h = rng.bytes(16), y0 = rng.bytes(16), data = rng.bytes(32);
    Ghash g(GetParam(), h);
    uint8_t y[16];

    // len 0 copies y_in; a partial block is refused with y_out untouched.
    ASSERT_EQ(g.hash(y, data.data(), 0, y0.data()), STATUS_OK);
    EXPECT_EQ(hex(y, 16), hex(y0));
    for (size_t len : {size_t(8), size_t(15), size_t(17), size_t(31)}) {
        memset(y, 0xAA, 16);
        EXPECT_EQ(g.hash(y, data.data(), len, y0.data()), STATUS_INCOMPLETE_DATA) << len;
        EXPECT_EQ(hex(y, 16), std::string(32, 'a')) << len;
    }
    // Null checks come before the length check.
    EXPECT_EQ(g.hash(nullptr, data.data(), 16, y0.data()), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(g.hash(y, nullptr, 16, y0.data()), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(g.hash(y, data.data(), 16, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(g.hash(y, data.data(), 16, y0.data(), nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(g.hash(y, nullptr, 8, y0.data()), STATUS_NULL_ARGUMENT);

    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(g.expand(nullptr, &other), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(other, reinterpret_cast<void *>(1));
    EXPECT_EQ(g.expand(h.data(), nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(g.destroy(nullptr), STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Both, GhashTest, testing::Values(GhashKind::tables, GhashKind::carryless), kind_name);

// The two libraries agree on long inputs (thousands of four-block passes).
TEST(Ghash, LibrariesAgreeOnLongInput) {
    FC_REQUIRE_CPU("ghash_carryless");
    fctest::Rng rng(7);
    for (size_t blocks : {size_t(1000), size_t(1023), size_t(4097)}) {
        const Bytes h = rng.bytes(16), y0 = rng.bytes(16), data = rng.bytes(blocks * 16);
        Ghash t(GhashKind::tables, h), c(GhashKind::carryless, h);
        uint8_t yt[16], yc[16];
        ASSERT_EQ(t.hash(yt, data.data(), data.size(), y0.data()), STATUS_OK);
        ASSERT_EQ(c.hash(yc, data.data(), data.size(), y0.data()), STATUS_OK);
        EXPECT_EQ(hex(yt, 16), hex(yc, 16)) << blocks;
    }
}

// The expanded table starts at a 32-byte boundary 1 to 32 bytes into its
// allocation, and records that distance after the table.
TEST(Ghash, TableLayout) {
    const Bytes h = unhex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    Ghash g(GhashKind::tables, h);
    const uint8_t *base = static_cast<const uint8_t *>(g.key);
    int32_t offset;
    memcpy(&offset, base + 32 + 4096, 4);
    ASSERT_GE(offset, 1);
    ASSERT_LE(offset, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base + offset) % 32, 0u);
    uint64_t e1[2], e0[2];
    memcpy(e0, base + offset, 16);
    memcpy(e1, base + offset + 16, 16);
    EXPECT_EQ(e0[0] | e0[1], 0u);             // entry 0 is zero
    EXPECT_EQ(e1[0], 0x66e94bd4ef8a2c3bull);  // entry 1 is H, high half first
    EXPECT_EQ(e1[1], 0x884cfa59ca342b2eull);
}

// ---- AES-GCM through the host ---------------------------------------------

struct OsslGcm {
    Bytes ct, tag;
};

const EVP_CIPHER *ossl_gcm(size_t key_len) {
    return key_len == 16 ? EVP_aes_128_gcm() : key_len == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

OsslGcm ossl_seal(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &pt, size_t tag_len) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    OsslGcm r{Bytes(pt.size()), Bytes(tag_len)};
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, ossl_gcm(key.size()), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()), 1);
    if (!aad.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), int(aad.size())), 1);
    }
    if (!pt.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx, r.ct.data(), &n, pt.data(), int(pt.size())), 1);
    }
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, r.ct.data() + pt.size(), &n), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(tag_len), r.tag.data()), 1);
    EVP_CIPHER_CTX_free(ctx);
    return r;
}

class GcmTest : public testing::TestWithParam<GhashKind> {
protected:
    void SetUp() override {
        FC_REQUIRE_CPU("aes_ni_cipher");
        require(GetParam());
        libs_ = GcmLibraries::load_with(GetParam());
    }
    std::shared_ptr<const GcmLibraries> libs_;
};

// The McGrew-Viega GCM paper, test cases 1 to 6 and 13 to 16:
// AES-128 and AES-256, 12-byte, 8-byte and 60-byte IVs. Each row is also
// checked against OpenSSL once.
struct GcmVector {
    const char *key, *iv, *aad, *pt, *ct, *tag;
};
const char kP[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
const char kP60[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b39";
const char kA[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char kIv60[] =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b5254"
    "16aedbf5a0de6a57a637b39b";
const GcmVector kGcmVectors[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", kP,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kA, kP60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", kA, kP60,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
     "4989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"feffe9928665731c6d6a8f9467308308", kIv60, kA, kP60,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
     "d62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", kP,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kA, kP60,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST_P(GcmTest, McGrewViegaVectors) {
    for (const auto &v : kGcmVectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.iv);
        const Bytes key = unhex(v.key), iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt);
        const OsslGcm peer = ossl_seal(key, iv, aad, pt, 16);
        EXPECT_EQ(hex(peer.ct), v.ct);
        EXPECT_EQ(hex(peer.tag), v.tag);

        AesGcm gcm(libs_, key.data(), key.size());
        Bytes ct(pt.size()), tag(16), back(pt.size());
        gcm.seal(iv.data(), iv.size(), aad.data(), aad.size(), pt.data(), pt.size(), ct.data(), tag.data(), 16);
        EXPECT_EQ(hex(ct), v.ct);
        EXPECT_EQ(hex(tag), v.tag);
        EXPECT_TRUE(
            gcm.open(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(), tag.data(), 16, back.data()));
        EXPECT_EQ(back, pt);
    }
}

// Random keys, IV lengths, associated data, message lengths and tag lengths,
// sealed and opened in one call and in random splits, against OpenSSL.
TEST_P(GcmTest, DifferentialAgainstOpenSsl) {
    fctest::Rng rng(0x6c3);
    const size_t key_lens[] = {16, 24, 32};
    const size_t tag_lens[] = {4, 8, 12, 13, 14, 15, 16};
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        const Bytes key = rng.bytes(key_lens[rng.below(3)]);
        const size_t iv_len = round % 3 == 0 ? 12 : rng.range(1, 80);
        const Bytes iv = rng.bytes(iv_len), aad = rng.bytes(rng.below(4) == 0 ? 0 : rng.range(0, 100));
        const Bytes pt = rng.bytes(round % 50 == 0 ? rng.range(4000, 20000) : rng.range(0, 300));
        const size_t tag_len = tag_lens[rng.below(7)];
        const OsslGcm peer = ossl_seal(key, iv, aad, pt, tag_len);

        AesGcm gcm(libs_, key.data(), key.size());
        Bytes ct(pt.size()), tag(tag_len);
        gcm.seal(iv.data(), iv.size(), aad.data(), aad.size(), pt.data(), pt.size(), ct.data(), tag.data(), tag_len);
        ASSERT_EQ(hex(ct), hex(peer.ct));
        ASSERT_EQ(hex(tag), hex(peer.tag));

        // In place, sealed and opened again.
        Bytes inplace = pt, tag1(tag_len);
        gcm.seal(iv.data(), iv.size(), aad.data(), aad.size(), inplace.data(), inplace.size(), inplace.data(),
                 tag1.data(), tag_len);
        EXPECT_EQ(inplace, peer.ct);
        EXPECT_EQ(tag1, peer.tag);
        ASSERT_TRUE(gcm.open(iv.data(), iv.size(), aad.data(), aad.size(), inplace.data(), inplace.size(), tag1.data(),
                             tag_len, inplace.data()));
        EXPECT_EQ(inplace, pt);

        // Streaming, random pieces of associated data and of message.
        auto sealer = gcm.sealer(iv.data(), iv.size());
        size_t off = 0;
        for (size_t n : rng.split(aad.size(), 40)) sealer.aad(aad.data() + off, n), off += n;
        Bytes ct2(pt.size());
        off = 0;
        for (size_t n : rng.split(pt.size(), 70)) sealer.encrypt(pt.data() + off, ct2.data() + off, n), off += n;
        Bytes tag2(tag_len);
        sealer.finish(tag2.data(), tag_len);
        EXPECT_EQ(ct2, peer.ct);
        EXPECT_EQ(tag2, peer.tag);

        // Opening OpenSSL's output, streaming both passes, in place.
        auto opener = gcm.opener(iv.data(), iv.size());
        opener.aad(aad.data(), aad.size());
        off = 0;
        for (size_t n : rng.split(pt.size(), 70)) opener.absorb(peer.ct.data() + off, n), off += n;
        ASSERT_TRUE(opener.verify(peer.tag.data(), tag_len));
        inplace = peer.ct;
        off = 0;
        for (size_t n : rng.split(pt.size(), 70))
            opener.decrypt(inplace.data() + off, inplace.data() + off, n), off += n;
        EXPECT_EQ(inplace, pt);
    }
}

// A changed bit anywhere (ciphertext, tag, associated data, IV) is refused and
// the output buffer is left exactly as it was.
TEST_P(GcmTest, ForgeriesAreRefusedAndReleaseNothing) {
    fctest::Rng rng(99);
    const Bytes key = rng.bytes(16), iv = rng.bytes(12), aad = rng.bytes(20), pt = rng.bytes(100);
    AesGcm gcm(libs_, key.data(), key.size());
    Bytes ct(pt.size()), tag(16);
    gcm.seal(iv.data(), 12, aad.data(), aad.size(), pt.data(), pt.size(), ct.data(), tag.data(), 16);

    enum Where { kCt, kTag, kAad, kIv };
    for (int where = kCt; where <= kIv; where++) {
        for (int trial = 0; trial < 20; trial++) {
            Bytes c = ct, t = tag, a = aad, v = iv;
            Bytes &target = where == kCt ? c : where == kTag ? t : where == kAad ? a : v;
            target[rng.below(target.size())] ^= uint8_t(1u << rng.below(8));
            Bytes out(pt.size(), 0xEE);
            EXPECT_FALSE(gcm.open(v.data(), v.size(), a.data(), a.size(), c.data(), c.size(), t.data(), 16, out.data()))
                << where;
            EXPECT_EQ(out, Bytes(pt.size(), 0xEE)) << where;
        }
    }
    // A truncated tag checks only its own bytes: the first 12 bytes open, a
    // change in them does not.
    Bytes out(pt.size());
    EXPECT_TRUE(gcm.open(iv.data(), 12, aad.data(), aad.size(), ct.data(), ct.size(), tag.data(), 12, out.data()));
    Bytes t = tag;
    t[11] ^= 1;
    EXPECT_FALSE(gcm.open(iv.data(), 12, aad.data(), aad.size(), ct.data(), ct.size(), t.data(), 12, out.data()));

    // The streaming opener refuses to decrypt before or after a failed verify.
    auto opener = gcm.opener(iv.data(), 12);
    opener.aad(aad.data(), aad.size());
    opener.absorb(ct.data(), ct.size());
    EXPECT_THROW(opener.decrypt(ct.data(), out.data(), ct.size()), std::logic_error);
    EXPECT_FALSE(opener.verify(t.data(), 16));
    EXPECT_THROW(opener.decrypt(ct.data(), out.data(), ct.size()), std::logic_error);
}

TEST_P(GcmTest, ParameterRefusals) {
    const Bytes key(16, 1), iv(12, 2), data(32, 3);
    Bytes out(32), tag(16);
    EXPECT_THROW(AesGcm(libs_, key.data(), 20), std::invalid_argument);
    AesGcm gcm(libs_, key.data(), 16);
    // An empty IV (NIST SP 800-38D requires at least one bit).
    EXPECT_THROW(gcm.seal(iv.data(), 0, nullptr, 0, data.data(), 32, out.data(), tag.data(), 16),
                 std::invalid_argument);
    for (size_t tag_len : {size_t(0), size_t(1), size_t(5), size_t(11), size_t(17)}) {
        EXPECT_THROW(gcm.seal(iv.data(), 12, nullptr, 0, data.data(), 32, out.data(), tag.data(), tag_len),
                     std::invalid_argument)
            << tag_len;
    }
    // Associated data after message data is out of order.
    auto sealer = gcm.sealer(iv.data(), 12);
    sealer.encrypt(data.data(), out.data(), 16);
    EXPECT_THROW(sealer.aad(data.data(), 1), std::logic_error);
    // More than 2^32 - 2 blocks in one message is refused before anything is read.
    EXPECT_THROW(
        gcm.seal(iv.data(), 12, nullptr, 0, data.data(), size_t(AesGcm::kMaxData) + 1, out.data(), tag.data(), 16),
        std::invalid_argument);
}

// Missing buffers are refused alike by short messages (one call, no
// counter-mode object) and long ones, and an opener with nowhere to write
// still answers a wrong tag with false.
TEST_P(GcmTest, NullBuffersAtBothMessageSizes) {
    const Bytes key(16, 1), iv(12, 2);
    AesGcm gcm(libs_, key.data(), 16);
    for (size_t len : {size_t(16), size_t(1000)}) {
        SCOPED_TRACE(len);
        Bytes pt(len, 3), ct(len), tag(16);
        gcm.seal(iv.data(), 12, nullptr, 0, pt.data(), len, ct.data(), tag.data(), 16);
        EXPECT_THROW(gcm.seal(iv.data(), 12, nullptr, 5, pt.data(), len, ct.data(), tag.data(), 16),
                     std::invalid_argument);
        EXPECT_THROW(gcm.seal(nullptr, 12, nullptr, 0, pt.data(), len, ct.data(), tag.data(), 16),
                     std::invalid_argument);
        EXPECT_THROW(gcm.seal(iv.data(), 12, nullptr, 0, nullptr, len, ct.data(), tag.data(), 16),
                     std::invalid_argument);
        EXPECT_THROW(gcm.seal(iv.data(), 12, nullptr, 0, pt.data(), len, nullptr, tag.data(), 16),
                     std::invalid_argument);
        EXPECT_THROW((void)gcm.open(iv.data(), 12, nullptr, 0, nullptr, len, tag.data(), 16, pt.data()),
                     std::invalid_argument);
        EXPECT_THROW((void)gcm.open(iv.data(), 12, nullptr, 0, ct.data(), len, tag.data(), 16, nullptr),
                     std::invalid_argument);
        Bytes bad = tag;
        bad[0] ^= 1;
        EXPECT_FALSE(gcm.open(iv.data(), 12, nullptr, 0, ct.data(), len, bad.data(), 16, nullptr));
    }
}

// Wycheproof aes_gcm_test.json: every valid case seals to its ciphertext and
// tag and opens; every invalid case is refused.
TEST_P(GcmTest, Wycheproof) {
    const auto doc = fctest::wycheproof("aes_gcm_test.json");
    int valid = 0, invalid = 0;
    for (const auto &group : doc["testGroups"]) {
        const size_t tag_len = group["tagSize"].get<size_t>() / 8;
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE(t["tcId"].get<int>());
            const Bytes key = unhex(t["key"]), iv = unhex(t["iv"]), aad = unhex(t["aad"]), msg = unhex(t["msg"]),
                        ct = unhex(t["ct"]), tag = unhex(t["tag"]);
            const std::string result = t["result"];
            AesGcm gcm(libs_, key.data(), key.size());
            Bytes out(msg.size() + ct.size() + 1, 0xEE);
            if (result == "valid") {
                valid++;
                Bytes c(msg.size()), tg(tag_len);
                gcm.seal(iv.data(), iv.size(), aad.data(), aad.size(), msg.data(), msg.size(), c.data(), tg.data(),
                         tag_len);
                EXPECT_EQ(hex(c), hex(ct));
                EXPECT_EQ(hex(tg), hex(tag));
                ASSERT_TRUE(gcm.open(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(), tag.data(),
                                     tag.size(), out.data()));
                EXPECT_EQ(hex(out.data(), msg.size()), hex(msg));
            } else {
                invalid++;
                bool opened = false;
                try {
                    opened = gcm.open(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(), tag.data(),
                                      tag.size(), out.data());
                } catch (const std::invalid_argument &) {
                    opened = false;  // e.g. an empty IV
                }
                EXPECT_FALSE(opened) << t["comment"];
                EXPECT_EQ(out, Bytes(out.size(), 0xEE));
            }
        }
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

// The Wycheproof IVs chosen so that J0 ends near 2^32 (comments "J0:..."), with
// messages on both sides of the one-call path for short messages (15 blocks)
// and across data slices: the 32-bit counter wraps inside each, as OpenSSL's
// does, and each opens again.
TEST_P(GcmTest, CounterWrapsLikeOpenSslAtEveryLength) {
    const auto doc = fctest::wycheproof("aes_gcm_test.json");
    fctest::Rng rng(0x3a2);
    int cases = 0;
    for (const auto &group : doc["testGroups"]) {
        for (const auto &t : group["tests"]) {
            if (t["comment"].get<std::string>().rfind("J0:", 0) != 0) continue;
            cases++;
            SCOPED_TRACE(t["comment"].get<std::string>());
            const Bytes key = unhex(t["key"]), iv = unhex(t["iv"]);
            AesGcm gcm(libs_, key.data(), key.size());
            for (size_t len : {size_t(0), size_t(1), size_t(239), size_t(240), size_t(241), size_t(4096 + 33)}) {
                SCOPED_TRACE(len);
                const Bytes aad = rng.bytes(rng.below(40)), pt = rng.bytes(len);
                const OsslGcm peer = ossl_seal(key, iv, aad, pt, 16);
                Bytes ct(len), tag(16), back(len);
                gcm.seal(iv.data(), iv.size(), aad.data(), aad.size(), pt.data(), len, ct.data(), tag.data(), 16);
                EXPECT_EQ(hex(ct), hex(peer.ct));
                EXPECT_EQ(hex(tag), hex(peer.tag));
                ASSERT_TRUE(gcm.open(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), len, tag.data(), 16,
                                     back.data()));
                EXPECT_EQ(back, pt);
            }
        }
    }
    EXPECT_GE(cases, 9);  // nine J0 values for each key size
}

INSTANTIATE_TEST_SUITE_P(Both, GcmTest, testing::Values(GhashKind::tables, GhashKind::carryless), kind_name);

// The host picks the GHASH library the probe admits, and refuses the gated
// ones when the probe says no.
TEST(GcmGate, HostFollowsTheProbe) {
    const auto &probe = fctest::lib<api::cpu_features>();
    const bool clmul = probe.have_clmul() == 1, aes = probe.have_aes_ni() == 1;
    if (!aes) {
        EXPECT_THROW(GcmLibraries::load(), flatcrypt::LoadError);
        return;
    }
    EXPECT_EQ(GcmLibraries::load()->ghash_kind(), clmul ? GhashKind::carryless : GhashKind::tables);
    if (!clmul) {
        EXPECT_THROW(GcmLibraries::load_with(GhashKind::carryless), flatcrypt::LoadError);
    }
}

}  // namespace
