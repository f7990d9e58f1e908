// OCB with a nonce (RFC 7253) composed from the collection: the host computes
// Offset_0 from the nonce and the tag length (RFC 7253 section 4.2) with one
// encryption under the message's cipher object, hands the object and Offset_0
// to ocb_mode, and truncates the 16-byte tag.
//
//   flatcrypt::AesOcb ocb(key, 16);                     // aes_ni_cipher (gated) + ocb_mode
//   ocb.seal(nonce, 12, ad, ad_len, pt, len, ct, tag, 16);
//   if (!ocb.open(nonce, 12, ad, ad_len, ct, len, tag, 16, pt)) { /* refused; pt zeroed */ }
//
// OCB decrypts and authenticates in one pass, so open() writes pt before it can
// know the tag is good; on a bad tag it wipes the len bytes of pt again.
//
// Failures to load throw LoadError; a nonce longer than 15 bytes, a tag length
// outside 1 to 16 or a key length AES refuses throw std::invalid_argument; any
// other status from a deliverable throws StatusError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api.hpp"
#include "collection.hpp"
#include "flatcrypt/block_cipher.h"

namespace flatcrypt {

// RFC 7253 section 4.2: Offset_0 for `nonce` (0 to 15 bytes) and a tag of
// tag_len bytes (1 to 16), using cipher->encrypt once (block_len must be 16).
// Returns STATUS_OK, STATUS_BAD_NONCE_LENGTH, STATUS_BAD_TAG_LENGTH,
// STATUS_BAD_BLOCK_LENGTH, or the cipher's own failure.
int ocb_offset_0(const BlockCipherObject *cipher, const uint8_t *nonce, size_t nonce_len, size_t tag_len,
                 uint8_t offset_0[16]);

class AesOcb {
public:
    static constexpr size_t kMaxNonce = 15;
    static constexpr size_t kMaxTag = 16;

    AesOcb(const uint8_t *key, size_t key_len, const std::string &dir = library_dir());
    ~AesOcb();
    AesOcb(const AesOcb &) = delete;
    AesOcb &operator=(const AesOcb &) = delete;

    // Encrypts len bytes of pt into ct (may be the same buffer) and writes tag_len bytes of tag.
    void seal(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *pt, size_t len,
              uint8_t *ct, uint8_t *tag, size_t tag_len) const;
    // True when the tag matches (compared in constant time), with pt written;
    // false, with the len bytes of pt zeroed, when it does not. ct may be pt.
    [[nodiscard]] bool open(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *ct,
                            size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const;

private:
    // Runs one message; `direction` is OCB_ENCRYPT or OCB_DECRYPT. Writes the full 16-byte tag.
    void run(const uint8_t *nonce, size_t nonce_len, size_t tag_len, const uint8_t *ad, size_t ad_len,
             const uint8_t *in, size_t len, uint8_t *out, uint8_t full_tag[16], int direction) const;

    Loaded<api::aes_ni_cipher> aes_;
    Loaded<api::ocb_mode> ocb_;
    uint8_t key_[32];
    size_t key_len_;
};

}  // namespace flatcrypt
