/*
 * Processes one AES-OCB message per call: it sets up the cipher from the stored key, derives the
 * starting offset from the nonce and tag length, then passes associated data and text through a
 * new mode state and takes a 16-byte tag. Sealing and opening share this path and differ in
 * direction and in their use of the tag. Sealing copies out the leading tag bytes, while opening
 * compares them with the caller's and decides whether the plaintext may stay.
 */
#include "ocb.hpp"

#include <cstring>
#include <stdexcept>

#include "owners.hpp"
#include "secret.hpp"
#include "status.hpp"

namespace flatcrypt {

// Reports bad arguments as status codes instead of throwing, and writes offset_0 only on success.
int ocb_offset_0(const BlockCipherObject *cipher, const uint8_t *nonce, size_t nonce_len, size_t tag_len,
                 uint8_t offset_0[16]) {
    if (cipher == nullptr || offset_0 == nullptr || (nonce == nullptr && nonce_len != 0)) return STATUS_NULL_ARGUMENT;
    if (cipher->block_len != 16) return STATUS_BAD_BLOCK_LENGTH;
    if (nonce_len > AesOcb::kMaxNonce) return STATUS_BAD_NONCE_LENGTH;
    if (tag_len == 0 || tag_len > AesOcb::kMaxTag) return STATUS_BAD_TAG_LENGTH;

    // Nonce = num2str(TAGLEN mod 128, 7) || zeros(120 - bitlen(N)) || 1 || N
    uint8_t block[16] = {};
    // A 16-byte tag gives 128 mod 128 = 0, so the byte is 0; a 12-byte tag gives 96 << 1 = 0xC0.
    block[0] = uint8_t(((tag_len * 8) % 128) << 1);
    // With a 12-byte nonce the marker goes in block[3] and the nonce fills bytes 4 to 15. A
    // 15-byte nonce puts it in block[0], so it is ORed in to keep the tag length bits.
    block[15 - nonce_len] |= 1;
    if (nonce_len != 0) memcpy(block + 16 - nonce_len, nonce, nonce_len);
    // The low six bits are taken out before encryption and only choose the shift below, so nonces
    // differing just in those bits encrypt the same block.
    const unsigned bottom = block[15] & 63;
    block[15] &= 0xC0;

    // Ktop = ENCIPHER(K, Nonce[1..122] || zeros(6)); Stretch = Ktop || (Ktop[1..64] xor Ktop[9..72])
    uint8_t stretch[24];
    const int rc = cipher->encrypt(cipher, block, stretch, 16);
    wipe(block, sizeof block);
    if (rc != STATUS_OK) return rc;
    for (size_t i = 0; i < 8; i++) stretch[16 + i] = uint8_t(stretch[i] ^ stretch[i + 1]);

    // Offset_0 = Stretch[1+bottom..128+bottom]
    const unsigned byte = bottom / 8, bit = bottom % 8;
    // If bottom is 20, byte is 2 and bit is 4, so each output byte joins the low half of one byte
    // to the high half of the next. At the maximum of 63 the last read is stretch[23], the final
    // byte.
    for (size_t i = 0; i < 16; i++) {
        unsigned v = unsigned(stretch[i + byte]) << bit;
        if (bit != 0) v |= stretch[i + byte + 1] >> (8 - bit);
        offset_0[i] = uint8_t(v);
    }
    wipe(stretch, sizeof stretch);
    return STATUS_OK;
}

AesOcb::AesOcb(const uint8_t *key, size_t key_len, const std::string &dir)
    : aes_(dir), ocb_(dir), key_{}, key_len_(key_len) {
    if (key == nullptr || (key_len != 16 && key_len != 24 && key_len != 32))
        throw std::invalid_argument("AES-OCB: the key must be 16, 24 or 32 bytes");
    memcpy(key_, key, key_len);
}

AesOcb::~AesOcb() { wipe(key_, sizeof key_); }

void AesOcb::run(const uint8_t *nonce, size_t nonce_len, size_t tag_len, const uint8_t *ad, size_t ad_len,
                 const uint8_t *in, size_t len, uint8_t *out, uint8_t full_tag[16], int direction) const {
    if (nonce_len > kMaxNonce) throw std::invalid_argument("AES-OCB: the nonce is at most 15 bytes");
    if (tag_len == 0 || tag_len > kMaxTag) throw std::invalid_argument("AES-OCB: the tag is 1 to 16 bytes");
    // Null is acceptable for ad or in only with a zero length, since the replacement holds a
    // single byte.
    static const uint8_t empty[1] = {0};
    if (ad == nullptr) ad = empty;
    if (in == nullptr) in = empty;
    if (out == nullptr) out = full_tag;  // never written when len is 0

    CipherOwner cipher;
    check_status(aes_.AESNI_start_operation(key_, key_len_, cipher.out()), "AESNI_start_operation");

    uint8_t offset_0[16];
    check_status(ocb_offset_0(cipher.get(), nonce, nonce_len, tag_len, offset_0), "OCB offset from nonce");
    Owner<ocbState> state;
    // The offset is wiped whether starting the mode succeeds or throws.
    try {
        state = start_mode(cipher, ocb_.OCB_start_operation, ocb_.OCB_stop_operation, "OCB_start_operation",
                           static_cast<const uint8_t *>(offset_0), size_t(16));
    } catch (...) {
        wipe(offset_0, sizeof offset_0);
        throw;
    }
    wipe(offset_0, sizeof offset_0);
    check_status(ocb_.OCB_update(state.get(), ad, ad_len), "OCB_update");
    check_status(ocb_.OCB_transcrypt(state.get(), in, out, len, direction), "OCB_transcrypt");
    // The tag is taken last because it has to cover both the associated data and the text.
    check_status(ocb_.OCB_digest(state.get(), full_tag, 16), "OCB_digest");
}

void AesOcb::seal(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *pt,
                  size_t len, uint8_t *ct, uint8_t *tag, size_t tag_len) const {
    uint8_t full[16];
    run(nonce, nonce_len, tag_len, ad, ad_len, pt, len, ct, full, OCB_ENCRYPT);
    // run() has already limited tag_len to 1 to 16, so this copy stays inside full.
    memcpy(tag, full, tag_len);
    wipe(full, sizeof full);
}

bool AesOcb::open(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *ct,
                  size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const {
    uint8_t full[16];
    run(nonce, nonce_len, tag_len, ad, ad_len, ct, len, pt, full, OCB_DECRYPT);
    const bool ok = equal_ct(full, tag, tag_len);
    wipe(full, sizeof full);
    // Decryption has written pt before the tag could be compared, so a mismatch erases it; callers
    // must not use pt until this returns true.
    if (!ok) wipe(pt, len);
    return ok;
}

}  // namespace flatcrypt
