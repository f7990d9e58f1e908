// AES-GCM (NIST SP 800-38D) composed from the collection: the AES object of
// aes_ni_cipher, counter mode from ctr_mode over a 4-byte big-endian counter
// field, and GHASH from ghash_carryless where the CPU probe reports carry-less
// multiply, else from ghash_tables. The host derives H = E(K, 0^128) and J0,
// pads associated data and ciphertext to whole blocks, appends the length block
// and truncates the tag. Data is encrypted and hashed slice by slice, so that
// GHASH reads each slice of ciphertext while it is still in cache. A message of
// up to 15 blocks sealed or opened in one call needs no counter-mode object:
// its counter blocks go to the AES object in one call, and nothing is allocated.
//
//   auto libs = flatcrypt::GcmLibraries::load();            // gated through cpu_features
//   flatcrypt::AesGcm gcm(libs, key, 16);
//   gcm.seal(iv, 12, aad, aad_len, pt, len, ct, tag, 16);
//   if (!gcm.open(iv, 12, aad, aad_len, ct, len, tag, 16, pt)) { /* refused; pt untouched */ }
//
// Opening authenticates all ciphertext before it decrypts a byte, so nothing is
// released on a bad tag. The streaming classes keep that order for data that
// does not fit in memory: a GcmOpener hashes the ciphertext (first pass), checks
// the tag, and only then decrypts (second pass over the same ciphertext).
//
// Failures to load throw LoadError; invalid parameters (key length, an empty IV,
// a tag length other than 4, 8 or 12 to 16, data beyond GCM's limits) throw
// std::invalid_argument; calls out of order throw std::logic_error; an
// unexpected status from a deliverable throws StatusError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "loader.hpp"

namespace flatcrypt {

enum class GhashKind { tables, carryless };

// The libraries of the composition, opened once. load() lets the CPU probe pick
// the GHASH library; load_with() asks for one (LoadError if its gate is closed).
class GcmLibraries {
public:
    static std::shared_ptr<const GcmLibraries> load(const std::string &dir = library_dir());
    static std::shared_ptr<const GcmLibraries> load_with(GhashKind kind, const std::string &dir = library_dir());

    GhashKind ghash_kind() const { return kind_; }

    struct Impl;
    const Impl &impl() const { return *impl_; }
    ~GcmLibraries();

private:
    GcmLibraries(GhashKind kind, const std::string &dir);
    GhashKind kind_;
    std::unique_ptr<Impl> impl_;
};

class GcmSealer;
class GcmOpener;

// One AES key with its AES object and expanded GHASH key; safe to share between
// threads once built (seal and open only read it).
class AesGcm {
public:
    static constexpr size_t kBlock = 16;
    // Largest plaintext of one message: 2^32 - 2 blocks (NIST SP 800-38D 5.2.1.1).
    static constexpr uint64_t kMaxData = (uint64_t(1) << 36) - 32;
    // Largest associated data: its length in bits must fit 64 bits.
    static constexpr uint64_t kMaxAad = (uint64_t(1) << 61) - 1;

    AesGcm(std::shared_ptr<const GcmLibraries> libs, const uint8_t *key, size_t key_len);
    ~AesGcm();
    AesGcm(const AesGcm &) = delete;
    AesGcm &operator=(const AesGcm &) = delete;

    // Encrypts len bytes of pt into ct (may be the same buffer) and writes tag_len bytes of tag.
    void seal(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *pt, size_t len,
              uint8_t *ct, uint8_t *tag, size_t tag_len) const;
    // True and pt written when the tag matches (compared in constant time);
    // false, with pt not written, when it does not.
    [[nodiscard]] bool open(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *ct,
                            size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const;

    GcmSealer sealer(const uint8_t *iv, size_t iv_len) const;
    GcmOpener opener(const uint8_t *iv, size_t iv_len) const;

    // The tag lengths accepted: 4, 8 and 12 to 16 bytes (NIST SP 800-38D 5.2.1.2).
    static bool tag_length_ok(size_t tag_len);

    struct Key;

private:
    std::shared_ptr<const GcmLibraries> libs_;
    std::unique_ptr<Key> key_;
};

// The per-message state shared by sealing and opening: J0, E(K, J0), the running
// GHASH value with its partial block, and the lengths. It uses the AesGcm it
// came from, which must outlive it.
class GcmMessage {
public:
    GcmMessage(GcmMessage &&) noexcept;
    GcmMessage &operator=(GcmMessage &&) noexcept;
    ~GcmMessage();

    // Associated data, in any number of calls, before any message data.
    void aad(const uint8_t *data, size_t len);

    struct State;

protected:
    GcmMessage(const AesGcm::Key &key, const uint8_t *iv, size_t iv_len);
    std::unique_ptr<State> s_;
};

class GcmSealer : public GcmMessage {
public:
    // Encrypts the next len bytes (out may equal in) and hashes the ciphertext.
    void encrypt(const uint8_t *in, uint8_t *out, size_t len);
    // Ends the message and writes the tag; no call may follow.
    void finish(uint8_t *tag, size_t tag_len);

private:
    friend class AesGcm;
    using GcmMessage::GcmMessage;
};

class GcmOpener : public GcmMessage {
public:
    // First pass: hashes the next len bytes of ciphertext.
    void absorb(const uint8_t *ct, size_t len);
    // Ends the first pass. True when the tag matches (constant-time comparison);
    // only then may decrypt() run.
    [[nodiscard]] bool verify(const uint8_t *tag, size_t tag_len);
    // Second pass: decrypts the same ciphertext from its start, in any splits, up
    // to the length absorbed. Throws std::logic_error unless verify() returned true.
    void decrypt(const uint8_t *in, uint8_t *out, size_t len);

private:
    friend class AesGcm;
    using GcmMessage::GcmMessage;
};

}  // namespace flatcrypt
