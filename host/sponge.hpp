// The Keccak and BLAKE2 compositions: the named FIPS 202 functions (SHA3-*,
// SHAKE*), TurboSHAKE (RFC 9861) over the sponge deliverable's capacity, rounds
// and padding byte, and BLAKE2b/BLAKE2s with a key and a digest length.
//
//   auto d = flatcrypt::sha3_256(msg, len);                       // 32 bytes
//   auto x = flatcrypt::shake128(msg, len, 100);                  // 100 bytes of output
//   auto t = flatcrypt::blake2b(msg, len, 32, key, key_len);      // keyed, 32 bytes
//
//   flatcrypt::Sponge s(flatcrypt::SpongeKind::shake256);          // streaming
//   s.update(chunk, n); ...; s.squeeze(out, 64); s.squeeze(out2, 64);
//
// Load failures throw LoadError; arguments the host can see are wrong (a
// TurboSHAKE domain byte outside 0x01..0x7F, a null key with a length) throw
// std::invalid_argument; a refusal from a deliverable throws StatusError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "collection.hpp"

namespace flatcrypt {

enum class SpongeKind { sha3_224, sha3_256, sha3_384, sha3_512, shake128, shake256, turboshake128, turboshake256 };

struct SpongeParams {
    size_t capacity;     // bytes
    uint8_t rounds;      // 24, or 12 for TurboSHAKE
    uint8_t padding;     // first padding byte: domain bits and the first 1 of pad10*1
    size_t digest_size;  // fixed output of SHA3-*; 0 for the extendable-output functions
};

// The sponge parameters of a named function; `domain` is TurboSHAKE's domain byte
// (0x01..0x7F, 0x1F by default) and is ignored by the others.
SpongeParams sponge_params(SpongeKind kind, uint8_t domain = 0x1F);

// A message absorbed in pieces, then squeezed. Holds its library open.
class Sponge {
public:
    explicit Sponge(SpongeKind kind, uint8_t domain = 0x1F, const std::string &dir = library_dir());
    Sponge(Sponge &&other) noexcept;
    Sponge &operator=(Sponge &&other) noexcept;
    Sponge(const Sponge &) = delete;
    Sponge &operator=(const Sponge &) = delete;
    ~Sponge();

    const SpongeParams &params() const { return params_; }
    // Absorbs; StatusError (STATUS_INVALID_CALL) once squeezing has begun.
    void update(const uint8_t *in, size_t len);
    // The fixed-length digest of SHA3-* for the message so far; the object is unchanged.
    // std::logic_error for an extendable-output function.
    std::vector<uint8_t> digest() const;
    // The next `len` output bytes; the first call ends the message.
    void squeeze(uint8_t *out, size_t len);
    std::vector<uint8_t> squeeze(size_t len);
    // The first `len` output bytes for the message so far, from a copy (unchanged object).
    std::vector<uint8_t> peek(size_t len) const;
    // Starts a new, empty message.
    void reset();

private:
    Loaded<api::keccak_sponge> lib_;
    SpongeParams params_{};
    keccakState *state_ = nullptr;
};

enum class Blake2Kind { b, s };

// Largest digest and key of a BLAKE2 function (64 for BLAKE2b, 32 for BLAKE2s).
size_t blake2_max(Blake2Kind kind);

// BLAKE2b or BLAKE2s, keyed or not, fed in pieces. Holds its library open.
class Blake2 {
public:
    Blake2(Blake2Kind kind, size_t digest_len, const uint8_t *key = nullptr, size_t key_len = 0,
           const std::string &dir = library_dir());
    Blake2(Blake2 &&other) noexcept;
    Blake2 &operator=(Blake2 &&other) noexcept;
    Blake2(const Blake2 &) = delete;
    Blake2 &operator=(const Blake2 &) = delete;
    ~Blake2();

    size_t digest_len() const { return digest_len_; }
    void update(const uint8_t *in, size_t len);
    // The first digest_len bytes of the library's output; the object is unchanged.
    std::vector<uint8_t> digest() const;
    void digest(uint8_t *out) const;  // writes digest_len bytes

private:
    void release();
    std::optional<Loaded<api::blake2b_hash>> b_;  // by kind_, one of these
    std::optional<Loaded<api::blake2s_hash>> s_;
    Blake2Kind kind_ = Blake2Kind::b;
    size_t digest_len_ = 0;
    void *state_ = nullptr;  // blake2bState or blake2sState by kind_
};

// One-shot forms.
std::vector<uint8_t> sha3_224(const uint8_t *msg, size_t len, const std::string &dir = library_dir());
std::vector<uint8_t> sha3_256(const uint8_t *msg, size_t len, const std::string &dir = library_dir());
std::vector<uint8_t> sha3_384(const uint8_t *msg, size_t len, const std::string &dir = library_dir());
std::vector<uint8_t> sha3_512(const uint8_t *msg, size_t len, const std::string &dir = library_dir());
std::vector<uint8_t> shake128(const uint8_t *msg, size_t len, size_t out_len, const std::string &dir = library_dir());
std::vector<uint8_t> shake256(const uint8_t *msg, size_t len, size_t out_len, const std::string &dir = library_dir());
std::vector<uint8_t> turboshake128(const uint8_t *msg, size_t len, size_t out_len, uint8_t domain = 0x1F,
                                   const std::string &dir = library_dir());
std::vector<uint8_t> turboshake256(const uint8_t *msg, size_t len, size_t out_len, uint8_t domain = 0x1F,
                                   const std::string &dir = library_dir());
std::vector<uint8_t> blake2b(const uint8_t *msg, size_t len, size_t digest_len = 64, const uint8_t *key = nullptr,
                             size_t key_len = 0, const std::string &dir = library_dir());
std::vector<uint8_t> blake2s(const uint8_t *msg, size_t len, size_t digest_len = 32, const uint8_t *key = nullptr,
                             size_t key_len = 0, const std::string &dir = library_dir());

}  // namespace flatcrypt
