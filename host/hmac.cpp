#include "hmac.hpp"

#include <string.h>

#include <stdexcept>

#include "api.hpp"
#include "collection.hpp"

namespace flatcrypt {
namespace {

constexpr size_t kBlock = 64;  // HMAC block size of both SHA-256 and MD5

void check(int status, const char *what) {
    if (status != STATUS_OK)
        throw std::runtime_error(std::string(what) + " returned status " + std::to_string(status));
}

// The two hash deliverables seen through one shape; digest and assist take the
// digest length only where the library asks for it.
struct Sha256Ops {
    using State = sha256State;
    static constexpr size_t kSize = 32;
    Loaded<api::sha256_hash> lib;
    decltype(&SHA256_init) init_;
    decltype(&SHA256_update) update_;
    decltype(&SHA256_digest) digest_;
    decltype(&SHA256_copy) copy_;
    decltype(&SHA256_destroy) destroy_;
    decltype(&SHA256_pbkdf2_hmac_assist) assist_;
    explicit Sha256Ops(const std::string &dir)
        : lib(dir),
          init_(lib.SHA256_init),
          update_(lib.SHA256_update),
          digest_(lib.SHA256_digest),
          copy_(lib.SHA256_copy),
          destroy_(lib.SHA256_destroy),
          assist_(lib.SHA256_pbkdf2_hmac_assist) {}
    int digest(const State *s, uint8_t *out) const { return digest_(s, out, kSize); }
    int assist(const State *in, const State *out, const uint8_t *u1, uint8_t *t, uint64_t c) const {
        return assist_(in, out, u1, t, c, kSize);
    }
};

struct Md5Ops {
    using State = md5State;
    static constexpr size_t kSize = 16;
    Loaded<api::md5_hash> lib;
    decltype(&MD5_init) init_;
    decltype(&MD5_update) update_;
    decltype(&MD5_digest) digest_;
    decltype(&MD5_copy) copy_;
    decltype(&MD5_destroy) destroy_;
    decltype(&MD5_pbkdf2_hmac_assist) assist_;
    explicit Md5Ops(const std::string &dir)
        : lib(dir),
          init_(lib.MD5_init),
          update_(lib.MD5_update),
          digest_(lib.MD5_digest),
          copy_(lib.MD5_copy),
          destroy_(lib.MD5_destroy),
          assist_(lib.MD5_pbkdf2_hmac_assist) {}
    int digest(const State *s, uint8_t *out) const { return digest_(s, out); }
    int assist(const State *in, const State *out, const uint8_t *u1, uint8_t *t, uint64_t c) const {
        return assist_(in, out, u1, t, c);
    }
};

// A hash object owned by the host; the library wipes it when it is destroyed.
template <class Ops>
class Object {
public:
    explicit Object(const Ops &ops) : ops_(ops) {
        check(ops_.init_(&p_), "hash init");
    }
    ~Object() { ops_.destroy_(p_); }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    typename Ops::State *get() const { return p_; }
    void update(const uint8_t *in, size_t len) {
        static const uint8_t empty = 0;  // the update refuses a null pointer even for no bytes
        check(ops_.update_(p_, len == 0 ? &empty : in, len), "hash update");
    }
    void assign(const Object &src) { check(ops_.copy_(src.p_, p_), "hash copy"); }
    void digest(uint8_t *out) const { check(ops_.digest(p_, out), "hash digest"); }

private:
    const Ops &ops_;
    typename Ops::State *p_ = nullptr;
};

// Secret bytes on the host's stack, wiped when they go out of scope.
template <size_t N>
struct Secret {
    uint8_t b[N] = {};
    ~Secret() { explicit_bzero(b, N); }
};

// The two keyed objects of RFC 2104: inner has absorbed K ^ ipad, outer K ^ opad.
template <class Ops>
class KeyedPair {
public:
    KeyedPair(const Ops &ops, const uint8_t *key, size_t key_len)
        : ops_(ops), inner_(ops), outer_(ops), scratch_(ops) {
        Secret<kBlock> k0;
        if (key_len > kBlock) {
            Object<Ops> h(ops);
            h.update(key, key_len);
            h.digest(k0.b);
        } else if (key_len != 0) {
            memcpy(k0.b, key, key_len);
        }
        Secret<kBlock> pad;
        for (size_t i = 0; i < kBlock; i++) pad.b[i] = k0.b[i] ^ 0x36;
        inner_.update(pad.b, kBlock);
        for (size_t i = 0; i < kBlock; i++) pad.b[i] = k0.b[i] ^ 0x5c;
        outer_.update(pad.b, kBlock);
    }

    // HMAC over the concatenation of two parts (the second may be empty).
    void mac(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len, uint8_t *out) {
        Secret<Ops::kSize> ih;
        scratch_.assign(inner_);
        scratch_.update(a, a_len);
        scratch_.update(b, b_len);
        scratch_.digest(ih.b);
        scratch_.assign(outer_);
        scratch_.update(ih.b, Ops::kSize);
        scratch_.digest(out);
    }

    const Ops &ops() const { return ops_; }
    const typename Ops::State *inner() const { return inner_.get(); }
    const typename Ops::State *outer() const { return outer_.get(); }

private:
    const Ops &ops_;
    Object<Ops> inner_, outer_;
    Object<Ops> scratch_;  // working copy; destroying it wipes what it last held
};

template <class Ops>
std::vector<uint8_t> hmac_with(const std::string &dir, const uint8_t *key, size_t key_len,
                               const uint8_t *msg, size_t msg_len) {
    const Ops ops(dir);
    KeyedPair<Ops> pair(ops, key, key_len);
    std::vector<uint8_t> tag(Ops::kSize);
    pair.mac(msg, msg_len, nullptr, 0, tag.data());
    return tag;
}

template <class Ops>
std::vector<uint8_t> pbkdf2_with(const std::string &dir, const uint8_t *password, size_t password_len,
                                 const uint8_t *salt, size_t salt_len, uint64_t iterations,
                                 size_t dk_len) {
    constexpr size_t h_len = Ops::kSize;
    // RFC 8018 5.2: dkLen may not exceed (2^32 - 1) * hLen.
    if (uint64_t(dk_len) > uint64_t(0xffffffffu) * h_len)
        throw std::invalid_argument("pbkdf2_hmac: derived key too long");
    const Ops ops(dir);
    KeyedPair<Ops> pair(ops, password, password_len);
    std::vector<uint8_t> dk(dk_len);
    Secret<h_len> u1, t;
    for (uint64_t i = 1, done = 0; done < dk_len; i++) {
        const uint8_t index[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        pair.mac(salt, salt_len, index, sizeof index, u1.b);
        check(ops.assist(pair.inner(), pair.outer(), u1.b, t.b, iterations), "pbkdf2 assist");
        const size_t n = dk_len - done < h_len ? dk_len - done : h_len;
        memcpy(dk.data() + done, t.b, n);
        done += n;
    }
    return dk;
}

void require_buffer(const uint8_t *p, size_t len, const char *what) {
    if (p == nullptr && len != 0) throw std::invalid_argument(std::string(what) + " is null");
}

}  // namespace

size_t prf_digest_size(PrfHash hash) { return hash == PrfHash::sha256 ? Sha256Ops::kSize : Md5Ops::kSize; }

std::vector<uint8_t> hmac(PrfHash hash, const uint8_t *key, size_t key_len, const uint8_t *msg,
                          size_t msg_len, const std::string &dir) {
    require_buffer(key, key_len, "hmac: key");
    require_buffer(msg, msg_len, "hmac: message");
    return hash == PrfHash::sha256 ? hmac_with<Sha256Ops>(dir, key, key_len, msg, msg_len)
                                   : hmac_with<Md5Ops>(dir, key, key_len, msg, msg_len);
}

std::vector<uint8_t> pbkdf2_hmac(PrfHash hash, const uint8_t *password, size_t password_len,
                                 const uint8_t *salt, size_t salt_len, uint64_t iterations,
                                 size_t dk_len, const std::string &dir) {
    require_buffer(password, password_len, "pbkdf2_hmac: password");
    require_buffer(salt, salt_len, "pbkdf2_hmac: salt");
    if (iterations == 0) throw std::invalid_argument("pbkdf2_hmac: iteration count must be positive");
    if (dk_len == 0) throw std::invalid_argument("pbkdf2_hmac: derived key length must be positive");
    return hash == PrfHash::sha256
               ? pbkdf2_with<Sha256Ops>(dir, password, password_len, salt, salt_len, iterations, dk_len)
               : pbkdf2_with<Md5Ops>(dir, password, password_len, salt, salt_len, iterations, dk_len);
}

}  // namespace flatcrypt
