// The host's XChaCha20, ChaCha20-Poly1305 and XChaCha20-Poly1305: RFC 8439
// section 2.8.2 and the XChaCha draft's vector, differential runs against
// libsodium, refusal of every forged message without releasing plaintext,
// and the Wycheproof suites.
#include <sodium.h>

#include <cstring>

#include "aead.hpp"
#include "common.hpp"

using fctest::Bytes;
using fctest::hex;
using fctest::unhex;
using flatcrypt::AeadKind;
using flatcrypt::ChaChaPoly;

namespace {

// The static is loaded on the first call and shared by the tests here, so each cipher object
// reuses the same loaded libraries.
std::shared_ptr<const flatcrypt::ChaChaLibraries> libs() {
    static auto l = flatcrypt::ChaChaLibraries::load();
    return l;
}

// strlen leaves out the terminating zero, which is not part of the published plaintext.
Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

const char *kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
    "be it.";

struct Sealed {
    Bytes ct, tag;
};

// Seals once with a fresh cipher object. The ciphertext has the length of the plaintext, and the
// 16-byte tag is kept apart from it.
Sealed seal(AeadKind kind, const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt) {
    ChaChaPoly aead(libs(), kind, key.data(), key.size());
    Sealed s{Bytes(pt.size()), Bytes(16)};
    aead.seal(nonce.data(), nonce.size(), aad.data(), aad.size(), pt.data(), pt.size(), s.ct.data(), s.tag.data(), 16);
    return s;
}

TEST(Aead, PublishedVectors) {
    const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const Bytes pt = text(kSunscreen);
    const struct {
        AeadKind kind;
        const char *nonce, *ct, *tag;
    } cases[] = {
        // RFC 8439 section 2.8.2
        {AeadKind::chacha20_poly1305, "070000004041424344454647",
         "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
         "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
         "d26586cec64b6116",
         "1ae10b594f09e26a7e902ecbd0600691"},
        // draft-irtf-cfrg-xchacha appendix A.3.1
        {AeadKind::xchacha20_poly1305, "404142434445464748494a4b4c4d4e4f5051525354555657",
         "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
         "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da97688"
         "12f615c68b13b52e",
         "c0875924c1c7987947deafd8780acf49"},
    };
    // Each case is sealed and compared, then opened by a second object built from the same key, so
    // opening cannot lean on state left by sealing.
    for (const auto &c : cases) {
        const Bytes nonce = unhex(c.nonce);
        const Sealed s = seal(c.kind, key, nonce, aad, pt);
        EXPECT_EQ(hex(s.ct), c.ct);
        EXPECT_EQ(hex(s.tag), c.tag);
        ChaChaPoly aead(libs(), c.kind, key.data(), key.size());
        Bytes back(pt.size());
        ASSERT_TRUE(aead.open(nonce.data(), nonce.size(), aad.data(), aad.size(), s.ct.data(), s.ct.size(),
                              s.tag.data(), 16, back.data()));
        EXPECT_EQ(back, pt);
    }
}

TEST(Aead, MatchesLibsodiumAndRefusesEveryForgery) {
    fctest::Rng rng(0xaead);
    for (int iter = 0; iter < 200; iter++) {
        SCOPED_TRACE(iter);
        // Even iterations take the 12-byte nonce and odd ones the 24-byte nonce, 100 runs of each.
        const AeadKind kind = iter % 2 ? AeadKind::xchacha20_poly1305 : AeadKind::chacha20_poly1305;
        const Bytes key = rng.bytes(32), nonce = rng.bytes(kind == AeadKind::chacha20_poly1305 ? 12 : 24);
        // Both lengths may be 0, so empty AAD and empty plaintext can come up, as can messages
        // that end inside a 64-byte ChaCha block.
        const Bytes aad = rng.bytes(rng.range(0, 70)), pt = rng.bytes(rng.range(0, 1100));
        // libsodium's combined form puts the tag straight after the ciphertext: a 100-byte
        // plaintext gives 116 bytes, with the tag at offset 100.
        Bytes expected(pt.size() + 16);
        unsigned long long clen = 0;
        if (kind == AeadKind::chacha20_poly1305)
            crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &clen, pt.data(), pt.size(), aad.data(),
                                                      aad.size(), nullptr, nonce.data(), key.data());
        else
            crypto_aead_xchacha20poly1305_ietf_encrypt(expected.data(), &clen, pt.data(), pt.size(), aad.data(),
                                                       aad.size(), nullptr, nonce.data(), key.data());
        ASSERT_EQ(clen, expected.size());

        ChaChaPoly aead(libs(), kind, key.data(), key.size());
        // Sealed in place.
        Bytes buf = pt, tag(16);
        // Input and output are the same buffer, so the implementation must not read plaintext it
        // has already overwritten. Appending the tag afterwards gives libsodium's layout, and one
        // comparison covers both.
        aead.seal(nonce.data(), nonce.size(), aad.data(), aad.size(), buf.data(), buf.size(), buf.data(), tag.data(),
                  16);
        buf.insert(buf.end(), tag.begin(), tag.end());
        ASSERT_EQ(buf, expected);

        // Opened in place.
        Bytes ct(expected.begin(), expected.end() - 16);
        // The tag is read from libsodium's output, not from our own seal, so opening is checked
        // against an independent sender.
        ASSERT_TRUE(aead.open(nonce.data(), nonce.size(), aad.data(), aad.size(), ct.data(), ct.size(),
                              expected.data() + pt.size(), 16, ct.data()));
        ASSERT_EQ(ct, pt);

        // One flipped bit anywhere in AAD, ciphertext, tag or nonce: refused, nothing written.
        Bytes forged_aad = aad, forged = expected, forged_nonce = nonce;
        // 0 picks the AAD, 1 the nonce, and 2 or 3 the ciphertext and tag together. With an empty
        // AAD there is no bit to flip, so 0 falls through to the last branch. That branch always
        // has a byte to change, because the tag alone is 16 bytes.
        const size_t where = rng.below(4);
        if (where == 0 && !aad.empty())
            forged_aad[rng.below(aad.size())] ^= uint8_t(1 << rng.below(8));
        else if (where == 1)
            forged_nonce[rng.below(nonce.size())] ^= uint8_t(1 << rng.below(8));
        else
            forged[rng.below(forged.size())] ^= uint8_t(1 << rng.below(8));
        if (forged_aad == aad && forged == expected && forged_nonce == nonce) forged[pt.size()] ^= 1;
        // The 0xee fill makes a write visible. The extra byte catches a write one past the end and
        // keeps the buffer non-empty when the plaintext is empty.
        Bytes out(pt.size() + 1, 0xee);
        EXPECT_FALSE(aead.open(forged_nonce.data(), nonce.size(), forged_aad.data(), aad.size(), forged.data(),
                               pt.size(), forged.data() + pt.size(), 16, out.data()));
        EXPECT_EQ(out, Bytes(pt.size() + 1, 0xee)) << "plaintext released on a bad tag";
    }
}

TEST(Aead, XChaCha20MatchesLibsodium) {
    fctest::Rng rng(0x7c);
    for (int iter = 0; iter < 100; iter++) {
        const Bytes key = rng.bytes(32), nonce = rng.bytes(24), msg = rng.bytes(rng.range(0, 1500));
        // Half the runs start at block 0 to 99, the rest at 0xfffffff6 to 0xffffffff. From
        // 0xffffffff the second 64-byte block needs counter 0x100000000, so a message over 64
        // bytes shows whether the carry into the upper 32 bits is kept.
        const uint64_t ic = rng.below(2) ? rng.below(100) : (uint64_t(0xffffffff) - rng.below(10));
        Bytes expected(msg.size()), got(msg.size());
        crypto_stream_xchacha20_xor_ic(expected.data(), msg.data(), msg.size(), nonce.data(), ic, key.data());
        flatcrypt::xchacha20_xor(*libs(), key.data(), 32, nonce.data(), 24, ic, msg.data(), got.data(), msg.size());
        ASSERT_EQ(got, expected) << iter;
    }
}

TEST(Aead, RefusesBadParameters) {
    // The nonce buffer holds 24 bytes, so the lengths 24, 12 and 8 passed below all stay inside
    // it.
    const Bytes key(32, 1), nonce(24, 2);
    uint8_t buf[16] = {0}, tag[16] = {0};
    // Each call here breaks one rule and keeps the other arguments valid, so the exception can be
    // put down to that argument: first a key length of 31, then a null key.
    EXPECT_THROW(ChaChaPoly(libs(), AeadKind::chacha20_poly1305, key.data(), 31), std::invalid_argument);
    EXPECT_THROW(ChaChaPoly(libs(), AeadKind::chacha20_poly1305, nullptr, 32), std::invalid_argument);
    ChaChaPoly ietf(libs(), AeadKind::chacha20_poly1305, key.data(), 32);
    ChaChaPoly x(libs(), AeadKind::xchacha20_poly1305, key.data(), 32);
    EXPECT_THROW(ietf.seal(nonce.data(), 24, nullptr, 0, buf, 16, buf, tag, 16), std::invalid_argument);
    EXPECT_THROW(x.seal(nonce.data(), 12, nullptr, 0, buf, 16, buf, tag, 16), std::invalid_argument);
    EXPECT_THROW(ietf.seal(nonce.data(), 12, nullptr, 0, buf, 16, buf, tag, 15), std::invalid_argument);
    // A wrong length must throw rather than return false, which is the answer for a message that
    // fails authentication.
    EXPECT_THROW((void)ietf.open(nonce.data(), 12, nullptr, 0, buf, 16, tag, 12, buf), std::invalid_argument);
    EXPECT_THROW((void)ietf.open(nonce.data(), 8, nullptr, 0, buf, 16, tag, 16, buf), std::invalid_argument);
    EXPECT_THROW(flatcrypt::xchacha20_xor(*libs(), key.data(), 32, nonce.data(), 12, 0, buf, buf, 16),
                 std::invalid_argument);
}

// Every valid case sealed and opened; every invalid case refused.
void run_wycheproof(const char *file, AeadKind kind) {
    const auto doc = fctest::wycheproof(file);
    int valid = 0, invalid = 0;
    for (const auto &group : doc["testGroups"]) {
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const Bytes key = unhex(t["key"]), iv = unhex(t["iv"]), aad = unhex(t["aad"]), msg = unhex(t["msg"]);
            const Bytes ct = unhex(t["ct"]), tag = unhex(t["tag"]);
            const std::string result = t["result"];
            // Built outside the try block, so an exception over the key fails the test instead of
            // counting as a refusal.
            ChaChaPoly aead(libs(), kind, key.data(), key.size());
            // One byte longer than the ciphertext, so that data() points at real storage even for
            // an empty message.
            Bytes out(ct.size() + 1, 0xee);
            bool opened = false;
            // A nonce or tag length that the class does not take throws, while a bad tag returns
            // false. Both count as refused here.
            try {
                opened = aead.open(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(), tag.data(),
                                   tag.size(), out.data());
            } catch (const std::invalid_argument &) {
                opened = false;
            }
            if (result == "valid") {
                valid++;
                ASSERT_TRUE(opened);
                // The spare last byte is dropped before comparing with the message.
                EXPECT_EQ(Bytes(out.begin(), out.end() - 1), msg);
                // Sealing the same input must give the file's exact ciphertext and tag, which a
                // successful open alone would not show.
                const Sealed s = seal(kind, key, iv, aad, msg);
                EXPECT_EQ(s.ct, ct);
                EXPECT_EQ(s.tag, tag);
            } else {
                // Any result other than "valid" lands here and must be refused with the output
                // buffer untouched.
                invalid++;
                EXPECT_FALSE(opened);
                EXPECT_EQ(out, Bytes(ct.size() + 1, 0xee)) << "plaintext released on a refused message";
            }
        }
    }
    // Without these two checks a file with no cases of one kind would pass without testing it.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

TEST(Aead, WycheproofChaCha20Poly1305) { run_wycheproof("chacha20_poly1305_test.json", AeadKind::chacha20_poly1305); }

TEST(Aead, WycheproofXChaCha20Poly1305) {
    run_wycheproof("xchacha20_poly1305_test.json", AeadKind::xchacha20_poly1305);
}

}  // namespace
