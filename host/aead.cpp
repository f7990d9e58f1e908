// ChaCha20-Poly1305 and XChaCha20-Poly1305 as RFC 8439 section 2.8 and the
// XChaCha draft build them, over chacha20_stream and poly1305_mac.
#include "aead.hpp"

#include <cstring>
#include <stdexcept>

#include "api.hpp"
#include "collection.hpp"
#include "internal/bytes.hpp"
#include "owners.hpp"
#include "secret.hpp"
#include "status.hpp"

namespace flatcrypt {

// Kept out of the header so that users of aead.hpp do not pull in the binding tables. Both
// libraries come from the same folder and stay open as long as this object.
struct ChaChaLibraries::Impl {
    explicit Impl(const std::string &dir) : chacha(dir), poly(dir) {}
    Loaded<api::chacha20_stream> chacha;
    Loaded<api::poly1305_mac> poly;
};

ChaChaLibraries::ChaChaLibraries(const std::string &dir) : impl_(std::make_unique<Impl>(dir)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
ChaChaLibraries::~ChaChaLibraries() = default;

// The constructor is private, so make_shared could not call it.
std::shared_ptr<const ChaChaLibraries> ChaChaLibraries::load(const std::string &dir) {
    return std::shared_ptr<const ChaChaLibraries>(new ChaChaLibraries(dir));
}

namespace {

void require(bool ok, const char *what) {
    if (!ok) throw std::invalid_argument(what);
}

// Null is accepted only together with length zero, so an absent AAD or an empty message needs no
// dummy buffer.
void require_buffer(const void *p, size_t len, const char *what) {
    if (p == nullptr && len != 0) throw std::invalid_argument(what);
}

// A non-null pointer for zero-length input: the stream and MAC refuse null.
const uint8_t *or_empty(const uint8_t *p) {
    // Static, so the returned pointer outlives the call; it stands in only for a null that came
    // with length zero.
    static const uint8_t empty[1] = {0};
    return p != nullptr ? p : empty;
}

// The subkey of XChaCha20: HChaCha20(key, nonce[0..16)).
void xchacha_subkey(const ChaChaLibraries::Impl &lib, const uint8_t *key, const uint8_t *nonce, uint8_t *subkey) {
    check_status(lib.chacha.hchacha20(key, nonce, subkey), "hchacha20");
}

}  // namespace

void xchacha20_xor(const ChaChaLibraries &libs, const uint8_t *key, size_t key_len, const uint8_t *nonce,
                   size_t nonce_len, uint64_t initial_block, const uint8_t *in, uint8_t *out, size_t len) {
    require(key != nullptr && key_len == 32, "xchacha20: the key must be 32 bytes");
    require(nonce != nullptr && nonce_len == 24, "xchacha20: the nonce must be 24 bytes");
    require_buffer(in, len, "xchacha20: null input");
    require_buffer(out, len, "xchacha20: null output");
    // Comes after the checks, so a wrong key or nonce length throws even for empty data.
    if (len == 0) return;
    const auto &lib = libs.impl();
    const api::chacha20_stream &chacha = lib.chacha;
    uint8_t subkey[32];
    xchacha_subkey(lib, key, nonce, subkey);
    Owner<chacha20State> s(chacha.chacha20_destroy);
    // An 8-byte nonce leaves 64 bits for the block counter, which initial_block needs in full.
    const int rc = chacha.chacha20_init(s.out(), subkey, 32, nonce + 16, 8);
    // Wiped before the status is checked, because check_status throws on failure and would skip
    // the wipe.
    wipe(subkey, sizeof subkey);
    check_status(rc, "chacha20_init");
    // The block number goes in as high and low halves: 0x100000002 becomes 1 and 2.
    check_status(chacha.chacha20_seek(s.get(), initial_block >> 32, uint32_t(initial_block), 0), "chacha20_seek");
    check_status(chacha.chacha20_encrypt(s.get(), in, out, len), "chacha20_encrypt");
}

// One message's ChaCha20 object, positioned at block 1, and its one-time key.
struct ChaChaPoly::Message {
    // The stream is empty until start() fills it; the destructor wipes the one-time key on
    // exceptions too.
    explicit Message(const ChaChaLibraries::Impl &lib) : stream(lib.chacha.chacha20_destroy) {}
    ~Message() { wipe(otk, sizeof otk); }
    Owner<chacha20State> stream;
    uint8_t otk[64] = {0};
};

ChaChaPoly::ChaChaPoly(std::shared_ptr<const ChaChaLibraries> libs, AeadKind kind, const uint8_t *key, size_t key_len)
    : libs_(std::move(libs)), kind_(kind) {
    require(libs_ != nullptr, "chacha20-poly1305: no libraries");
    require(key != nullptr && key_len == kKeyBytes, "chacha20-poly1305: the key must be 32 bytes");
    // A private copy, so the caller may wipe its own key after construction. The checks come
    // first: a throwing constructor runs no destructor, and nothing is stored yet that would need
    // wiping.
    memcpy(key_, key, kKeyBytes);
}

ChaChaPoly::~ChaChaPoly() { wipe(key_, sizeof key_); }

// Leaves m ready for one message: the one-time key in otk and the stream at the first data block.
// Both depend only on key and nonce, so a nonce must never be used for two messages under one key.
void ChaChaPoly::start(const uint8_t *nonce, size_t nonce_len, Message &m) const {
    require(nonce != nullptr && nonce_len == nonce_bytes(), kind_ == AeadKind::chacha20_poly1305
                                                                ? "chacha20-poly1305: the nonce must be 12 bytes"
                                                                : "xchacha20-poly1305: the nonce must be 24 bytes");
    const auto &lib = libs_->impl();
    const api::chacha20_stream &chacha = lib.chacha;
    int rc;
    if (kind_ == AeadKind::chacha20_poly1305) {
        rc = chacha.chacha20_init(m.stream.out(), key_, kKeyBytes, nonce, 12);
    } else {
        uint8_t subkey[32], n12[12] = {0};
        xchacha_subkey(lib, key_, nonce, subkey);
        // Four zero bytes, then nonce bytes 16 to 23, make the 12-byte nonce that keeps the
        // counter at 32 bits.
        memcpy(n12 + 4, nonce + 16, 8);
        rc = chacha.chacha20_init(m.stream.out(), subkey, 32, n12, 12);
        wipe(subkey, sizeof subkey);
    }
    check_status(rc, "chacha20_init");
    // Block 0 gives the Poly1305 key; the stream then stands at block 1.
    memset(m.otk, 0, sizeof m.otk);
    // Encrypting zeros in place yields the keystream itself. All 64 bytes are taken, though the
    // key is only the first 32, so that the data begins on a block boundary.
    check_status(chacha.chacha20_encrypt(m.stream.get(), m.otk, m.otk, sizeof m.otk), "chacha20_encrypt");
}

void ChaChaPoly::compute_tag(const uint8_t *otk, const uint8_t *aad, size_t aad_len, const uint8_t *ct, size_t len,
                             uint8_t *tag) const {
    const api::poly1305_mac &poly = libs_->impl().poly;
    Owner<poly1305State> mac(poly.poly1305_destroy);
    // The first half of the key is the multiplier r, the second the final addend s.
    check_status(poly.poly1305_init(mac.out(), otk, 16, otk + 16, 16), "poly1305_init");
    static const uint8_t zeros[16] = {0};
    uint8_t lengths[16];
    fc::store_le64(lengths, aad_len);
    fc::store_le64(lengths + 8, len);
    check_status(poly.poly1305_update(mac.get(), or_empty(aad), aad_len), "poly1305_update");
    // Zeros up to the next multiple of 16: 20 bytes of AAD get 12. The outer remainder turns 16
    // into 0 when the length already fits, so an empty AAD adds nothing.
    check_status(poly.poly1305_update(mac.get(), zeros, (16 - aad_len % 16) % 16), "poly1305_update");
    check_status(poly.poly1305_update(mac.get(), or_empty(ct), len), "poly1305_update");
    check_status(poly.poly1305_update(mac.get(), zeros, (16 - len % 16) % 16), "poly1305_update");
    check_status(poly.poly1305_update(mac.get(), lengths, sizeof lengths), "poly1305_update");
    check_status(poly.poly1305_digest(mac.get(), tag, kTagBytes), "poly1305_digest");
}

void ChaChaPoly::seal(const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len, const uint8_t *pt,
                      size_t len, uint8_t *ct, uint8_t *tag, size_t tag_len) const {
    require(tag != nullptr && tag_len == kTagBytes, "chacha20-poly1305: the tag is 16 bytes");
    require(uint64_t(len) <= kMaxData, "chacha20-poly1305: message too long");
    require_buffer(aad, aad_len, "chacha20-poly1305: null aad");
    require_buffer(pt, len, "chacha20-poly1305: null plaintext");
    require_buffer(ct, len, "chacha20-poly1305: null ciphertext");
    Message m(libs_->impl());
    start(nonce, nonce_len, m);
    // An empty message skips the stream but still gets a tag over its AAD and lengths.
    if (len != 0) check_status(libs_->impl().chacha.chacha20_encrypt(m.stream.get(), pt, ct, len), "chacha20_encrypt");
    // Runs after encryption because the tag covers the ciphertext, which also makes sealing in
    // place work.
    compute_tag(m.otk, aad, aad_len, ct, len, tag);
}

bool ChaChaPoly::open(const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len, const uint8_t *ct,
                      size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const {
    require(tag != nullptr && tag_len == kTagBytes, "chacha20-poly1305: the tag is 16 bytes");
    require(uint64_t(len) <= kMaxData, "chacha20-poly1305: message too long");
    require_buffer(aad, aad_len, "chacha20-poly1305: null aad");
    require_buffer(ct, len, "chacha20-poly1305: null ciphertext");
    require_buffer(pt, len, "chacha20-poly1305: null plaintext");
    Message m(libs_->impl());
    start(nonce, nonce_len, m);
    uint8_t expected[kTagBytes];
    // Must precede decryption: when pt and ct are the same buffer, decrypting would overwrite the
    // bytes the tag covers.
    compute_tag(m.otk, aad, aad_len, ct, len, expected);
    const bool ok = equal_ct(expected, tag, kTagBytes);
    // On a mismatch this is the valid tag for the refused message, so it does not stay on the
    // stack.
    wipe(expected, sizeof expected);
    if (!ok) return false;
    // compute_tag leaves the stream alone, so it still stands at block 1, where seal began.
    if (len != 0) check_status(libs_->impl().chacha.chacha20_encrypt(m.stream.get(), ct, pt, len), "chacha20_encrypt");
    return true;
}

}  // namespace flatcrypt
