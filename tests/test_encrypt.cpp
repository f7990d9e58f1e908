// The file formats of `flatcrypt age` and `flatcrypt enc`, driven in-process:
// age against the CCTV test vectors of the reference implementation, round
// trips over sizes around the chunk and random short reads, every kind of
// tampering; the openssl enc format against OpenSSL's EVP over random sizes and
// splits, and its padding check over every malformed last block.
#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "age_format.hpp"
#include "common.hpp"
#include "openssl_enc.hpp"

namespace {

using fctest::Bytes;
namespace age = flatcrypt::formats::age;
namespace enc = flatcrypt::formats::enc;
using flatcrypt::SecretBytes;

// Hands out a buffer in pieces of random sizes (1 to max), as a pipe may.
class ChoppySource final : public flatcrypt::formats::Source {
public:
    ChoppySource(const Bytes &data, uint64_t seed, size_t max = 70000) : data_(data), rng_(seed), max_(max) {}
    size_t read(uint8_t *buf, size_t cap) override {
        const size_t n = std::min({cap, data_.size() - at_, rng_.range(1, max_)});
        if (n != 0) memcpy(buf, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const Bytes &data_;
    size_t at_ = 0;
    fctest::Rng rng_;
    size_t max_;
};

class BytesSink final : public flatcrypt::formats::Sink {
public:
    void write(const uint8_t *p, size_t n) override { data.insert(data.end(), p, p + n); }
    Bytes data;
};

SecretBytes secret(const std::string &s) { return SecretBytes(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

std::string sha256_hex(const Bytes &b) {
    uint8_t d[32];
    SHA256(b.data(), b.size(), d);
    return fctest::hex(d, 32);
}

const char *failure_name(age::Failure f) {
    switch (f) {
        case age::Failure::armor: return "armor failure";
        case age::Failure::header: return "header failure";
        case age::Failure::no_match: return "no match";
        case age::Failure::hmac: return "HMAC failure";
        case age::Failure::payload: return "payload failure";
    }
    return "?";
}

// A deterministic stand-in for the operating system's randomness.
flatcrypt::formats::RandomFn counting_random(uint8_t start) {
    return [start](uint8_t *p, size_t n) mutable {
        for (size_t i = 0; i < n; i++) p[i] = start++;
    };
}

std::string dir() { return flatcrypt::library_dir(); }

// ---- age: the CCTV vectors --------------------------------------------------

struct Vector {
    std::multimap<std::string, std::string> keys;
    Bytes file;
};

Bytes inflate_all(const Bytes &in) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = uInt(in.size());
    Bytes out;
    uint8_t buf[65536];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

Vector load_vector(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Vector v;
    size_t at = 0;
    for (;;) {
        const size_t nl = all.find('\n', at);
        const std::string line = all.substr(at, nl - at);
        at = nl + 1;
        if (line.empty()) break;
        const size_t colon = line.find(": ");
        v.keys.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    v.file.assign(all.begin() + long(at), all.end());
    if (v.keys.count("compressed")) v.file = inflate_all(v.file);
    return v;
}

std::string key_of(const Vector &v, const std::string &k) {
    const auto it = v.keys.find(k);
    return it == v.keys.end() ? "" : it->second;
}

// Every vector of the reference implementation that a passphrase-only age can
// run: the scrypt ones with their passphrase, and the generic header, stream
// and armor ones, whose X25519 or hybrid stanza an identity returning the
// vector's file key stands in for (this tool has no such recipient; what is
// checked is all the rest: parsing, the MAC, STREAM, the armor). The result
// must be the expected one, and whatever plaintext was released must hash to
// the payload hash, failures included.
TEST(AgeFormat, CctvVectors) {
    const std::string folder = fctest::vectors_dir() + "/age";
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr) << folder;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && std::string(e->d_name) != "LICENSE") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 100u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(folder + "/" + name);
        const std::string expect = key_of(v, "expect");
        const Bytes file_key = fctest::unhex(key_of(v, "file key"));
        const SecretBytes pass = secret(key_of(v, "passphrase"));
        age::Identity id = [&](const std::vector<age::Stanza> &stanzas) {
            if (!v.keys.count("identity")) return age::scrypt_identity(pass, 20, "", dir())(stanzas);
            for (const auto &s : stanzas)
                if (s.args[0] == "scrypt") return age::scrypt_identity(pass, 20, "", dir())(stanzas);
            return SecretBytes(file_key.data(), file_key.size());
        };
        ChoppySource src(v.file, 7, 5000);
        BytesSink out;
        std::string got = "success";
        try {
            age::decrypt(src, out, id, dir());
        } catch (const age::Error &e) {
            got = failure_name(e.failure());
        }
        EXPECT_EQ(got, expect);
        if (v.keys.count("payload")) {
            EXPECT_EQ(sha256_hex(out.data), key_of(v, "payload"));
        } else {
            EXPECT_TRUE(out.data.empty());
        }
    }
}

// ---- age: our own files -----------------------------------------------------

Bytes age_encrypt(const Bytes &pt, const std::string &pw, int log2n, bool armor, uint8_t seed = 1) {
    ChoppySource src(pt, seed);
    BytesSink out;
    age::encrypt(src, out, secret(pw), log2n, armor, counting_random(seed), dir());
    return out.data;
}

// Decrypts; returns the failure's name or "success", and the plaintext released.
std::string age_decrypt(const Bytes &file, const std::string &pw, Bytes *pt = nullptr, int max_log2n = 20) {
    ChoppySource src(file, 11);
    BytesSink out;
    std::string got = "success";
    try {
        age::decrypt(src, out, age::scrypt_identity(secret(pw), max_log2n, "", dir()), dir());
    } catch (const age::Error &e) {
        got = failure_name(e.failure());
    }
    if (pt) *pt = out.data;
    return got;
}

// Sizes around the 64 KiB chunk and a file of several chunks, binary and armored,
// through random short reads; the binary file has the size the format gives it.
TEST(AgeFormat, RoundTrips) {
    fctest::Rng rng(1);
    for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(3 << 20) + 5}) {
        const Bytes pt = rng.bytes(size);
        for (bool armor : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " armored" : ""));
            const Bytes file = age_encrypt(pt, "pass phrase", 4, armor, uint8_t(size));
            if (!armor) {
                const size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
                const std::string s(file.begin(), file.end());
                const size_t header = s.find('\n', s.find("\n--- ") + 1) + 1;
                EXPECT_EQ(file.size(), header + 16 + size + 16 * chunks);
            } else {
                const std::string s(file.begin(), file.end());
                EXPECT_EQ(s.rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
                EXPECT_EQ(s.substr(s.size() - 33), "-----END AGE ENCRYPTED FILE-----\n");
            }
            Bytes back;
            EXPECT_EQ(age_decrypt(file, "pass phrase", &back), "success");
            EXPECT_TRUE(back == pt);
        }
    }
}

// Each change to a file of three chunks, and its refusal: where it is caught, and
// that no plaintext after the damage was released.
TEST(AgeFormat, TamperingIsRefused) {
    fctest::Rng rng(2);
    const Bytes pt = rng.bytes(2 * 65536 + 1000);
    const Bytes file = age_encrypt(pt, "secret", 5, false);
    const std::string s(file.begin(), file.end());
    const size_t mac_line = s.find("\n--- ") + 1, payload = s.find('\n', mac_line) + 1;
    const size_t chunk0 = payload + 16, cs = 65536 + 16;  // the chunks, each with its tag
    const size_t stanza = s.find("-> scrypt ");
    auto flip = [&](size_t at) {
        Bytes f = file;
        f[at] ^= 0x04;
        return f;
    };
    auto cut = [&](size_t len) { return Bytes(file.begin(), file.begin() + long(len)); };
    auto with = [&](Bytes extra) {
        Bytes f = file;
        f.insert(f.end(), extra.begin(), extra.end());
        return f;
    };
    Bytes swapped = file;
    std::swap_ranges(swapped.begin() + long(chunk0), swapped.begin() + long(chunk0 + cs),
                     swapped.begin() + long(chunk0 + cs));
    Bytes salt_changed = file;
    salt_changed[stanza + 10] = salt_changed[stanza + 10] == 'A' ? 'B' : 'A';
    const struct {
        const char *what;
        Bytes file;
        const char *pw;
        std::string expect;
        size_t released;  // plaintext bytes given out before the refusal
    } cases[] = {
        {"wrong passphrase", file, "Secret", "no match", 0},
        {"version line", flip(20), "secret", "header failure", 0},
        {"stanza salt", salt_changed, "secret", "no match", 0},
        {"stanza body", flip(s.find('\n', stanza) + 5), "secret", "no match", 0},
        {"header MAC", flip(mac_line + 10), "secret", "HMAC failure", 0},
        {"payload nonce", flip(payload + 3), "secret", "payload failure", 0},
        {"first chunk", flip(chunk0 + 100), "secret", "payload failure", 0},
        {"last tag", flip(file.size() - 1), "secret", "payload failure", 2 * 65536},
        {"chunks reordered", swapped, "secret", "payload failure", 0},
        {"last chunk cut", cut(chunk0 + 2 * cs), "secret", "payload failure", 2 * 65536},
        {"cut inside a chunk", cut(chunk0 + cs + 500), "secret", "payload failure", 65536},
        {"one byte short", cut(file.size() - 1), "secret", "payload failure", 2 * 65536},
        {"nonce cut", cut(payload + 7), "secret", "header failure", 0},
        {"header cut", cut(mac_line + 20), "secret", "header failure", 0},
        {"a trailing byte", with({0}), "secret", "payload failure", 2 * 65536},
        {"a chunk repeated", with(Bytes(file.end() - 1016, file.end())), "secret", "payload failure", 2 * 65536},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes released;
        EXPECT_EQ(age_decrypt(c.file, c.pw, &released), c.expect);
        ASSERT_LE(released.size(), pt.size());
        EXPECT_EQ(released.size(), c.released);
        EXPECT_TRUE(std::equal(released.begin(), released.end(), pt.begin()));
    }
}

// A work factor above the limit is refused as a header failure before scrypt
// runs (a limit of 2^31 memory would otherwise be taken); the message says how
// to raise it.
TEST(AgeFormat, WorkFactorLimit) {
    const Bytes file = age_encrypt({1, 2, 3}, "pw", 9, false);
    EXPECT_EQ(age_decrypt(file, "pw", nullptr, 9), "success");
    ChoppySource src(file, 3);
    BytesSink out;
    try {
        age::decrypt(src, out, age::scrypt_identity(secret("pw"), 8, " (raise it)", dir()), dir());
        ADD_FAILURE() << "work factor 9 above the limit 8 was accepted";
    } catch (const age::Error &e) {
        EXPECT_EQ(e.failure(), age::Failure::header);
        EXPECT_NE(std::string(e.what()).find("above the limit of 8 (raise it)"), std::string::npos) << e.what();
    }
}

// ---- openssl enc --------------------------------------------------------------

const EVP_CIPHER *evp_cipher(const enc::Params &p) {
    if (p.mode == enc::Mode::cbc)
        return p.key_bytes == 16 ? EVP_aes_128_cbc() : p.key_bytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    return p.key_bytes == 16 ? EVP_aes_128_ctr() : p.key_bytes == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

// The format as OpenSSL's EVP writes it, salt given; padding can be turned off
// to build malformed last blocks.
Bytes evp_encrypt(const enc::Params &p, const std::string &pw, const Bytes &salt, const Bytes &pt, bool pad = true) {
    uint8_t kiv[48];
    PKCS5_PBKDF2_HMAC(pw.data(), int(pw.size()), salt.data(), 8, int(p.iterations),
                      p.md == flatcrypt::PrfHash::md5 ? EVP_md5() : EVP_sha256(), int(p.key_bytes + 16), kiv);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, evp_cipher(p), nullptr, kiv, kiv + p.key_bytes), 1);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    Bytes out(pt.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, pt.data(), int(pt.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    Bytes file = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), out.begin(), out.end());
    return file;
}

std::string b64_lines(const Bytes &b) {
    std::string out;
    for (size_t i = 0; i < b.size(); i += 48)
        out += flatcrypt::formats::base64_encode(b.data() + i, std::min<size_t>(48, b.size() - i), true) + "\n";
    return out;
}

// Random sizes (the 64 KiB buffer crossed) and every cipher, against EVP in both
// directions, with and without base64, through random short reads.
TEST(EncFormat, MatchesEvpBothWays) {
    fctest::Rng rng(3);
    const char *names[] = {"aes-128-cbc", "aes-192-cbc", "aes-256-cbc", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr"};
    int i = 0;
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(65536), size_t(65537),
                        size_t(200000) + rng.below(1000)}) {
        for (const char *name : names) {
            enc::Params p;
            ASSERT_TRUE(enc::parse_cipher(name, p));
            p.iterations = 1 + rng.below(50);
            p.md = i % 5 == 4 ? flatcrypt::PrfHash::md5 : flatcrypt::PrfHash::sha256;
            p.base64 = i++ % 2 == 1;
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size) + (p.base64 ? " -a" : ""));
            const Bytes pt = rng.bytes(size);
            const uint8_t salt_start = uint8_t(rng.below(256));
            Bytes salt(8);
            counting_random(salt_start)(salt.data(), 8);
            Bytes expected = evp_encrypt(p, "pw", salt, pt);
            if (p.base64) {
                const std::string text = b64_lines(expected);
                expected.assign(text.begin(), text.end());
            }
            ChoppySource src(pt, size);
            BytesSink ours;
            enc::encrypt(src, ours, secret("pw"), p, counting_random(salt_start), dir());
            EXPECT_EQ(sha256_hex(ours.data), sha256_hex(expected));
            ChoppySource back_src(expected, size + 1);
            BytesSink back;
            enc::decrypt(back_src, back, secret("pw"), p, dir());
            EXPECT_TRUE(back.data == pt);
        }
    }
}

// Every last block whose padding is malformed is refused; every valid padding
// length is removed exactly. A cut or misaligned input and a bad magic number
// are refused too.
TEST(EncFormat, PaddingAndFramingRefusals) {
    enc::Params p;
    p.iterations = 1;
    const Bytes salt(8, 7);
    auto decrypt = [&](const Bytes &file, Bytes *pt = nullptr) {
        ChoppySource src(file, 5);
        BytesSink out;
        try {
            enc::decrypt(src, out, secret("pw"), p, dir());
        } catch (const enc::Error &) {
            return false;
        }
        if (pt) *pt = out.data;
        return true;
    };
    Bytes body(32, 0xAA);
    for (int pad = 0; pad <= 255; pad++) {
        for (int variant = 0; variant < 2; variant++) {
            Bytes block = body;
            for (int k = 0; k < std::min(pad, 16); k++) block[31 - k] = uint8_t(pad);
            block[31] = uint8_t(pad);
            // variant 1 spoils the first byte of the padding
            if (variant == 1 && pad >= 2 && pad <= 16) block[32 - pad] ^= 1;
            const bool valid = pad >= 1 && pad <= 16 && (variant == 0 || pad == 1);
            SCOPED_TRACE(std::to_string(pad) + " variant " + std::to_string(variant));
            Bytes pt;
            EXPECT_EQ(decrypt(evp_encrypt(p, "pw", salt, block, false), &pt), valid);
            if (valid) {
                EXPECT_TRUE(pt == Bytes(block.begin(), block.end() - pad));
            }
        }
    }
    const Bytes good = evp_encrypt(p, "pw", salt, Bytes(40, 1));
    EXPECT_TRUE(decrypt(good));
    EXPECT_FALSE(decrypt(Bytes(good.begin(), good.end() - 1)));     // not whole blocks
    EXPECT_FALSE(decrypt(Bytes(good.begin(), good.begin() + 16)));  // no block at all
    EXPECT_FALSE(decrypt(Bytes(good.begin(), good.begin() + 10)));  // no salt
    Bytes magic = good;
    magic[0] = 's';
    EXPECT_FALSE(decrypt(magic));
}

}  // namespace
