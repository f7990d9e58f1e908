// Block ciphers and modes against OpenSSL. The fuzzer chooses the cipher (AES
// 128/192/256, DES, two- and three-key triple DES, RC2 with any key length and
// effective key length), its key, the mode (the object's own block functions,
// CBC, CFB with any segment length, OFB, CTR with any counter field, OCB) and
// how the message is split over calls. The reference modes run over OpenSSL's
// ECB of the same cipher (NIST SP 800-38A as written); OCB is checked against
// OpenSSL's own AES-OCB with the host computing Offset_0 from the nonce.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "fuzz_common.hpp"
#include "ocb.hpp"

using namespace fcfuzz;

namespace {

// OpenSSL's raw block transform of the same cipher and key, no padding.
struct PeerEcb {
    // Both contexts are owned here and freed in the destructor, so a copy would free them twice;
    // Choice holds the object through a unique_ptr. ECB keeps no chaining between blocks, so one
    // keyed context per direction serves every later run() call.
    EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new(), *dec = EVP_CIPHER_CTX_new();
    size_t block_len = 0;
    bool ok = false;
    PeerEcb(const char *name, const Bytes &key, int rc2_bits) {
        // Function statics load each provider once per process rather than once per input. The
        // legacy provider carries DES and RC2, and loading any provider explicitly stops OpenSSL
        // from falling back to the default one by itself, so that one, which has AES and triple
        // DES, is loaded too.
        static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
        (void)legacy, (void)deflt;
        EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
        // An unknown name leaves ok false and block_len 0; run_mode tests ok before it uses
        // either.
        if (c == nullptr) return;
        block_len = size_t(EVP_CIPHER_get_block_size(c));
        ok = true;
        // The value of e is OpenSSL's direction flag: 0 prepares dec, 1 prepares enc. The first
        // failure clears ok and ends the loop.
        for (int e = 0; e < 2 && ok; e++) {
            EVP_CIPHER_CTX *x = e ? enc : dec;
            // The cipher is set first without a key, because the key length and RC2's effective
            // bits must be in place before the second init expands the key. With rc2_bits at 0 the
            // RC2 control is skipped, which is how the other ciphers pass.
            ok = EVP_CipherInit_ex(x, c, nullptr, nullptr, nullptr, e) == 1 &&
                 EVP_CIPHER_CTX_set_key_length(x, int(key.size())) == 1 &&
                 (!rc2_bits || EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_SET_RC2_KEY_BITS, rc2_bits, nullptr) == 1) &&
                 EVP_CipherInit_ex(x, nullptr, nullptr, key.data(), nullptr, e) == 1;
            // With padding on, a decrypting update holds back its last block, and the length check
            // in run() would then fail.
            EVP_CIPHER_CTX_set_padding(x, 0);
        }
        // The contexts keep their own reference to the fetched cipher, so this one can go.
        EVP_CIPHER_free(c);
        if (!ok) fprintf(stderr, "fuzz: OpenSSL refused %s\n", name);
    }
    ~PeerEcb() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    // Requires n to be a multiple of block_len: a partial block would stay buffered in the
    // context, make len differ from n and spill into the next call.
    void run(bool encrypt, const uint8_t *in, uint8_t *out, size_t n) {
        int len = 0;
        FUZZ_CHECK(EVP_CipherUpdate(encrypt ? enc : dec, out, &len, in, int(n)) == 1 && size_t(len) == n);
    }
};

// A fresh cipher object of the fuzzer's choice and the matching peer.
struct Choice {
    std::string lib;
    // The lambdas stored here capture their own copy of the key, so they stay valid whatever
    // happens to the key member below.
    std::function<BlockCipherObject *()> make;  // a new object with the same key
    std::unique_ptr<PeerEcb> peer;
    Bytes key;
};

// Fills c and returns true, or returns false when this CPU cannot run the chosen deliverable,
// which ends the input without a check. A true result does not promise a usable peer; that is what
// PeerEcb::ok tells.
bool choose_cipher(FuzzedDataProvider &in, Choice &c) {
    switch (below(in, 4)) {
        case 0: {
            if (!lib<api::aes_ni_cipher>()) return false;
            static const char *names[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
            // One number picks both name and key size: k = 2 gives AES-256-ECB and 16 + 8 * 2 = 32
            // key bytes.
            const unsigned k = unsigned(below(in, 3));
            c.key = take(in, 16 + 8 * k);
            c.peer = std::make_unique<PeerEcb>(names[k], c.key, 0);
            const Bytes key = c.key;
            c.make = [key] {
                BlockCipherObject *o = nullptr;
                FUZZ_CHECK(lib<api::aes_ni_cipher>()->AESNI_start_operation(key.data(), key.size(), &o) == STATUS_OK);
                return o;
            };
            c.lib = "aes_ni_cipher";
            return true;
        }
        case 1: {
            if (!lib<api::des_cipher>()) return false;
            c.key = take(in, 8);
            c.peer = std::make_unique<PeerEcb>("DES-ECB", c.key, 0);
            const Bytes key = c.key;
            c.make = [key] {
                BlockCipherObject *o = nullptr;
                FUZZ_CHECK(lib<api::des_cipher>()->DES_start_operation(key.data(), 8, &o) == STATUS_OK);
                return o;
            };
            c.lib = "des_cipher";
            return true;
        }
        case 2: {
            if (!lib<api::tdes_cipher>()) return false;
            // Two-key triple DES goes to both sides as a 16-byte key; the key size alone tells our
            // side which form is meant, while OpenSSL has a separate name for each.
            const bool two = in.ConsumeBool();
            c.key = take(in, two ? 16 : 24);
            c.peer = std::make_unique<PeerEcb>(two ? "DES-EDE-ECB" : "DES-EDE3-ECB", c.key, 0);
            const Bytes key = c.key;
            c.make = [key] {
                BlockCipherObject *o = nullptr;
                FUZZ_CHECK(lib<api::tdes_cipher>()->DES3_start_operation(key.data(), key.size(), &o) == STATUS_OK);
                return o;
            };
            c.lib = "tdes_cipher";
            return true;
        }
        case 3: {
            if (!lib<api::rc2_cipher>()) return false;
            // The key is 5 to 128 bytes, and the effective length below is drawn independently as
            // 40 to 1024 bits, so it may be shorter or longer than the key itself.
            c.key = take(in, 5 + below(in, 124));
            const int bits = int(40 + below(in, 985));
            c.peer = std::make_unique<PeerEcb>("RC2-ECB", c.key, bits);
            const Bytes key = c.key;
            c.make = [key, bits] {
                BlockCipherObject *o = nullptr;
                FUZZ_CHECK(lib<api::rc2_cipher>()->ARC2_start_operation(key.data(), key.size(), size_t(bits), &o) ==
                           STATUS_OK);
                return o;
            };
            c.lib = "rc2_cipher";
            return true;
        }
        default: return false;
    }
}

// Lengths of consecutive calls covering `total`, each a multiple of `unit`.
std::vector<size_t> splits(FuzzedDataProvider &in, size_t total, size_t unit) {
    std::vector<size_t> out;
    // Counted in units, so a remainder is dropped and left to the caller: total 100 with unit 16
    // gives 6 units, and the pieces add up to 96.
    size_t left = total / unit;
    while (left > 0) {
        // A piece may be zero units long, which tests empty calls in mid-stream. Once the fuzzer's
        // bytes run out, below() would return 0 for ever, so the rest is taken in one piece and
        // the loop ends.
        size_t k = (in.remaining_bytes() == 0) ? left : below(in, std::min<size_t>(left, 40) + 1);
        out.push_back(k * unit);
        left -= k;
    }
    return out;
}

void xor_into(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = a[i] ^ b[i];
}

// ---- the reference modes over the peer's block transform ----------------------

Bytes ref_cbc(PeerEcb &p, const Bytes &iv, const Bytes &msg, bool encrypt) {
    const size_t b = p.block_len;
    Bytes out(msg.size()), chain = iv, t(b);
    // Stops before a trailing partial block, whose output bytes stay zero; run_mode compares the
    // whole blocks only.
    for (size_t i = 0; i + b <= msg.size(); i += b) {
        if (encrypt) {
            xor_into(t.data(), msg.data() + i, chain.data(), b);
            p.run(true, t.data(), out.data() + i, b);
            memcpy(chain.data(), out.data() + i, b);
        } else {
            p.run(false, msg.data() + i, t.data(), b);
            xor_into(out.data() + i, t.data(), chain.data(), b);
            // The next block chains on the ciphertext, which is the input when decrypting and the
            // output when encrypting.
            memcpy(chain.data(), msg.data() + i, b);
        }
    }
    return out;
}

// CFB with s-byte segments: the input block shifts left by s and takes the
// ciphertext segment.
Bytes ref_cfb(PeerEcb &p, const Bytes &iv, const Bytes &msg, size_t s, bool encrypt) {
    const size_t b = p.block_len;
    Bytes out(msg.size()), reg = iv, ks(b);
    for (size_t i = 0; i < msg.size(); i += s) {
        // The register is encrypted in both directions; only the source of the ciphertext fed back
        // below depends on encrypt.
        p.run(true, reg.data(), ks.data(), b);
        const size_t n = std::min(s, msg.size() - i);
        xor_into(out.data() + i, msg.data() + i, ks.data(), n);
        // A short segment can only be the last one. Going on would copy s bytes of ciphertext
        // where fewer than s remain.
        if (n < s) break;
        const uint8_t *ct = encrypt ? out.data() + i : msg.data() + i;
        // With b = 8 and s = 3, bytes 3 to 7 move to 0 to 4 and the ciphertext fills 5 to 7. The
        // ranges can overlap, hence memmove; with s = b nothing moves and the ciphertext replaces
        // the whole register.
        memmove(reg.data(), reg.data() + s, b - s);
        memcpy(reg.data() + b - s, ct, s);
    }
    return out;
}

Bytes ref_ofb(PeerEcb &p, const Bytes &iv, const Bytes &msg) {
    const size_t b = p.block_len;
    Bytes out(msg.size()), reg = iv, next(b);
    for (size_t i = 0; i < msg.size(); i += b) {
        p.run(true, reg.data(), next.data(), b);
        // The feedback is the keystream block itself, never the data, so encryption and decryption
        // are the same operation and no direction is passed in.
        reg = next;
        xor_into(out.data() + i, msg.data() + i, reg.data(), std::min(b, msg.size() - i));
    }
    return out;
}

// CTR: block i uses the initial block with i added to the counter field (carry
// out of the field dropped).
Bytes ref_ctr(PeerEcb &p, const Bytes &icb, size_t prefix, size_t clen, bool little, const Bytes &msg) {
    const size_t b = p.block_len;
    Bytes out(msg.size()), block = icb, ks(b);
    for (size_t i = 0; i < msg.size(); i += b) {
        p.run(true, block.data(), ks.data(), b);
        xor_into(out.data() + i, msg.data() + i, ks.data(), std::min(b, msg.size() - i));
        // Starts at the field's least significant byte and goes on only while a byte wraps to
        // zero. A two-byte big-endian field 00 ff becomes 01 00, and ff ff becomes 00 00 with the
        // bytes outside the field untouched.
        for (size_t k = 0; k < clen; k++) {
            uint8_t &byte = block[prefix + (little ? k : clen - 1 - k)];
            if (++byte != 0) break;
        }
    }
    return out;
}

// Runs one of our modes over the pieces and compares with the reference.
void run_mode(FuzzedDataProvider &in, Choice &c) {
    PeerEcb &p = *c.peer;
    // Tested before make() is called, so there is no cipher object to release on this path.
    if (!p.ok) return;
    const size_t b = p.block_len;
    const Bytes iv = take(in, b);
    const bool encrypt = in.ConsumeBool();
    const unsigned mode = unsigned(below(in, 5));
    const Bytes msg = bytes(in, in.ConsumeBool() ? 3000 : 100);
    Bytes out(msg.size()), expect;
    // Gives an empty message's output real storage too, so that out.data() is not null.
    out.reserve(1);
    BlockCipherObject *cipher = c.make();
    switch (mode) {
        case 0: {  // the object's own block functions, whole blocks at once and in pieces
            const size_t whole = msg.size() / b * b;
            Bytes one(whole + 1);
            // A message with a partial tail must report incomplete data and still have processed
            // its whole blocks. With 100 bytes and 16-byte blocks, the call returns
            // STATUS_INCOMPLETE_DATA and the first 96 bytes are compared below.
            FUZZ_CHECK((encrypt ? cipher->encrypt : cipher->decrypt)(cipher, ptr(msg), one.data(), msg.size()) ==
                       (whole == msg.size() ? STATUS_OK : STATUS_INCOMPLETE_DATA));
            size_t done = 0;
            for (size_t piece : splits(in, whole, b)) {
                FUZZ_CHECK((encrypt ? cipher->encrypt : cipher->decrypt)(cipher, msg.data() + done, out.data() + done,
                                                                         piece) == STATUS_OK);
                done += piece;
            }
            expect.resize(whole);
            if (whole) p.run(encrypt, msg.data(), expect.data(), whole);
            FUZZ_SAME(one.data(), expect.data(), whole);
            FUZZ_SAME(out.data(), expect.data(), whole);
            cipher->destructor(cipher);
            return;
        }
        case 1: {
            cbcState *st = nullptr;
            FUZZ_CHECK(lib<api::cbc_mode>()->CBC_start_operation(cipher, iv.data(), b, &st) == STATUS_OK);
            auto fn = encrypt ? lib<api::cbc_mode>()->CBC_encrypt : lib<api::cbc_mode>()->CBC_decrypt;
            size_t done = 0;
            // The state must carry the chaining block from one piece to the next, since the
            // reference runs over the message in one go.
            for (size_t piece : splits(in, msg.size(), b)) {
                FUZZ_CHECK(fn(st, msg.data() + done, out.data() + done, piece) == STATUS_OK);
                done += piece;
            }
            // a trailing partial block is refused as such
            if (done < msg.size())
                FUZZ_CHECK(fn(st, msg.data() + done, out.data() + done, msg.size() - done) == STATUS_INCOMPLETE_DATA);
            lib<api::cbc_mode>()->CBC_stop_operation(st);
            expect = ref_cbc(p, iv, msg, encrypt);
            FUZZ_SAME(out.data(), expect.data(), done);
            return;
        }
        case 2: {
            if (!lib<api::cfb_mode>()) break;
            const size_t s = 1 + below(in, b);
            cfbState *st = nullptr;
            FUZZ_CHECK(lib<api::cfb_mode>()->CFB_start_operation(cipher, iv.data(), b, s, &st) == STATUS_OK);
            auto fn = encrypt ? lib<api::cfb_mode>()->CFB_encrypt : lib<api::cfb_mode>()->CFB_decrypt;
            size_t done = 0;
            // Pieces are cut at any byte, so a call may end inside a segment and the next must
            // resume there with the rest of the same keystream.
            for (size_t piece : splits(in, msg.size(), 1)) {
                FUZZ_CHECK(fn(st, msg.data() + done, out.data() + done, piece) == STATUS_OK);
                done += piece;
            }
            lib<api::cfb_mode>()->CFB_stop_operation(st);
            expect = ref_cfb(p, iv, msg, s, encrypt);
            FUZZ_SAME(out.data(), expect.data(), msg.size());
            return;
        }
        case 3: {
            if (!lib<api::ofb_mode>()) break;
            ofbState *st = nullptr;
            FUZZ_CHECK(lib<api::ofb_mode>()->OFB_start_operation(cipher, iv.data(), b, &st) == STATUS_OK);
            auto fn = encrypt ? lib<api::ofb_mode>()->OFB_encrypt : lib<api::ofb_mode>()->OFB_decrypt;
            size_t done = 0;
            for (size_t piece : splits(in, msg.size(), 1)) {
                FUZZ_CHECK(fn(st, msg.data() + done, out.data() + done, piece) == STATUS_OK);
                done += piece;
            }
            lib<api::ofb_mode>()->OFB_stop_operation(st);
            expect = ref_ofb(p, iv, msg);
            FUZZ_SAME(out.data(), expect.data(), msg.size());
            return;
        }
        case 4: {
            // counter field of any length and position, either byte order; a
            // message longer than the field can number is refused at the limit
            const size_t clen = 1 + below(in, b);
            // Keeps prefix + clen within the block: a field as long as the block leaves 0 as the
            // only prefix.
            const size_t prefix = below(in, b - clen + 1);
            const bool little = in.ConsumeBool();
            ctrState *st = nullptr;
            FUZZ_CHECK(lib<api::ctr_mode>()->CTR_start_operation(cipher, iv.data(), b, prefix, uint32_t(clen), little,
                                                                 &st) == STATUS_OK);
            auto fn = encrypt ? lib<api::ctr_mode>()->CTR_encrypt : lib<api::ctr_mode>()->CTR_decrypt;
            // The field numbers 2^(8 * clen) blocks of b bytes. With b = 8 and clen = 1 that is
            // 2048 bytes, which a message of up to 3000 can exceed; with b = 16 it is 4096, out of
            // reach. From 8 bytes on the shift would be undefined, so there is no limit.
            const size_t limit = clen >= 8 ? SIZE_MAX : (size_t(b) << (8 * clen));
            size_t done = 0;
            bool refused = false;
            for (size_t piece : splits(in, msg.size(), 1)) {
                const int rc = fn(st, msg.data() + done, out.data() + done, piece);
                if (done + piece <= limit) {
                    FUZZ_CHECK(rc == STATUS_OK);
                } else {
                    // The piece that crosses the limit is refused as a whole and done is not
                    // advanced, so its output is left out of the comparison.
                    FUZZ_CHECK(rc == STATUS_CTR_COUNTER_WRAPPED);
                    refused = true;
                    break;
                }
                done += piece;
            }
            // The pieces add up to the full message, so one of them must cross the limit exactly
            // when the message is longer than it.
            FUZZ_CHECK(refused == (msg.size() > limit));
            lib<api::ctr_mode>()->CTR_stop_operation(st);
            expect = ref_ctr(p, iv, prefix, clen, little, msg);
            FUZZ_SAME(out.data(), expect.data(), std::min(done, limit));
            return;
        }
    }
    // Reached when the CFB or OFB deliverable is unavailable and no mode was started on the
    // cipher. The paths that did start one end with its stop call and do not destroy the cipher
    // themselves.
    cipher->destructor(cipher);
}

// OCB over AES against OpenSSL's AES-OCB: nonce of 1 to 15 bytes, associated
// data and message in pieces (whole blocks, any partial block last), 16-byte tag.
void run_ocb(FuzzedDataProvider &in) {
    if (!lib<api::aes_ni_cipher>() || !lib<api::ocb_mode>()) return;
    static const char *names[] = {"AES-128-OCB", "AES-192-OCB", "AES-256-OCB"};
    const unsigned k = unsigned(below(in, 3));
    const Bytes key = take(in, 16 + 8 * k), nonce = take(in, 1 + below(in, 15));
    const Bytes ad = bytes(in, 300), msg = bytes(in, in.ConsumeBool() ? 2000 : 100);
    const bool encrypt = in.ConsumeBool();

    // the peer encrypts; for decryption our input is the peer's ciphertext
    Bytes ct(msg.size() + 16), tag(16);
    {
        EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, names[k], nullptr);
        EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
        int len = 0, fin = 0;
        FUZZ_CHECK(EVP_EncryptInit_ex(x, c, nullptr, nullptr, nullptr) == 1);
        // The nonce length has to be set after the cipher is chosen and before the nonce is given,
        // since the next init reads that many bytes.
        FUZZ_CHECK(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) == 1);
        FUZZ_CHECK(EVP_EncryptInit_ex(x, nullptr, nullptr, key.data(), nonce.data()) == 1);
        // A null output pointer marks the input as associated data. The length it reports is
        // overwritten by the message update that follows.
        if (!ad.empty()) FUZZ_CHECK(EVP_EncryptUpdate(x, nullptr, &len, ad.data(), int(ad.size())) == 1);
        FUZZ_CHECK(EVP_EncryptUpdate(x, ct.data(), &len, ptr(msg), int(msg.size())) == 1);
        // OpenSSL may hold a partial block back until the final call, so the two counts together
        // must give the message length. The tag can be read only after this.
        FUZZ_CHECK(EVP_EncryptFinal_ex(x, ct.data() + len, &fin) == 1 && size_t(len + fin) == msg.size());
        FUZZ_CHECK(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1);
        EVP_CIPHER_CTX_free(x);
        EVP_CIPHER_free(c);
    }
    ct.resize(msg.size());

    BlockCipherObject *cipher = nullptr;
    FUZZ_CHECK(lib<api::aes_ni_cipher>()->AESNI_start_operation(key.data(), key.size(), &cipher) == STATUS_OK);
    uint8_t offset[16];
    // Uses the cipher object before the mode is started on it; the offset is an input to
    // OCB_start_operation.
    FUZZ_CHECK(flatcrypt::ocb_offset_0(cipher, nonce.data(), nonce.size(), 16, offset) == STATUS_OK);
    ocbState *st = nullptr;
    FUZZ_CHECK(lib<api::ocb_mode>()->OCB_start_operation(cipher, offset, 16, &st) == STATUS_OK);
    const Bytes &input = encrypt ? msg : ct;
    Bytes out(msg.size() + 1), our_tag(16);
    auto data_pieces = splits(in, input.size(), 16), ad_pieces = splits(in, ad.size(), 16);
    // The partial block goes last, as a call of its own: 300 bytes split into pieces adding up to
    // 288, then one of 12.
    if (input.size() % 16) data_pieces.push_back(input.size() % 16);
    if (ad.size() % 16) ad_pieces.push_back(ad.size() % 16);
    // interleave the two streams as the fuzzer likes
    size_t di = 0, ai = 0, dd = 0, ad_done = 0;
    while (di < data_pieces.size() || ai < ad_pieces.size()) {
        // A choice is drawn only while both streams have pieces left. Each turn uses up one piece,
        // so the loop ends even when the fuzzer's bytes have run out.
        const bool data_next = ai == ad_pieces.size() || (di < data_pieces.size() && in.ConsumeBool());
        if (data_next) {
            const size_t n = data_pieces[di++];
            auto fn = encrypt ? lib<api::ocb_mode>()->OCB_encrypt : lib<api::ocb_mode>()->OCB_decrypt;
            FUZZ_CHECK(fn(st, input.data() + dd, out.data() + dd, n) == STATUS_OK);
            dd += n;
        } else {
            const size_t n = ad_pieces[ai++];
            FUZZ_CHECK(lib<api::ocb_mode>()->OCB_update(st, ad.data() + ad_done, n) == STATUS_OK);
            ad_done += n;
        }
    }
    // Taken once both streams are finished, since the tag covers all of the message and the
    // associated data.
    FUZZ_CHECK(lib<api::ocb_mode>()->OCB_digest(st, our_tag.data(), 16) == STATUS_OK);
    lib<api::ocb_mode>()->OCB_stop_operation(st);
    FUZZ_SAME(out.data(), (encrypt ? ct : msg).data(), msg.size());
    // The peer only encrypted, yet its tag serves both directions, because OCB computes the tag
    // over the plaintext.
    FUZZ_SAME(our_tag.data(), tag.data(), 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // One selector value in five goes to OCB, and so does an empty input, for which below()
    // returns 0. The order of draws here and in the functions called is the input format: changing
    // it changes what a saved input reproduces.
    if (below(in, 5) == 0) {
        run_ocb(in);
        return 0;
    }
    Choice c;
    if (choose_cipher(in, c)) run_mode(in, c);
    return 0;
}
