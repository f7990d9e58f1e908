// RAII owners for the deliverables' state objects. The library an object came
// from must stay open while its owner lives.
//
//   flatcrypt::Loaded<flatcrypt::api::sha256_hash> sha;
//   flatcrypt::Owner<sha256State> hs(sha.SHA256_destroy);
//   flatcrypt::check_status(sha.SHA256_init(hs.out()), "SHA256_init");
//
// Ciphers and modes follow the collection's ownership rule: from a successful mode
// start on, the mode object owns its cipher (the mode's stop destroys it); after a
// failed start the cipher still belongs to the host. start_mode() encodes that:
//
//   flatcrypt::CipherOwner aes;
//   flatcrypt::check_status(aes_ni.AESNI_start_operation(key, 16, aes.out()), "AESNI_start_operation");
//   auto cbc = flatcrypt::start_mode(aes, cbc_lib.CBC_start_operation, cbc_lib.CBC_stop_operation,
//                                    "CBC_start_operation", iv, 16);
//   // aes is now empty; cbc's destructor stops the mode, which destroys the cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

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
    Owner(Owner &&other) noexcept : obj_(std::exchange(other.obj_, nullptr)), destroy_(other.destroy_) {}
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

// A cipher object is destroyed through its own head.
inline int destroy_cipher(BlockCipherObject *obj) { return obj->destructor(obj); }

// Owns a block cipher object, which it destroys through its head.
class CipherOwner : public Owner<BlockCipherObject> {
public:
    CipherOwner() : Owner(destroy_cipher) {}
    explicit CipherOwner(BlockCipherObject *obj) : Owner(destroy_cipher, obj) {}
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

}  // namespace flatcrypt
