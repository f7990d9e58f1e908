// XChaCha20, ChaCha20-Poly1305 (RFC 8439 section 2.8) and XChaCha20-Poly1305
// (draft-irtf-cfrg-xchacha) composed from chacha20_stream and poly1305_mac.
// The one-time Poly1305 key is the first 32 bytes of keystream block 0; the
// tag covers the AAD and the ciphertext, each padded to 16 bytes, and their
// two 64-bit little-endian lengths. XChaCha20 first derives a subkey with
// HChaCha20 from the key and nonce bytes 0 to 15.
//
//   auto libs = flatcrypt::ChaChaLibraries::load();
//   flatcrypt::ChaChaPoly aead(libs, flatcrypt::AeadKind::xchacha20_poly1305, key, 32);
//   aead.seal(nonce, 24, aad, aad_len, pt, len, ct, tag, 16);
//   if (!aead.open(nonce, 24, aad, aad_len, ct, len, tag, 16, pt)) { /* refused; pt untouched */ }
//
// Opening authenticates the whole ciphertext before it decrypts a byte and
// compares tags in constant time, so nothing is released on a bad tag.
//
// Failures to load throw LoadError; a key other than 32 bytes, a nonce other
// than 12 (ChaCha20-Poly1305) or 24 bytes (XChaCha20-Poly1305), a tag length
// other than 16 or data beyond kMaxData throw std::invalid_argument; an
// unexpected status from a deliverable throws StatusError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "loader.hpp"

namespace flatcrypt {

// chacha20_stream and poly1305_mac, opened once and shared by the objects below.
class ChaChaLibraries {
public:
    static std::shared_ptr<const ChaChaLibraries> load(const std::string &dir = library_dir());
    struct Impl;
    const Impl &impl() const { return *impl_; }
    ~ChaChaLibraries();

private:
    explicit ChaChaLibraries(const std::string &dir);
    std::unique_ptr<Impl> impl_;
};

// XChaCha20: XORs len bytes of in with the keystream of (key, 24-byte nonce)
// from block initial_block on, into out (may be the same buffer). The subkey
// runs with the 64-bit block counter and nonce bytes 16 to 23 (libsodium's
// crypto_stream_xchacha20); for the first 2^32 blocks this is also the
// draft's 32-bit counter layout with four zero nonce bytes.
void xchacha20_xor(const ChaChaLibraries &libs, const uint8_t *key, size_t key_len, const uint8_t *nonce,
                   size_t nonce_len, uint64_t initial_block, const uint8_t *in, uint8_t *out, size_t len);

enum class AeadKind { chacha20_poly1305, xchacha20_poly1305 };

class ChaChaPoly {
public:
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kTagBytes = 16;
    // Blocks 1 to 2^32 - 2 of the 32-bit counter carry data: the library never
    // hands out the last block number.
    static constexpr uint64_t kMaxData = ((uint64_t(1) << 32) - 2) * 64;

    ChaChaPoly(std::shared_ptr<const ChaChaLibraries> libs, AeadKind kind, const uint8_t *key, size_t key_len);
    ~ChaChaPoly();
    ChaChaPoly(const ChaChaPoly &) = delete;
    ChaChaPoly &operator=(const ChaChaPoly &) = delete;

    AeadKind kind() const { return kind_; }
    size_t nonce_bytes() const { return kind_ == AeadKind::chacha20_poly1305 ? 12 : 24; }

    // Encrypts len bytes of pt into ct (may be the same buffer) and writes the 16-byte tag.
    void seal(const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len, const uint8_t *pt, size_t len,
              uint8_t *ct, uint8_t *tag, size_t tag_len) const;
    // True and pt written (may be the same buffer as ct) when the tag matches;
    // false, with pt not written, when it does not.
    [[nodiscard]] bool open(const uint8_t *nonce, size_t nonce_len, const uint8_t *aad, size_t aad_len,
                            const uint8_t *ct, size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const;

private:
    struct Message;
    void start(const uint8_t *nonce, size_t nonce_len, Message &m) const;
    void compute_tag(const uint8_t *otk, const uint8_t *aad, size_t aad_len, const uint8_t *ct, size_t len,
                     uint8_t *tag) const;

    std::shared_ptr<const ChaChaLibraries> libs_;
    AeadKind kind_;
    uint8_t key_[kKeyBytes];
};

}  // namespace flatcrypt
