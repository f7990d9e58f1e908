// scrypt (RFC 7914) composed from the collection: PBKDF2-HMAC-SHA-256 through
// sha256_hash, then p independent lanes of ROMix from scrypt_kdf with
// salsa20_stream's Salsa20_8_core as the core (on threads when p > 1), then
// PBKDF2 again over the mixed blocks.
//
//   flatcrypt::Scrypt scrypt;                       // loads the libraries once
//   scrypt.derive(pw, pw_len, salt, salt_len, 16384, 8, 1, dk, 64);
//   auto dk2 = flatcrypt::scrypt(pw, pw_len, salt, salt_len, 1024, 8, 16, 64);
//
// Failures to load throw LoadError; parameters RFC 7914 does not allow (N not
// a power of two above 1 or not below 2^(16 r), r or p 0, r * p of 2^30 or
// more, an empty or too long key) and N above 2^31 (the library takes a 32-bit
// N) throw std::invalid_argument; a refusal of a deliverable (the table cannot
// be allocated) throws StatusError.
//
// Memory: each lane mixing at once holds a table of 128 r (N + 1) bytes; derive()
// runs min(p, threads) lanes at once, threads being set_max_threads() or else the
// hardware's thread count. memory_needed() gives the peak, so a caller can refuse
// parameters before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api.hpp"
#include "collection.hpp"

namespace flatcrypt {

class Scrypt {
public:
    explicit Scrypt(const std::string &dir = library_dir());

    // Writes dk_len bytes of scrypt(password, salt, N, r, p) to dk.
    void derive(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len, uint64_t N,
                uint32_t r, uint32_t p, uint8_t *dk, size_t dk_len) const;

    // Bounds the lanes mixed at once (0: the hardware's thread count).
    void set_max_threads(unsigned threads) { max_threads_ = threads; }
    // The lanes derive() runs at once for p lanes.
    unsigned lanes_at_once(uint32_t p) const { return lanes_for(p, max_threads_); }
    // The same for a given bound on threads (0: the hardware's thread count).
    static unsigned lanes_for(uint32_t p, unsigned max_threads);
    // Peak bytes derive() allocates with `lanes` lanes mixing at once: their
    // tables and the p blocks (held twice). Saturates at UINT64_MAX.
    static uint64_t memory_needed(uint64_t N, uint32_t r, uint32_t p, unsigned lanes);

    // ROMix of one 128 * r byte block (RFC 7914 section 5), for tests of the core step.
    void romix(const uint8_t *in, uint8_t *out, size_t len, uint64_t N) const;

private:
    std::string dir_;
    Loaded<api::salsa20_stream> salsa_;
    Loaded<api::scrypt_kdf> kdf_;
    unsigned max_threads_ = 0;
};

std::vector<uint8_t> scrypt(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                            uint64_t N, uint32_t r, uint32_t p, size_t dk_len, const std::string &dir = library_dir());

}  // namespace flatcrypt
