// HKDF-SHA256 (RFC 5869) over the host's HMAC: Extract, Expand, and the two in
// one call.
//
//   flatcrypt::SecretBytes okm = flatcrypt::hkdf_sha256(ikm, ikm_len, salt, salt_len,
//                                                        info, info_len, 32);
//
// A null buffer with a length, or an output longer than 255 * 32 bytes (the
// most RFC 5869 allows), throws std::invalid_argument; failures to load throw
// LoadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "loader.hpp"
#include "secret.hpp"

namespace flatcrypt {

inline constexpr size_t kHkdfSha256MaxOutput = 255 * 32;

// PRK = HMAC-SHA256(salt, IKM); an empty salt stands for 32 zero bytes.
SecretBytes hkdf_sha256_extract(const uint8_t *salt, size_t salt_len, const uint8_t *ikm, size_t ikm_len,
                                const std::string &dir = library_dir());

// OKM: the first `length` bytes of T(1) || T(2) || ..., T(i) = HMAC(PRK, T(i-1) || info || i).
SecretBytes hkdf_sha256_expand(const uint8_t *prk, size_t prk_len, const uint8_t *info, size_t info_len, size_t length,
                               const std::string &dir = library_dir());

// Extract then Expand.
SecretBytes hkdf_sha256(const uint8_t *ikm, size_t ikm_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
                        size_t info_len, size_t length, const std::string &dir = library_dir());

}  // namespace flatcrypt
