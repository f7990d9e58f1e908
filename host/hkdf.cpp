/*
 * Derives key material with HMAC-SHA256 in two steps. Extract condenses the input key material,
 * keyed by the salt, into 32 bytes; expand stretches those into the requested length by chaining
 * HMAC outputs. The one-call form feeds the first result into the second, and both intermediate
 * and final keys travel in SecretBytes.
 */
#include "hkdf.hpp"

#include <stdexcept>
#include <string>

#include "hmac.hpp"

namespace flatcrypt {
namespace {

constexpr size_t kHash = 32;

void require_buffer(const uint8_t *p, size_t len, const char *what) {
    if (p == nullptr && len != 0) throw std::invalid_argument(std::string("hkdf: ") + what + " is null");
}

}  // namespace

SecretBytes hkdf_sha256_extract(const uint8_t *salt, size_t salt_len, const uint8_t *ikm, size_t ikm_len,
                                const std::string &dir) {
    require_buffer(salt, salt_len, "salt");
    require_buffer(ikm, ikm_len, "input key material");
    static const uint8_t zeros[kHash] = {0};
    // HMAC pads a short key with zeros, so 32 zero bytes and an empty key agree;
    // the zeros are passed anyway, as the RFC words it.
    Hmac h(PrfHash::sha256, salt_len == 0 ? zeros : salt, salt_len == 0 ? kHash : salt_len, dir);
    h.update(ikm, ikm_len);
    SecretBytes prk(kHash);
    h.final(prk.data());
    return prk;
}

SecretBytes hkdf_sha256_expand(const uint8_t *prk, size_t prk_len, const uint8_t *info, size_t info_len, size_t length,
                               const std::string &dir) {
    require_buffer(prk, prk_len, "pseudorandom key");
    require_buffer(info, info_len, "info");
    if (length > kHkdfSha256MaxOutput) throw std::invalid_argument("hkdf: at most 255 * 32 bytes of output");
    Hmac h(PrfHash::sha256, prk, prk_len, dir);
    SecretBytes okm(length), t(kHash);
    size_t done = 0;
    // The one-byte counter is why the output is capped at 255 blocks: at the full 8160 bytes the
    // last pass has i = 255, and done reaches length before the wrapped value is used. For length
    // 42 two passes copy 32 and then 10 bytes; length 0 skips the loop.
    for (uint8_t i = 1; done < length; i++) {
        if (i > 1) h.update(t.data(), kHash);
        h.update(info, info_len);
        h.update(&i, 1);
        // One Hmac serves all rounds, because the update after a final starts again from the keyed
        // state.
        h.final(t.data());
        const size_t n = length - done < kHash ? length - done : kHash;
        for (size_t k = 0; k < n; k++) okm[done + k] = t[k];
        done += n;
    }
    return okm;
}

SecretBytes hkdf_sha256(const uint8_t *ikm, size_t ikm_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
                        size_t info_len, size_t length, const std::string &dir) {
    const SecretBytes prk = hkdf_sha256_extract(salt, salt_len, ikm, ikm_len, dir);
    return hkdf_sha256_expand(prk.data(), prk.size(), info, info_len, length, dir);
}

}  // namespace flatcrypt
