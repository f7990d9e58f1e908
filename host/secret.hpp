// Secrets on the host side: wiping, the constant-time comparison of tags, and a
// byte buffer that wipes itself.
//
//   flatcrypt::SecretBytes key(raw, 32);                 // wiped when it goes
//   if (!flatcrypt::equal_ct(expected, tag, 16)) ...     // time depends on the length only
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flatcrypt {

// Overwrites n bytes in a way the compiler keeps (keys, passwords, derived keys).
void wipe(void *p, size_t n);

// Whether a and b hold the same n bytes. Every byte is compared whatever the
// earlier ones gave, and the result passes a value barrier before it becomes a
// bool, so the time depends on n only: the comparison of tags.
bool equal_ct(const uint8_t *a, const uint8_t *b, size_t n);

// Bytes that hold a secret: wiped when destroyed, cleared or reassigned.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t n) : bytes_(n) {}
    SecretBytes(const uint8_t *p, size_t n) : bytes_(p, p + n) {}
    SecretBytes(SecretBytes &&other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes &operator=(SecretBytes &&other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { clear(); }

    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    uint8_t &operator[](size_t i) { return bytes_[i]; }
    const uint8_t &operator[](size_t i) const { return bytes_[i]; }

    // Appends; a growth that moves the bytes wipes the old copy first.
    void append(const uint8_t *p, size_t n);
    // Drops the last n bytes (wiping them).
    void shrink(size_t n);
    void clear();

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace flatcrypt
