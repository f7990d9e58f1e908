// HMAC (RFC 2104) and PBKDF2-HMAC (RFC 8018) over the collection's SHA-256 and
// MD5 deliverables, and one streaming interface for every MAC the collection
// offers (HMAC, Poly1305, keyed BLAKE2).
//
//   auto tag = flatcrypt::hmac(flatcrypt::PrfHash::sha256, key, key_len, msg, msg_len);
//   auto dk  = flatcrypt::pbkdf2_hmac(flatcrypt::PrfHash::sha256, pw, pw_len, salt, salt_len, 4096, 32);
//
//   flatcrypt::Hmac h(flatcrypt::PrfHash::sha256, key, key_len);   // key absorbed once
//   h.update(chunk, n); ...; auto t = h.final();                   // then the next message
//
//   flatcrypt::Mac m(flatcrypt::MacKind::poly1305, key32, 32);     // same calls for every kind
//
// Failures to load throw LoadError; arguments the host can see are wrong (zero
// iterations, a derived key longer than RFC 8018 allows, a null buffer with a
// length, a key or tag length the MAC does not take) throw std::invalid_argument;
// a refusal from a deliverable throws StatusError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader.hpp"

namespace flatcrypt {

enum class PrfHash { sha256, md5 };

// Output length of the hash in bytes (32 or 16).
size_t prf_digest_size(PrfHash hash);

// HMAC (RFC 2104) through the hash deliverable of the collection.
std::vector<uint8_t> hmac(PrfHash hash, const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len,
                          const std::string &dir = library_dir());

// PBKDF2-HMAC (RFC 8018) through the hash deliverable and its PBKDF2 assist: the host
// prepares the keyed inner and outer objects and U1, the assist runs the iterations.
std::vector<uint8_t> pbkdf2_hmac(PrfHash hash, const uint8_t *password, size_t password_len, const uint8_t *salt,
                                 size_t salt_len, uint64_t iterations, size_t dk_len,
                                 const std::string &dir = library_dir());

// A streaming MAC: update() any number of times, then final() writes the tag.
class MacStream {
public:
    virtual ~MacStream() = default;
    virtual size_t tag_size() const = 0;
    virtual void update(const uint8_t *in, size_t len) = 0;
    // Writes tag_size() bytes. Whether another message may follow is the MAC's rule
    // (see Mac); after a throw the object holds no usable message.
    virtual void final(uint8_t *out) = 0;
};

// Incremental HMAC: the key is absorbed once into the prepared inner and outer
// hash objects; each message runs on a copy of the inner one. final() leaves the
// object ready for the next message under the same key. Holds its library open.
class Hmac final : public MacStream {
public:
    Hmac(PrfHash hash, const uint8_t *key, size_t key_len, const std::string &dir = library_dir());
    Hmac(Hmac &&) noexcept;
    Hmac &operator=(Hmac &&) noexcept;
    ~Hmac() override;

    size_t tag_size() const override;
    void update(const uint8_t *in, size_t len) override;
    void final(uint8_t *out) override;
    std::vector<uint8_t> final();
    // Drops the message so far; the next update starts a new one.
    void reset();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

enum class MacKind { hmac_sha256, hmac_md5, poly1305, blake2b, blake2s };

// Any of the collection's MACs behind one streaming interface:
// - hmac_sha256, hmac_md5: any key length; 32 or 16-byte tags; final() starts the
//   next message under the same key.
// - poly1305: a 32-byte one-time key, r then s as in RFC 8439; a 16-byte tag; one
//   message per key, so a second final() or an update after it is refused.
// - blake2b, blake2s: keyed BLAKE2 (RFC 7693), a key of 1 to 64 (32) bytes, tags of
//   1 to 64 (32) bytes (0 picks the largest); one message per object, as Poly1305.
class Mac final : public MacStream {
public:
    Mac(MacKind kind, const uint8_t *key, size_t key_len, size_t tag_len = 0, const std::string &dir = library_dir());
    Mac(Mac &&) noexcept;
    Mac &operator=(Mac &&) noexcept;
    ~Mac() override;

    size_t tag_size() const override { return impl_->tag_size(); }
    void update(const uint8_t *in, size_t len) override { impl_->update(in, len); }
    void final(uint8_t *out) override { impl_->final(out); }
    std::vector<uint8_t> final();

private:
    std::unique_ptr<MacStream> impl_;
};

}  // namespace flatcrypt
