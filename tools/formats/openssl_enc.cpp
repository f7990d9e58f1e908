/*
 * Turns a byte stream into the salted password format and back, in chunks of 64 KiB. Both
 * directions get the salt from a 16-byte header, build a Cipher through make_cipher() and feed it
 * in stream order, since the mode state carries over between calls. CBC padding is added and
 * removed here, so in that mode the cipher sees whole blocks. Decryption writes plaintext before
 * it reaches the padding, so a caller has to discard the output when an Error is thrown.
 */
#include "openssl_enc.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "api.hpp"
#include "collection.hpp"
#include "owners.hpp"
#include "status.hpp"

namespace flatcrypt::formats::enc {
namespace {

constexpr char kMagic[] = "Salted__";
constexpr size_t kSalt = 8, kBlock = 16, kBuf = 64 * 1024;

// Base64 in: line breaks and blanks are skipped, "=" may only end the data.
class Base64Source final : public Source {
public:
    explicit Base64Source(Source &in) : in_(in) {}
    size_t read(uint8_t *buf, size_t cap) override {
        size_t got = 0;
        while (got < cap) {
            if (at_ == out_len_) {
                if (!refill()) break;
                continue;
            }
            buf[got++] = out_[at_++];
        }
        return got;
    }

private:
    int next_char() {
        for (;;) {
            if (pos_ == len_) {
                len_ = in_.read(raw_, sizeof raw_);
                pos_ = 0;
                if (len_ == 0) return -1;
            }
            // Kept unsigned, so a byte 0xFF is 255 and cannot be taken for the -1 that means the
            // end.
            const uint8_t c = raw_[pos_++];
            if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
            return c;
        }
    }
    // Decodes the next four characters into out_. For "TQ==" the values 19 and 16 give w =
    // 0x4D0000, and two pads cut the three bytes to one, 0x4D. True means at least one byte is
    // ready, so the loop in read() advances.
    bool refill() {
        at_ = out_len_ = 0;
        if (ended_) return false;
        int v[4], pads = 0, n = 0;
        for (; n < 4; n++) {
            const int c = next_char();
            if (c == -1) break;
            if (c == '=') {
                pads++;
                v[n] = 0;
                continue;
            }
            if (pads > 0 || (v[n] = base64_value(char(c))) < 0) throw Error("invalid base64 input");
        }
        if (n == 0) return false;
        // Three or four pads leave no whole byte; refusing them also keeps 3 - pads from falling
        // to zero or below.
        if (n < 4 || pads > 2) throw Error("truncated base64 input");
        const uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out_[0] = uint8_t(w >> 16);
        out_[1] = uint8_t(w >> 8);
        out_[2] = uint8_t(w);
        out_len_ = size_t(3 - pads);
        if (pads > 0) {
            ended_ = true;
            // next_char() skips blanks, so a final line break passes, while a second base64 text
            // joined on is refused.
            if (next_char() != -1) throw Error("data after the end of the base64 input");
        }
        return true;
    }
    Source &in_;
    uint8_t raw_[4096];
    size_t pos_ = 0, len_ = 0;
    uint8_t out_[3];
    size_t at_ = 0, out_len_ = 0;
    bool ended_ = false;
};

// AES under a CBC or CTR mode object, from the deliverables.
class Cipher {
public:
    Cipher(const Params &p, const uint8_t *key, const uint8_t *iv, const std::string &dir) : aes_(dir), mode_(p.mode) {
        CipherOwner c;
        check_status(aes_.AESNI_start_operation(key, p.key_bytes, c.out()), "AESNI_start_operation");
        if (mode_ == Mode::cbc) {
            cbc_lib_.emplace(dir);
            cbc_ = start_mode<cbcState>(c, cbc_lib_->CBC_start_operation, cbc_lib_->CBC_stop_operation,
                                        "CBC_start_operation", iv, kBlock);
        } else {
            // openssl counts over the whole 16-byte block, big-endian.
            ctr_lib_.emplace(dir);
            ctr_ = start_mode<ctrState>(c, ctr_lib_->CTR_start_operation, ctr_lib_->CTR_stop_operation,
                                        "CTR_start_operation", iv, kBlock, size_t(0), uint32_t(kBlock), 0);
        }
    }
    void encrypt(const uint8_t *in, uint8_t *out, size_t n) {
        if (n == 0) return;
        if (mode_ == Mode::cbc)
            check_status(cbc_lib_->CBC_encrypt(cbc_.get(), in, out, n), "CBC_encrypt");
        else
            check_status(ctr_lib_->CTR_encrypt(ctr_.get(), in, out, n), "CTR_encrypt");
    }
    void decrypt(const uint8_t *in, uint8_t *out, size_t n) {
        if (n == 0) return;
        if (mode_ == Mode::cbc)
            check_status(cbc_lib_->CBC_decrypt(cbc_.get(), in, out, n), "CBC_decrypt");
        else
            check_status(ctr_lib_->CTR_decrypt(ctr_.get(), in, out, n), "CTR_decrypt");
    }

private:
    // Members are destroyed in reverse order, so the mode states go while the libraries that
    // supply their stop functions are still held.
    Loaded<api::aes_ni_cipher> aes_;
    Mode mode_;
    std::optional<Loaded<api::cbc_mode>> cbc_lib_;
    std::optional<Loaded<api::ctr_mode>> ctr_lib_;
    Owner<cbcState> cbc_;
    Owner<ctrState> ctr_;
};

// One PBKDF2 run yields the key followed by the IV: with a 32-byte key, bytes 0 to 31 and 32 to 47
// of 48.
std::unique_ptr<Cipher> make_cipher(const SecretBytes &password, const uint8_t salt[kSalt], const Params &p,
                                    const std::string &dir) {
    static const uint8_t empty = 0;
    std::vector<uint8_t> derived = pbkdf2_hmac(p.md, password.empty() ? &empty : password.data(), password.size(), salt,
                                               kSalt, p.iterations, p.key_bytes + kBlock, dir);
    const SecretBytes kiv(derived.data(), derived.size());
    // A vector frees its memory without clearing it, so the key would otherwise stay on the heap.
    wipe(derived.data(), derived.size());
    return std::make_unique<Cipher>(p, kiv.data(), kiv.data() + p.key_bytes, dir);
}

// The length of the PKCS#7 padding of the last block, or 0 when it is malformed;
// the bytes are all read and compared whatever their values.
size_t padding_length(const uint8_t block[kBlock]) {
    constexpr uint32_t kB = kBlock;
    const uint32_t pad = block[kB - 1];
    // Unsigned wrap tests the range without a branch: pad 0 turns pad - 1, and pad 17 turns 16 -
    // pad, into 0xFFFFFFFF, whose high bits survive the shift.
    uint32_t bad = ((pad - 1) >> 8) | ((kB - pad) >> 8);  // nonzero unless 1 <= pad <= 16
    for (uint32_t i = 0; i < kB; i++) {
        // With pad 3, i = 13 gives 2 - 3, which wraps and sets the top bit, while i = 12 gives 0;
        // bytes 13 to 15 are compared.
        const uint32_t in_pad = uint32_t(0) - (((kB - 1 - i) - pad) >> 31);  // all ones when i >= 16 - pad
        bad |= in_pad & (block[i] ^ pad);
    }
    // For a nonzero bad, it or its negation has the top bit set, so ok is 0; otherwise ok is 1.
    const uint32_t ok = ((bad | (uint32_t(0) - bad)) >> 31) ^ 1;
    return size_t(pad * ok);
}

}  // namespace

bool parse_cipher(const std::string &name, Params &params) {
    static const struct {
        const char *name;
        size_t key;
        Mode mode;
    } kCiphers[] = {{"aes-128-cbc", 16, Mode::cbc}, {"aes-192-cbc", 24, Mode::cbc}, {"aes-256-cbc", 32, Mode::cbc},
                    {"aes-128-ctr", 16, Mode::ctr}, {"aes-192-ctr", 24, Mode::ctr}, {"aes-256-ctr", 32, Mode::ctr}};
    for (const auto &c : kCiphers)
        if (name == c.name) {
            params.key_bytes = c.key;
            params.mode = c.mode;
            return true;
        }
    return false;
}

void encrypt(Source &src, Sink &sink, const SecretBytes &password, const Params &p, const RandomFn &random,
             const std::string &dir) {
    std::optional<Base64LineSink> b64;
    if (p.base64) b64.emplace(sink);
    Sink &out = p.base64 ? static_cast<Sink &>(*b64) : sink;
    uint8_t head[8 + kSalt];
    memcpy(head, kMagic, 8);
    random(head + 8, kSalt);
    // Made before the header is written, so a failed key derivation or library load leaves the
    // sink untouched.
    const std::unique_ptr<Cipher> cipher = make_cipher(password, head + 8, p, dir);
    out.write(head, sizeof head);

    SecretBytes buf(kBuf + kBlock);
    for (;;) {
        // A short count marks the end of the input. Input of exactly 64 KiB therefore takes a
        // second pass with n = 0.
        size_t n = read_full(src, buf.data(), kBuf);
        const bool last = n < kBuf;
        if (last && p.mode == Mode::cbc) {
            // From 1 to 16 bytes: n = 20 gets 12, and n = 32 gets a whole extra block, so
            // decryption has padding to remove.
            const size_t pad = kBlock - n % kBlock;
            memset(buf.data() + n, int(pad), pad);
            n += pad;
        }
        cipher->encrypt(buf.data(), buf.data(), n);
        out.write(buf.data(), n);
        if (last) break;
    }
    if (b64) b64->close();
}

void decrypt(Source &src, Sink &sink, const SecretBytes &password, const Params &p, const std::string &dir) {
    std::optional<Base64Source> b64;
    if (p.base64) b64.emplace(src);
    Source &in = p.base64 ? static_cast<Source &>(*b64) : src;
    uint8_t head[8 + kSalt];
    if (read_full(in, head, sizeof head) != sizeof head || memcmp(head, kMagic, 8) != 0)
        throw Error("bad magic number: the input does not begin with 'Salted__' and a salt");
    const std::unique_ptr<Cipher> cipher = make_cipher(password, head + 8, p, dir);

    SecretBytes ct(kBuf + kBlock), pt(kBuf + kBlock);
    size_t held = 0;  // CBC keeps its last block back until the end shows which is last
    for (;;) {
        const size_t n = read_full(in, ct.data() + held, kBuf);
        const size_t total = held + n;
        if (p.mode == Mode::ctr) {
            cipher->decrypt(ct.data(), pt.data(), total);
            sink.write(pt.data(), total);
            if (n < kBuf) break;
            continue;
        }
        if (n < kBuf) {
            // Even empty plaintext is padded to one block, so a header with nothing after it is
            // refused too.
            if (total % kBlock != 0 || total == 0)
                throw Error("the input is not a whole number of 16-byte blocks: it was cut or is not CBC");
            cipher->decrypt(ct.data(), pt.data(), total);
            const size_t pad = padding_length(pt.data() + total - kBlock);
            if (pad == 0) throw Error("bad decrypt: wrong password, or the data was changed (padding is wrong)");
            sink.write(pt.data(), total - pad);
            break;
        }
        // The first full read makes total 65536: 65520 bytes are decrypted and 16 kept. The next
        // makes 65552, of which 65536 are decrypted.
        const size_t keep = total % kBlock == 0 ? kBlock : total % kBlock;
        cipher->decrypt(ct.data(), pt.data(), total - keep);
        sink.write(pt.data(), total - keep);
        // The next read is appended behind the kept ciphertext, which has not been through the
        // cipher yet, so the CBC chain stays in order.
        memmove(ct.data(), ct.data() + total - keep, keep);
        held = keep;
    }
}

}  // namespace flatcrypt::formats::enc
