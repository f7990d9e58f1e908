// OCB: the raw mode over a 16-byte cipher object and the host's nonce-based
// composition. RFC 7253 Appendix A, OpenSSL's AES-OCB over random keys, nonces,
// tag lengths and splits, every refusal, the counter limit and cipher failures.
#include <openssl/evp.h>

#include "cipher_fixtures.hpp"
#include "flatcrypt/ocb_mode.h"
#include "known_answers.hpp"
#include "ocb.hpp"

using fcfix::FakeCipher;
using fctest::Bytes;
using fctest::hex;
using fctest::unhex;

namespace {

const api::ocb_mode &ocb_lib() { return fctest::lib<api::ocb_mode>(); }

struct OcbObject {
    ocbState *state = nullptr;
    ~OcbObject() {
        if (state != nullptr) ocb_lib().OCB_stop_operation(state);
    }
    int start(BlockCipherObject *cipher, const Bytes &offset_0) {
        return ocb_lib().OCB_start_operation(cipher, offset_0.data(), offset_0.size(), &state);
    }
    int update(const uint8_t *in, size_t n) { return ocb_lib().OCB_update(state, in, n); }
    int crypt(const uint8_t *in, uint8_t *out, size_t n, int direction) {
        return ocb_lib().OCB_transcrypt(state, in, out, n, direction);
    }
    int digest(uint8_t *tag, size_t n = 16) { return ocb_lib().OCB_digest(state, tag, n); }
};

// OpenSSL AES-OCB: ciphertext followed by the tag.
Bytes openssl_ocb(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt, size_t tag_len) {
    const std::string name = "AES-" + std::to_string(key.size() * 8) + "-OCB";
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(pt.size() + 16 + tag_len);
    int n = 0, total = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(tag_len), nullptr) == 1;
    ok = ok && EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nonce.data(), nullptr) == 1;
    if (!ad.empty()) ok = ok && EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), int(ad.size())) == 1;
    if (!pt.empty()) ok = ok && EVP_EncryptUpdate(ctx, out.data(), &n, pt.data(), int(pt.size())) == 1;
    total = pt.empty() ? 0 : n;
    ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + total, &n) == 1;
    total += n;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(tag_len), out.data() + total) == 1;
    EXPECT_TRUE(ok) << name;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(size_t(total) + tag_len);
    return out;
}

// The host's sealing: ciphertext followed by the tag.
Bytes host_seal(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt, size_t tag_len) {
    flatcrypt::AesOcb ocb(key.data(), key.size());
    Bytes out(pt.size() + tag_len);
    ocb.seal(nonce.data(), nonce.size(), ad.data(), ad.size(), pt.data(), pt.size(), out.data(), out.data() + pt.size(),
             tag_len);
    return out;
}

Bytes bytes_0_to(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i);
    return b;
}

Bytes num2str96(uint64_t v) {
    Bytes b(12, 0);
    for (int i = 0; i < 8; i++) b[11 - i] = uint8_t(v >> (8 * i));
    return b;
}

Bytes offset_for(const Bytes &key, const Bytes &nonce, size_t tag_len) {
    fcfix::CipherGuard aes(fcfix::make_cipher(key.size() == 16 ? fcfix::kAes128 : fcfix::kAes256, key));
    Bytes offset(16);
    EXPECT_EQ(flatcrypt::ocb_offset_0(aes.obj, nonce.data(), nonce.size(), tag_len, offset.data()), STATUS_OK);
    return offset;
}

}  // namespace

// RFC 7253 Appendix A sample results, AES-128 with a 128-bit tag; A and P are
// prefixes of 00 01 02 ... Each row is also checked against OpenSSL.
TEST(Ocb, Rfc7253SampleResults) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    static const struct {
        unsigned nonce_last;
        size_t a_len, p_len;
        const char *c;
    } rows[] = {
        {0x00, 0, 0, "785407bfffc8ad9edcc5520ac9111ee6"},
        {0x01, 8, 8, "6820b3657b6f615a5725bda0d3b4eb3a257c9af1f8f03009"},
        {0x02, 8, 0, "81017f8203f081277152fade694a0a00"},
        {0x03, 0, 8, "45dd69f8f5aae72414054cd1f35d82760b2cd00d2f99bfa9"},
        {0x04, 16, 16, "571d535b60b277188be5147170a9a22c3ad7a4ff3835b8c5701c1ccec8fc3358"},
        {0x05, 16, 0, "8cf761b6902ef764462ad86498ca6b97"},
        {0x06, 0, 16, "5ce88ec2e0692706a915c00aeb8b2396f40e1c743f52436bdf06d8fa1eca343d"},
    };
    const Bytes key = unhex("000102030405060708090a0b0c0d0e0f");
    for (const auto &r : rows) {
        Bytes nonce = unhex("bbaa99887766554433221100");
        nonce[11] = uint8_t(r.nonce_last);
        SCOPED_TRACE(hex(nonce));
        const Bytes a = bytes_0_to(r.a_len), p = bytes_0_to(r.p_len);
        EXPECT_EQ(hex(host_seal(key, nonce, a, p, 16)), r.c);
        EXPECT_EQ(hex(openssl_ocb(key, nonce, a, p, 16)), r.c);
        // And back: the host opens what it sealed.
        const Bytes c = unhex(r.c);
        Bytes back(p.size());
        flatcrypt::AesOcb ocb(key.data(), key.size());
        EXPECT_TRUE(ocb.open(nonce.data(), nonce.size(), a.data(), a.size(), c.data(), p.size(), c.data() + p.size(),
                             16, back.data()));
        EXPECT_EQ(back, p);
    }
    // The selftest's answer for row 0x04 (the mode alone, from a precomputed
    // Offset_0) agrees with the table and with the host's Offset_0.
    namespace kat = flatcrypt::kat;
    EXPECT_EQ(hex(offset_for(key, unhex(kat::kOcbNonce), 16)), kat::kOcbOffset0);
    EXPECT_EQ(std::string(kat::kOcbCiphertext) + kat::kOcbTag, rows[4].c);
    EXPECT_EQ(hex(key), kat::kOcbKey);
}

// RFC 7253 Appendix A's iterated test over 128 message lengths, for each key
// size and tag length: every nonce, length and truncation goes through the host.
TEST(Ocb, Rfc7253IteratedOutputs) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    static const struct {
        size_t key_len, tag_len;
        const char *output;
    } rows[] = {
        {16, 16, "67e944d23256c5e0b6c61fa22fdf1ea2"},
        {24, 16, "f673f2c3e7174aae7bae986ca9f29e17"},
        {32, 16, "d90eb8e9c977c88b79dd793d7ffa161c"},
        {16, 12, "77a3d8e73589158d25d01209"},
        {24, 12, "05d56ead2752c86be6932c5e"},
        {32, 12, "5458359ac23b0cba9e6330dd"},
        {16, 8, "192c9b7bd90ba06a"},
        {24, 8, "0066bc6e0ef34e24"},
        {32, 8, "7d4ea5d445501cbe"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.key_len) + "/" + std::to_string(r.tag_len));
        Bytes key(r.key_len, 0);
        key.back() = uint8_t(r.tag_len * 8);
        flatcrypt::AesOcb ocb(key.data(), key.size());
        auto seal = [&](uint64_t n, const Bytes &a, const Bytes &p) {
            const Bytes nonce = num2str96(n);
            Bytes out(p.size() + r.tag_len);
            ocb.seal(nonce.data(), 12, a.data(), a.size(), p.data(), p.size(), out.data(), out.data() + p.size(),
                     r.tag_len);
            return out;
        };
        Bytes c;
        for (uint64_t i = 0; i < 128; i++) {
            const Bytes s(i, 0);
            for (const Bytes &part : {seal(3 * i + 1, s, s), seal(3 * i + 2, {}, s), seal(3 * i + 3, s, {})})
                c.insert(c.end(), part.begin(), part.end());
        }
        EXPECT_EQ(hex(seal(385, c, {})), r.output);
    }
}

// Random keys, nonces (1 to 15 bytes), tag lengths and lengths against OpenSSL,
// through the host; and the raw mode fed in random whole-block pieces with
// associated data and message interleaved, in both directions.
TEST(Ocb, DifferentialAgainstOpenSsl) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    fctest::Rng rng(0x0CB);
    for (int iter = 0; iter < 200; iter++) {
        SCOPED_TRACE(iter);
        const size_t key_len = iter % 3 == 0 ? 32 : 16;
        const Bytes key = rng.bytes(key_len), nonce = rng.bytes(rng.range(1, 15));
        const Bytes ad = rng.bytes(rng.below(100)), pt = rng.bytes(rng.below(200));
        const size_t tag_len = rng.range(1, 16);
        EXPECT_EQ(host_seal(key, nonce, ad, pt, tag_len), openssl_ocb(key, nonce, ad, pt, tag_len));

        const Bytes expected = openssl_ocb(key, nonce, ad, pt, 16);
        const Bytes offset = offset_for(key, nonce, 16);
        const auto ad_pieces = rng.split(ad.size() / 16, 3), pt_pieces = rng.split(pt.size() / 16, 3);
        for (int direction : {OCB_ENCRYPT, OCB_DECRYPT}) {
            OcbObject ocb;
            ASSERT_EQ(ocb.start(fcfix::make_cipher(key_len == 16 ? fcfix::kAes128 : fcfix::kAes256, key), offset),
                      STATUS_OK);
            Bytes in = direction == OCB_ENCRYPT ? pt : Bytes(expected.begin(), expected.begin() + long(pt.size()));
            in.reserve(1);  // never a null pointer, even when empty: null is refused
            Bytes ad_buf = ad;
            ad_buf.reserve(1);
            Bytes out(pt.size(), 0xEE);
            out.reserve(1);
            size_t a = 0, p = 0, ai = 0, pi = 0;
            // Whole blocks in random pieces, alternating streams at random, then each tail.
            while (ai < ad_pieces.size() || pi < pt_pieces.size()) {
                if (pi == pt_pieces.size() || (ai < ad_pieces.size() && rng.below(2) == 0)) {
                    ASSERT_EQ(ocb.update(ad_buf.data() + a, 16 * ad_pieces[ai]), STATUS_OK);
                    a += 16 * ad_pieces[ai++];
                } else {
                    ASSERT_EQ(ocb.crypt(in.data() + p, out.data() + p, 16 * pt_pieces[pi], direction), STATUS_OK);
                    p += 16 * pt_pieces[pi++];
                }
            }
            ASSERT_EQ(ocb.crypt(in.data() + p, out.data() + p, pt.size() - p, direction), STATUS_OK);
            ASSERT_EQ(ocb.update(ad_buf.data() + a, ad.size() - a), STATUS_OK);
            uint8_t tag[16];
            ASSERT_EQ(ocb.digest(tag), STATUS_OK);
            EXPECT_EQ(out, direction == OCB_ENCRYPT ? Bytes(expected.begin(), expected.begin() + long(pt.size())) : pt);
            EXPECT_EQ(hex(tag, 16), hex(expected.data() + pt.size(), 16));
        }
    }
}

// Opening refuses a changed tag, ciphertext, associated data or nonce, and then
// hands back no plaintext.
TEST(Ocb, HostOpenRefusesForgeries) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    fctest::Rng rng(12);
    const Bytes key = rng.bytes(16), nonce = rng.bytes(12), ad = rng.bytes(20), pt = rng.bytes(37);
    flatcrypt::AesOcb ocb(key.data(), key.size());
    for (size_t tag_len : {16, 8, 1}) {
        const Bytes sealed = host_seal(key, nonce, ad, pt, tag_len);
        const uint8_t *tag = sealed.data() + pt.size();
        for (int what = 0; what < 5; what++) {
            Bytes c(sealed.begin(), sealed.begin() + long(pt.size())), a = ad, n = nonce, t(tag, tag + tag_len);
            if (what == 1) c[rng.below(c.size())] ^= 1;
            if (what == 2) a[0] ^= 0x80;
            if (what == 3) n[11] ^= 1;
            if (what == 4) t[tag_len - 1] ^= 1;
            Bytes out(pt.size(), 0xEE);
            const bool ok =
                ocb.open(n.data(), n.size(), a.data(), a.size(), c.data(), c.size(), t.data(), tag_len, out.data());
            EXPECT_EQ(ok, what == 0) << tag_len << "/" << what;
            EXPECT_EQ(out, what == 0 ? pt : Bytes(pt.size(), 0));
        }
    }
    EXPECT_THROW(ocb.seal(nonce.data(), 16, nullptr, 0, nullptr, 0, nullptr, nullptr, 16), std::invalid_argument);
    EXPECT_THROW(ocb.seal(nonce.data(), 12, nullptr, 0, nullptr, 0, nullptr, nullptr, 17), std::invalid_argument);
    uint8_t tag[16];
    EXPECT_THROW(ocb.seal(nonce.data(), 12, nullptr, 0, nullptr, 0, nullptr, tag, 0), std::invalid_argument);
}

// A final partial block writes only its own bytes; the digest leaves the object
// as it was; decryption and encryption both work in place.
TEST(Ocb, PartialBlocksAndInPlace) {
    FC_REQUIRE_CPU("aes_ni_cipher");
    fctest::Rng rng(13);
    const Bytes key = rng.bytes(16), offset = rng.bytes(16);
    for (size_t len : {1, 15, 16, 17, 47}) {
        SCOPED_TRACE(len);
        const Bytes pt = rng.bytes(len);
        Bytes ct(64, 0xEE), tag(16), tag2(16);
        {
            OcbObject ocb;
            ASSERT_EQ(ocb.start(fcfix::make_cipher(fcfix::kAes128, key), offset), STATUS_OK);
            ASSERT_EQ(ocb.crypt(pt.data(), ct.data(), len, OCB_ENCRYPT), STATUS_OK);
            ASSERT_EQ(ocb.digest(tag.data()), STATUS_OK);
            ASSERT_EQ(ocb.digest(tag2.data()), STATUS_OK);
            EXPECT_EQ(tag, tag2);  // digest leaves the object as it was
        }
        EXPECT_EQ(Bytes(ct.begin() + long(len), ct.end()), Bytes(64 - len, 0xEE));
        for (int direction : {OCB_ENCRYPT, OCB_DECRYPT}) {
            Bytes buf = direction == OCB_ENCRYPT ? pt : Bytes(ct.begin(), ct.begin() + long(len));
            OcbObject ocb;
            ASSERT_EQ(ocb.start(fcfix::make_cipher(fcfix::kAes128, key), offset), STATUS_OK);
            ASSERT_EQ(ocb.crypt(buf.data(), buf.data(), len, direction), STATUS_OK);
            Bytes t(16);
            ASSERT_EQ(ocb.digest(t.data()), STATUS_OK);
            EXPECT_EQ(buf, direction == OCB_ENCRYPT ? Bytes(ct.begin(), ct.begin() + long(len)) : pt);
            EXPECT_EQ(t, tag);
        }
    }
}

TEST(Ocb, Refusals) {
    const auto &lib = ocb_lib();
    const auto start = lib.OCB_start_operation;
    FakeCipher c16(16), c8(8), c0(0);
    const Bytes offset(16, 1);
    ocbState *sentinel = reinterpret_cast<ocbState *>(uintptr_t(0x1000)), *s = sentinel;
    EXPECT_EQ(start(&c8.head, offset.data(), 16, &s), STATUS_BAD_BLOCK_LENGTH);
    EXPECT_EQ(start(&c0.head, offset.data(), 16, &s), STATUS_BAD_BLOCK_LENGTH);
    EXPECT_EQ(start(&c16.head, offset.data(), 15, &s), STATUS_BAD_BLOCK_LENGTH);
    EXPECT_EQ(start(nullptr, offset.data(), 16, &s), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(start(&c16.head, nullptr, 16, &s), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(start(&c16.head, offset.data(), 16, nullptr), STATUS_NULL_ARGUMENT);
    EXPECT_EQ(s, sentinel);
    EXPECT_EQ(c16.calls + c16.destroyed + c8.calls + c8.destroyed + c0.calls + c0.destroyed, 0);

    {
        OcbObject ocb;
        ASSERT_EQ(ocb.start(&c16.head, offset), STATUS_OK);
        uint8_t buf[16] = {}, tag[16];
        memset(tag, 0xEE, sizeof tag);
        EXPECT_EQ(ocb.digest(tag, 12), STATUS_BAD_TAG_LENGTH);
        EXPECT_EQ(Bytes(tag, tag + 16), Bytes(16, 0xEE));
        EXPECT_EQ(ocb.digest(nullptr), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(ocb.update(nullptr, 0), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(ocb.crypt(nullptr, buf, 16, OCB_ENCRYPT), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(ocb.crypt(buf, nullptr, 16, OCB_DECRYPT), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(lib.OCB_encrypt(nullptr, buf, buf, 16), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(lib.OCB_decrypt(ocb.state, buf, nullptr, 16), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(lib.OCB_update(nullptr, buf, 16), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(lib.OCB_digest(nullptr, tag, 16), STATUS_NULL_ARGUMENT);
        EXPECT_EQ(lib.OCB_stop_operation(nullptr), STATUS_NULL_ARGUMENT);
        // OCB_encrypt and OCB_decrypt are OCB_transcrypt with a fixed direction.
        EXPECT_EQ(lib.OCB_encrypt(ocb.state, buf, buf, 16), STATUS_OK);
    }
    EXPECT_EQ(c16.destroyed, 1);
}

// A call whose length is not a whole number of blocks ends its stream: further
// data on it is refused with nothing written (a second partial message call would
// take Offset_* again and a third reuse the first one's pad), a length of 0 still
// succeeds, the other stream stays open, and the tag covers what was accepted.
TEST(Ocb, PartialCallClosesItsStream) {
    auto &lib = ocb_lib();
    const Bytes offset = fctest::Rng(14).bytes(16);
    const uint8_t zeros[32] = {};
    Bytes ref_out(5), ref_tag(16);
    {
        FakeCipher c(16);
        OcbObject ref;
        ASSERT_EQ(ref.start(&c.head, offset), STATUS_OK);
        ASSERT_EQ(ref.update(zeros, 5), STATUS_OK);
        ASSERT_EQ(ref.crypt(zeros, ref_out.data(), 5, OCB_ENCRYPT), STATUS_OK);
        ASSERT_EQ(ref.digest(ref_tag.data()), STATUS_OK);
    }
    FakeCipher c(16);
    OcbObject ocb;
    ASSERT_EQ(ocb.start(&c.head, offset), STATUS_OK);
    Bytes first(5), later(32, 0xEE);
    EXPECT_EQ(ocb.crypt(zeros, first.data(), 5, OCB_ENCRYPT), STATUS_OK);
    EXPECT_EQ(first, ref_out);
    EXPECT_EQ(ocb.crypt(zeros, later.data(), 5, OCB_ENCRYPT), STATUS_INVALID_CALL);
    EXPECT_EQ(ocb.crypt(zeros, later.data(), 5, OCB_DECRYPT), STATUS_INVALID_CALL);
    EXPECT_EQ(lib.OCB_encrypt(ocb.state, zeros, later.data(), 32), STATUS_INVALID_CALL);
    EXPECT_EQ(lib.OCB_decrypt(ocb.state, zeros, later.data(), 5), STATUS_INVALID_CALL);
    EXPECT_EQ(later, Bytes(32, 0xEE));
    EXPECT_EQ(ocb.crypt(zeros, later.data(), 0, OCB_ENCRYPT), STATUS_OK);

    EXPECT_EQ(ocb.update(zeros, 5), STATUS_OK);            // the associated data is a stream of its own
    EXPECT_EQ(ocb.update(zeros, 5), STATUS_INVALID_CALL);  // two equal pieces would cancel in Sum
    EXPECT_EQ(ocb.update(zeros, 16), STATUS_INVALID_CALL);
    EXPECT_EQ(ocb.update(zeros, 0), STATUS_OK);
    Bytes tag(16);
    EXPECT_EQ(ocb.digest(tag.data()), STATUS_OK);
    EXPECT_EQ(tag, ref_tag);
}

TEST(OcbDeathTest, DirectionAssertion) {
    FakeCipher c(16);
    OcbObject ocb;
    ASSERT_EQ(ocb.start(&c.head, Bytes(16, 0)), STATUS_OK);
    uint8_t buf[16] = {};
    EXPECT_DEATH(ocb.crypt(buf, buf, 16, 2), testing::HasSubstr("OCB_ENCRYPT==direction || OCB_DECRYPT==direction"));
}

// A block counter that would wrap gives STATUS_DATA_LIMIT without writing the
// block; the object, whose offset has moved on, then refuses every further
// call instead of producing a tag that could not be right.
TEST(Ocb, CounterWrap) {
    // Field offsets: cipher, L_star, L_dollar, L[65], then counter_A and counter_P.
    constexpr size_t kCounterA = 8 + 16 + 16 + 65 * 16, kCounterP = kCounterA + 8 + 16 + 16;
    for (size_t field : {kCounterA, kCounterP}) {
        SCOPED_TRACE(field);
        FakeCipher c(16);
        OcbObject ocb;
        ASSERT_EQ(ocb.start(&c.head, Bytes(16, 0)), STATUS_OK);
        uint64_t *counter = reinterpret_cast<uint64_t *>(reinterpret_cast<uint8_t *>(ocb.state) + field);
        ASSERT_EQ(*counter, 1u);
        *counter = UINT64_MAX - 1;  // block 2^64-2 is the last one; 2^64-1 would wrap it
        uint8_t in[32] = {}, out[32], tag[16];
        memset(out, 0xEE, sizeof out);
        const int calls = c.calls;
        if (field == kCounterA) {
            EXPECT_EQ(ocb.update(in, 32), STATUS_DATA_LIMIT);
        } else {
            EXPECT_EQ(ocb.crypt(in, out, 32, OCB_ENCRYPT), STATUS_DATA_LIMIT);
        }
        EXPECT_EQ(c.calls, calls + 1);  // the first block went through, the second did not
        EXPECT_EQ(Bytes(out + 16, out + 32), Bytes(16, 0xEE));
        EXPECT_EQ(ocb.update(in, 16), STATUS_INVALID_CALL);
        EXPECT_EQ(ocb.crypt(in, out, 16, OCB_DECRYPT), STATUS_INVALID_CALL);
        EXPECT_EQ(ocb.digest(tag), STATUS_INVALID_CALL);
    }
}

// A cipher failing while L_* is computed: the status comes back and the object
// exists (stopping it destroys the cipher), but it refuses all data.
TEST(Ocb, CipherFailures) {
    FakeCipher c(16);
    c.fail_from = 0;
    {
        OcbObject ocb;
        EXPECT_EQ(ocb.start(&c.head, Bytes(16, 0)), FakeCipher::kFailure);
        ASSERT_NE(ocb.state, nullptr);
        c.fail_from = -1;
        uint8_t buf[16] = {};
        EXPECT_EQ(ocb.update(buf, 16), STATUS_INVALID_CALL);
        EXPECT_EQ(ocb.crypt(buf, buf, 16, OCB_ENCRYPT), STATUS_INVALID_CALL);
        EXPECT_EQ(ocb.digest(buf), STATUS_INVALID_CALL);
    }
    EXPECT_EQ(c.destroyed, 1);

    // Later failures are handed back as they come; the tag is not written.
    FakeCipher d(16);
    OcbObject ocb;
    ASSERT_EQ(ocb.start(&d.head, Bytes(16, 0)), STATUS_OK);
    d.fail_from = d.calls;
    uint8_t buf[20] = {}, tag[16];
    memset(tag, 0xEE, sizeof tag);
    EXPECT_EQ(ocb.crypt(buf, buf, 20, OCB_ENCRYPT), FakeCipher::kFailure);
    EXPECT_EQ(ocb.update(buf, 5), FakeCipher::kFailure);
    EXPECT_EQ(ocb.digest(tag), FakeCipher::kFailure);
    EXPECT_EQ(Bytes(tag, tag + 16), Bytes(16, 0xEE));
}
