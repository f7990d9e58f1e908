// HMAC (RFC 2104) and PBKDF2-HMAC (RFC 8018) over the collection's SHA-256 and
// MD5 deliverables. PBKDF2 prepares the keyed inner and outer hash objects and
// the first block U1 here, then lets the library's assist run the iterations.
//
//   auto tag = flatcrypt::hmac(flatcrypt::PrfHash::sha256, key, key_len, msg, msg_len);
//   auto dk  = flatcrypt::pbkdf2_hmac(flatcrypt::PrfHash::sha256, pw, pw_len, salt, salt_len, 4096, 32);
//
// Failures to load throw LoadError; invalid parameters (zero iterations, a
// derived key longer than RFC 8018 allows) throw std::invalid_argument; an
// unexpected status from a deliverable throws std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader.hpp"

namespace flatcrypt {

enum class PrfHash { sha256, md5 };

// Output length of the hash in bytes (32 or 16).
size_t prf_digest_size(PrfHash hash);

// HMAC (RFC 2104) through the hash deliverable of the collection.
std::vector<uint8_t> hmac(PrfHash hash, const uint8_t *key, size_t key_len, const uint8_t *msg,
                          size_t msg_len, const std::string &dir = library_dir());

// PBKDF2-HMAC (RFC 8018) through the hash deliverable and its PBKDF2 assist: the host
// prepares the keyed inner and outer objects and U1, the assist runs the iterations.
std::vector<uint8_t> pbkdf2_hmac(PrfHash hash, const uint8_t *password, size_t password_len,
                                 const uint8_t *salt, size_t salt_len, uint64_t iterations,
                                 size_t dk_len, const std::string &dir = library_dir());

}  // namespace flatcrypt
