/*
 * Wipes secret memory, compares tags without an early exit, and grows and shrinks SecretBytes so
 * that the bytes it gives up are overwritten first.
 */
#include "secret.hpp"

#include <string.h>

#include "internal/ct.hpp"

namespace flatcrypt {

void wipe(void *p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

bool equal_ct(const uint8_t *a, const uint8_t *b, size_t n) {
    uint32_t diff = 0;
    for (size_t i = 0; i < n; i++) diff |= uint32_t(a[i] ^ b[i]);
    return fc::ct_is_zero_mask(diff) != 0;
}

void SecretBytes::append(const uint8_t *p, size_t n) {
    if (bytes_.size() + n > bytes_.capacity()) {
        std::vector<uint8_t> bigger;
        bigger.reserve(2 * (bytes_.size() + n));
        bigger.assign(bytes_.begin(), bytes_.end());
        // The old buffer is wiped while still held; the move below would free it as it was.
        clear();
        bytes_ = std::move(bigger);
    }
    bytes_.insert(bytes_.end(), p, p + n);
}

void SecretBytes::shrink(size_t n) {
    if (n > bytes_.size()) n = bytes_.size();
    // resize() leaves the dropped bytes in memory, so they are wiped first.
    wipe(bytes_.data() + bytes_.size() - n, n);
    bytes_.resize(bytes_.size() - n);
}

void SecretBytes::clear() {
    wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
}

}  // namespace flatcrypt
