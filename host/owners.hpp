// RAII owners for the deliverables' state objects, and a byte buffer that wipes
// itself. The Library an object came from must stay open while its owner lives.
//
//   auto lib = flatcrypt::Library::open("sha256_hash");
//   flatcrypt::Owner<sha256State> hs(FC_BIND(lib, SHA256_destroy));
//   flatcrypt::check_status(FC_BIND(lib, SHA256_init)(hs.out()), "SHA256_init");
//
// Ciphers and modes follow the collection's ownership rule: from a successful mode
// start on, the mode object owns its cipher (the mode's stop destroys it); after a
// failed start the cipher still belongs to the host. start_mode() encodes that:
//
//   flatcrypt::CipherOwner aes;
//   flatcrypt::check_status(aes_start(key, 16, aes.out()), "AESNI_start_operation");
//   auto cbc = flatcrypt::start_mode(aes, FC_BIND(cbc_lib, CBC_start_operation),
//                                    FC_BIND(cbc_lib, CBC_stop_operation), "CBC_start_operation", iv, 16);
//   // aes is now empty; cbc's destructor stops the mode, which destroys the cipher.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "flatcrypt/block_cipher.h"
#include "status.hpp"

namespace flatcrypt {

// Owns one object and releases it with the library's destroy or stop function.
// A null object is never passed to that function (some refuse it).
template <class T>
class Owner {
public:
    using Destroy = int (*)(T *);

    Owner() = default;
    explicit Owner(Destroy destroy, T *obj = nullptr) : obj_(obj), destroy_(destroy) {}
    Owner(Owner &&other) noexcept
        : obj_(std::exchange(other.obj_, nullptr)), destroy_(other.destroy_) {}
    Owner &operator=(Owner &&other) noexcept {
        if (this != &other) {
            reset();
            obj_ = std::exchange(other.obj_, nullptr);
            destroy_ = other.destroy_;
        }
        return *this;
    }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    ~Owner() { reset(); }

    T *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

    // Releases the current object and returns the slot a create operation fills
    // (its pstate). Whatever the call stores there, on success or failure, is owned.
    T **out() {
        reset();
        return &obj_;
    }
    // Gives up ownership without destroying.
    T *release() { return std::exchange(obj_, nullptr); }
    void reset(T *obj = nullptr) {
        if (obj_ != nullptr && destroy_ != nullptr) destroy_(obj_);
        obj_ = obj;
    }

private:
    T *obj_ = nullptr;
    Destroy destroy_ = nullptr;
};

// Owns a block cipher object; destroys it through its own head.
class CipherOwner {
public:
    CipherOwner() = default;
    explicit CipherOwner(BlockCipherObject *obj) : obj_(obj) {}
    CipherOwner(CipherOwner &&other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    CipherOwner &operator=(CipherOwner &&other) noexcept {
        if (this != &other) {
            reset();
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    CipherOwner(const CipherOwner &) = delete;
    CipherOwner &operator=(const CipherOwner &) = delete;
    ~CipherOwner() { reset(); }

    BlockCipherObject *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    BlockCipherObject **out() {
        reset();
        return &obj_;
    }
    BlockCipherObject *release() { return std::exchange(obj_, nullptr); }
    void reset() {
        if (obj_ != nullptr) obj_->destructor(obj_);
        obj_ = nullptr;
    }

private:
    BlockCipherObject *obj_ = nullptr;
};

// Starts a mode over the cipher `cipher` holds: start(cipher, args..., &mode).
// On success the returned owner holds the mode and `cipher` is emptied, since the
// mode now owns it. On failure StatusError is thrown and `cipher` keeps the cipher.
template <class M, class Start, class... Args>
Owner<M> start_mode(CipherOwner &cipher, Start start, int (*stop)(M *), const char *call, Args... args) {
    M *mode = nullptr;
    const int rc = start(cipher.get(), args..., &mode);
    if (rc != STATUS_OK && mode != nullptr) {
        // CFB makes its object even when the cipher's first encryption fails; that
        // object holds the cipher, so stopping it releases both.
        stop(mode);
        cipher.release();
    }
    check_status(rc, call);
    cipher.release();
    return Owner<M>(stop, mode);
}

// Overwrites n bytes in a way the compiler keeps (keys, passwords, derived keys).
inline void wipe(void *p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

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
    void append(const uint8_t *p, size_t n) {
        if (bytes_.size() + n > bytes_.capacity()) {
            std::vector<uint8_t> bigger;
            bigger.reserve(2 * (bytes_.size() + n));
            bigger.assign(bytes_.begin(), bytes_.end());
            clear();
            bytes_ = std::move(bigger);
        }
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // Drops the last n bytes (wiping them).
    void shrink(size_t n) {
        if (n > bytes_.size()) n = bytes_.size();
        wipe(bytes_.data() + bytes_.size() - n, n);
        bytes_.resize(bytes_.size() - n);
    }
    void clear() {
        wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
        bytes_.shrink_to_fit();
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace flatcrypt
