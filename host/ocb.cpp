#include "ocb.hpp"

#include <strings.h>

#include <cstring>
#include <stdexcept>

#include "collection.hpp"
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/ocb_mode.h"

namespace flatcrypt {

int ocb_offset_0(const BlockCipherObject *cipher, const uint8_t *nonce, size_t nonce_len, size_t tag_len,
                 uint8_t offset_0[16]) {
    if (cipher == nullptr || offset_0 == nullptr || (nonce == nullptr && nonce_len != 0)) return STATUS_NULL_ARGUMENT;
    if (cipher->block_len != 16) return STATUS_BAD_BLOCK_LENGTH;
    if (nonce_len > AesOcb::kMaxNonce) return STATUS_BAD_NONCE_LENGTH;
    if (tag_len == 0 || tag_len > AesOcb::kMaxTag) return STATUS_BAD_TAG_LENGTH;

    // Nonce = num2str(TAGLEN mod 128, 7) || zeros(120 - bitlen(N)) || 1 || N
    uint8_t block[16] = {};
    block[0] = uint8_t(((tag_len * 8) % 128) << 1);
    block[15 - nonce_len] |= 1;
    if (nonce_len != 0) memcpy(block + 16 - nonce_len, nonce, nonce_len);
    const unsigned bottom = block[15] & 63;
    block[15] &= 0xC0;

    // Ktop = ENCIPHER(K, Nonce[1..122] || zeros(6)); Stretch = Ktop || (Ktop[1..64] xor Ktop[9..72])
    uint8_t stretch[24];
    const int rc = cipher->encrypt(cipher, block, stretch, 16);
    explicit_bzero(block, sizeof block);
    if (rc != STATUS_OK) return rc;
    for (size_t i = 0; i < 8; i++) stretch[16 + i] = uint8_t(stretch[i] ^ stretch[i + 1]);

    // Offset_0 = Stretch[1+bottom..128+bottom]
    const unsigned byte = bottom / 8, bit = bottom % 8;
    for (size_t i = 0; i < 16; i++) {
        unsigned v = unsigned(stretch[i + byte]) << bit;
        if (bit != 0) v |= stretch[i + byte + 1] >> (8 - bit);
        offset_0[i] = uint8_t(v);
    }
    explicit_bzero(stretch, sizeof stretch);
    return STATUS_OK;
}

namespace {

[[noreturn]] void fail(const char *call, int rc) {
    throw std::runtime_error(std::string(call) + " returned status " + std::to_string(rc));
}

}  // namespace

AesOcb::AesOcb(const uint8_t *key, size_t key_len, const std::string &dir)
    : aes_(open_gated("aes_ni_cipher", dir)), ocb_(Library::open("ocb_mode", dir)), key_{}, key_len_(key_len) {
    if (key == nullptr || (key_len != 16 && key_len != 24 && key_len != 32))
        throw std::invalid_argument("AES-OCB: the key must be 16, 24 or 32 bytes");
    memcpy(key_, key, key_len);
}

AesOcb::~AesOcb() { explicit_bzero(key_, sizeof key_); }

void AesOcb::run(const uint8_t *nonce, size_t nonce_len, size_t tag_len, const uint8_t *ad, size_t ad_len,
                 const uint8_t *in, size_t len, uint8_t *out, uint8_t full_tag[16], int direction) const {
    if (nonce_len > kMaxNonce) throw std::invalid_argument("AES-OCB: the nonce is at most 15 bytes");
    if (tag_len == 0 || tag_len > kMaxTag) throw std::invalid_argument("AES-OCB: the tag is 1 to 16 bytes");
    static const uint8_t empty[1] = {0};
    if (ad == nullptr) ad = empty;
    if (in == nullptr) in = empty;
    if (out == nullptr) out = full_tag;  // never written when len is 0

    BlockCipherObject *cipher = nullptr;
    int rc = FC_BIND(aes_, AESNI_start_operation)(key_, key_len_, &cipher);
    if (rc != STATUS_OK) fail("AESNI_start_operation", rc);

    uint8_t offset_0[16];
    rc = ocb_offset_0(cipher, nonce, nonce_len, tag_len, offset_0);
    if (rc != STATUS_OK) {
        cipher->destructor(cipher);
        fail("OCB offset from nonce", rc);
    }
    ocbState *state = nullptr;
    rc = FC_BIND(ocb_, OCB_start_operation)(cipher, offset_0, 16, &state);
    explicit_bzero(offset_0, sizeof offset_0);
    if (rc != STATUS_OK) {
        // A failed start leaves the cipher with us, unless the object was made.
        if (state != nullptr)
            FC_BIND(ocb_, OCB_stop_operation)(state);
        else
            cipher->destructor(cipher);
        fail("OCB_start_operation", rc);
    }
    rc = FC_BIND(ocb_, OCB_update)(state, ad, ad_len);
    if (rc == STATUS_OK) rc = FC_BIND(ocb_, OCB_transcrypt)(state, in, out, len, direction);
    if (rc == STATUS_OK) rc = FC_BIND(ocb_, OCB_digest)(state, full_tag, 16);
    FC_BIND(ocb_, OCB_stop_operation)(state);
    if (rc != STATUS_OK) fail("ocb_mode", rc);
}

void AesOcb::seal(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *pt,
                  size_t len, uint8_t *ct, uint8_t *tag, size_t tag_len) const {
    uint8_t full[16];
    run(nonce, nonce_len, tag_len, ad, ad_len, pt, len, ct, full, OCB_ENCRYPT);
    memcpy(tag, full, tag_len);
    explicit_bzero(full, sizeof full);
}

bool AesOcb::open(const uint8_t *nonce, size_t nonce_len, const uint8_t *ad, size_t ad_len, const uint8_t *ct,
                  size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const {
    uint8_t full[16];
    run(nonce, nonce_len, tag_len, ad, ad_len, ct, len, pt, full, OCB_DECRYPT);
    uint8_t diff = 0;
    for (size_t i = 0; i < tag_len; i++) diff = uint8_t(diff | (full[i] ^ tag[i]));
    explicit_bzero(full, sizeof full);
    if (diff != 0) {
        if (len != 0) explicit_bzero(pt, len);
        return false;
    }
    return true;
}

}  // namespace flatcrypt
