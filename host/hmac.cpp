/*
 * Computes HMAC and PBKDF2 over SHA-256 or MD5, and puts HMAC, Poly1305 and keyed BLAKE2 behind
 * one MacStream interface. The two hash libraries are wrapped in types of the same shape, so that
 * one KeyedPair template does the HMAC steps for both. It hashes the padded key once into an inner
 * and an outer object and copies these for each message. Hmac reaches it through a virtual Impl
 * picked by hash, and Mac picks a MacStream by kind. After its tag an Hmac can take another
 * message, whereas the Poly1305 and BLAKE2 streams refuse further calls.
 */
#include "hmac.hpp"

#include <string.h>

#include <stdexcept>

#include "api.hpp"
#include "collection.hpp"
#include "owners.hpp"
#include "secret.hpp"
#include "sponge.hpp"
#include "status.hpp"

namespace flatcrypt {
namespace {

constexpr size_t kBlock = 64;  // HMAC block size of both SHA-256 and MD5

// The two hash deliverables seen through one shape; digest and assist take the
// digest length only where the library asks for it.
struct Sha256Ops {
    using State = sha256State;
    static constexpr size_t kSize = 32;
    // Comes before the function pointers because members are initialised in declaration order and
    // the pointers are read from it.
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

// A hash object of the library, made at once; the library wipes it when destroyed.
template <class Ops>
Owner<typename Ops::State> make_object(const Ops &ops) {
    Owner<typename Ops::State> obj(ops.destroy_);
    check_status(ops.init_(obj.out()), "hash init");
    return obj;
}

template <class Ops>
void absorb(const Ops &ops, typename Ops::State *s, const uint8_t *in, size_t len) {
    static const uint8_t empty = 0;  // the update refuses a null pointer even for no bytes
    check_status(ops.update_(s, len == 0 ? &empty : in, len), "hash update");
}

// The two keyed objects of RFC 2104 (inner has absorbed K ^ ipad, outer K ^ opad)
// and a working object for the message in progress.
template <class Ops>
class KeyedPair {
public:
    // Brings the key to one 64-byte block: a longer key is replaced by its digest, any other is
    // copied, and the rest relies on SecretBytes starting as zeros. Under SHA-256 a 100-byte key
    // gives 32 digest bytes and 32 zeros, while a 64-byte key is used as it stands.
    KeyedPair(const Ops &ops, const uint8_t *key, size_t key_len)
        : ops_(ops), inner_(make_object(ops)), outer_(make_object(ops)), work_(make_object(ops)) {
        SecretBytes k0(kBlock);
        if (key_len > kBlock) {
            // The working object is free for hashing the key here, since the restart() below
            // overwrites it with the inner state.
            absorb(ops_, work_.get(), key, key_len);
            check_status(ops_.digest(work_.get(), k0.data()), "hash digest");
        } else if (key_len != 0) {
            memcpy(k0.data(), key, key_len);
        }
        SecretBytes pad(kBlock);
        for (size_t i = 0; i < kBlock; i++) pad[i] = k0[i] ^ 0x36;
        absorb(ops_, inner_.get(), pad.data(), kBlock);
        for (size_t i = 0; i < kBlock; i++) pad[i] = k0[i] ^ 0x5c;
        absorb(ops_, outer_.get(), pad.data(), kBlock);
        restart();
    }

    // A new message: the working object becomes a copy of the inner one.
    void restart() { check_status(ops_.copy_(inner_.get(), work_.get()), "hash copy"); }
    void update(const uint8_t *in, size_t len) { absorb(ops_, work_.get(), in, len); }
    // The tag of the message so far; the working object is left holding the outer
    // hash (key-derived: it is wiped when destroyed), so restart() must follow.
    void finish(uint8_t *out) {
        // HMAC is H(K ^ opad || H(K ^ ipad || message)). The inner digest has to be taken out
        // before the copy overwrites the working object with the outer state. The two keyed
        // objects absorb nothing after the constructor, so they can start any number of messages.
        SecretBytes ih(Ops::kSize);
        check_status(ops_.digest(work_.get(), ih.data()), "hash digest");
        check_status(ops_.copy_(outer_.get(), work_.get()), "hash copy");
        absorb(ops_, work_.get(), ih.data(), Ops::kSize);
        check_status(ops_.digest(work_.get(), out), "hash digest");
    }

    // HMAC over the concatenation of two parts (the second may be empty).
    void mac(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len, uint8_t *out) {
        // Restarting first makes the result independent of what the working object held, so mac()
        // can be called repeatedly, as the PBKDF2 loop does.
        restart();
        update(a, a_len);
        update(b, b_len);
        finish(out);
    }

    // Lent to the PBKDF2 assist; the pair keeps ownership, so the pointers are good only while it
    // lives.
    const typename Ops::State *inner() const { return inner_.get(); }
    const typename Ops::State *outer() const { return outer_.get(); }

private:
    // A reference, not a copy: the ops object must outlive the pair.
    const Ops &ops_;
    Owner<typename Ops::State> inner_, outer_, work_;
};

// Each output block T_i starts from U_1 = HMAC(password, salt || i), computed here; the library's
// assist then takes U_1, the two keyed objects and the caller's unreduced iteration count and
// writes T_i. The password is hashed into the pair once, whatever the number of blocks.
template <class Ops>
std::vector<uint8_t> pbkdf2_with(const std::string &dir, const uint8_t *password, size_t password_len,
                                 const uint8_t *salt, size_t salt_len, uint64_t iterations, size_t dk_len) {
    constexpr size_t h_len = Ops::kSize;
    // RFC 8018 5.2: dkLen may not exceed (2^32 - 1) * hLen.
    if (uint64_t(dk_len) > uint64_t(0xffffffffu) * h_len)
        throw std::invalid_argument("pbkdf2_hmac: derived key too long");
    const Ops ops(dir);
    KeyedPair<Ops> pair(ops, password, password_len);
    std::vector<uint8_t> dk(dk_len);
    SecretBytes u1(h_len), t(h_len);
    // Block numbers start at 1, and the length check above keeps them within the four bytes of the
    // index. For dk_len 40 with SHA-256, block 1 gives 32 bytes and block 2 the remaining 8.
    for (uint64_t i = 1, done = 0; done < dk_len; i++) {
        // The block number follows the salt in big-endian order: i = 258 becomes 0, 0, 1, 2.
        const uint8_t index[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        pair.mac(salt, salt_len, index, sizeof index, u1.data());
        check_status(ops.assist(pair.inner(), pair.outer(), u1.data(), t.data(), iterations), "pbkdf2 assist");
        const size_t n = dk_len - done < h_len ? dk_len - done : h_len;
        memcpy(dk.data() + done, t.data(), n);
        done += n;
    }
    return dk;
}

// Null is accepted together with length 0, so an empty key, salt or message needs no buffer.
void require_buffer(const uint8_t *p, size_t len, const char *what) {
    if (p == nullptr && len != 0) throw std::invalid_argument(std::string(what) + " is null");
}

// Refuses use of a one-message MAC after its tag was written.
void require_open(bool finished, const char *call) {
    if (finished) throw StatusError(STATUS_INVALID_CALL, call);
}

class Poly1305Stream final : public MacStream {
public:
    Poly1305Stream(const uint8_t *key, size_t key_len, const std::string &dir)
        : lib_(dir), update_(lib_.poly1305_update), digest_(lib_.poly1305_digest), state_(lib_.poly1305_destroy) {
        // Must come before the init below, which reads key + 16. It also turns away a null key,
        // which make_mac lets through when its length is 0.
        if (key_len != 32) throw std::invalid_argument("Poly1305: the one-time key is 32 bytes");
        // The first 16 key bytes are r, the multiplier of the polynomial; the last 16 are s, which
        // is added at the end to form the tag.
        check_status(lib_.poly1305_init(state_.out(), key, 16, key + 16, 16), "poly1305_init");
    }
    size_t tag_size() const override { return 16; }
    void update(const uint8_t *in, size_t len) override {
        static const uint8_t empty = 0;
        require_open(finished_, "poly1305_update");
        check_status(update_(state_.get(), len == 0 ? &empty : in, len), "poly1305_update");
    }
    void final(uint8_t *out) override {
        require_open(finished_, "poly1305_digest");
        finished_ = true;  // a second tag under the same one-time key would give the key away
        // The stream is already marked finished at this point, so a digest that fails closes it
        // too.
        check_status(digest_(state_.get(), out, 16), "poly1305_digest");
    }

private:
    Loaded<api::poly1305_mac> lib_;
    decltype(&poly1305_update) update_;
    decltype(&poly1305_digest) digest_;
    // Declared after lib_, which supplies its destroy function, and therefore destroyed before it.
    Owner<poly1305State> state_;
    bool finished_ = false;
};

class Blake2Stream final : public MacStream {
public:
    // A tag_len of 0 selects the longest digest of the kind. The key is checked within the
    // argument list, so a bad one is refused before the Blake2 object is constructed.
    Blake2Stream(Blake2Kind kind, const uint8_t *key, size_t key_len, size_t tag_len, const std::string &dir)
        : b2_(kind, tag_len == 0 ? blake2_max(kind) : tag_len, checked_key(kind, key, key_len), key_len, dir) {}
    size_t tag_size() const override { return b2_.digest_len(); }
    void update(const uint8_t *in, size_t len) override {
        static const uint8_t empty = 0;
        require_open(finished_, "blake2 update");
        b2_.update(len == 0 ? &empty : in, len);
    }
    void final(uint8_t *out) override {
        require_open(finished_, "blake2 digest");
        finished_ = true;
        b2_.digest(out);
    }

private:
    // An empty key has to be refused, because BLAKE2 without a key is a plain hash that anyone can
    // compute and not a MAC.
    static const uint8_t *checked_key(Blake2Kind kind, const uint8_t *key, size_t key_len) {
        if (key == nullptr || key_len == 0 || key_len > blake2_max(kind))
            throw std::invalid_argument("keyed BLAKE2: the key is 1 to " + std::to_string(blake2_max(kind)) + " bytes");
        return key;
    }
    Blake2 b2_;
    bool finished_ = false;
};

}  // namespace

// Lets one Hmac type stand for either hash. Null buffers with a length and a null output are
// refused by Hmac before a call arrives here.
class Hmac::Impl {
public:
    virtual ~Impl() = default;
    virtual size_t size() const = 0;
    virtual void update(const uint8_t *in, size_t len) = 0;
    virtual void final(uint8_t *out) = 0;
    virtual void reset() = 0;
};

namespace {

// Serves any number of messages under one key by restarting lazily: final() and reset() just set a
// flag, and the next update() or final() copies the inner object back. An Hmac that is dropped
// after its tag never pays for that copy.
template <class Ops>
class HmacOver final : public Hmac::Impl {
public:
    HmacOver(const std::string &dir, const uint8_t *key, size_t key_len) : ops_(dir), pair_(ops_, key, key_len) {}
    size_t size() const override { return Ops::kSize; }
    void update(const uint8_t *in, size_t len) override {
        if (dirty_) pair_.restart();
        // Cleared only after restart() has returned, so that if it throws, the next call tries
        // again.
        dirty_ = false;
        pair_.update(in, len);
    }
    void final(uint8_t *out) override {
        // Without an update since the last tag or reset, this yields the tag of the empty message
        // instead of hashing on from stale state.
        if (dirty_) pair_.restart();
        // Set ahead of finish(), so that a failure partway through it still forces a restart.
        dirty_ = true;  // the working object now holds the outer hash
        pair_.finish(out);
    }
    void reset() override { dirty_ = true; }

private:
    // Must precede pair_, which is built from it and keeps a reference to it. The whole object
    // lives on the heap and is handed on by pointer, so moving an Hmac leaves that reference
    // valid.
    const Ops ops_;
    KeyedPair<Ops> pair_;
    bool dirty_ = false;  // the working object must be reset before the next byte
};

std::unique_ptr<Hmac::Impl> make_hmac(PrfHash hash, const uint8_t *key, size_t key_len, const std::string &dir) {
    require_buffer(key, key_len, "hmac: key");
    if (hash == PrfHash::sha256) return std::make_unique<HmacOver<Sha256Ops>>(dir, key, key_len);
    // Any value but sha256 is taken as MD5, here as in prf_digest_size and pbkdf2_hmac; a further
    // hash would need a branch in all three.
    return std::make_unique<HmacOver<Md5Ops>>(dir, key, key_len);
}

}  // namespace

size_t prf_digest_size(PrfHash hash) { return hash == PrfHash::sha256 ? Sha256Ops::kSize : Md5Ops::kSize; }

Hmac::Hmac(PrfHash hash, const uint8_t *key, size_t key_len, const std::string &dir)
    : impl_(make_hmac(hash, key, key_len, dir)) {}
// The moves and the destructor are defaulted at a point where Impl is complete, since deleting it
// requires the full type.
Hmac::Hmac(Hmac &&) noexcept = default;
Hmac &Hmac::operator=(Hmac &&) noexcept = default;
Hmac::~Hmac() = default;

size_t Hmac::tag_size() const { return impl_->size(); }

void Hmac::update(const uint8_t *in, size_t len) {
    require_buffer(in, len, "hmac: message");
    impl_->update(in, len);
}

// The caller's buffer must have room for tag_size() bytes: 32 for SHA-256, 16 for MD5.
void Hmac::final(uint8_t *out) {
    if (out == nullptr) throw std::invalid_argument("hmac: output is null");
    impl_->final(out);
}

std::vector<uint8_t> Hmac::final() {
    std::vector<uint8_t> tag(impl_->size());
    final(tag.data());
    return tag;
}

void Hmac::reset() { impl_->reset(); }

std::vector<uint8_t> hmac(PrfHash hash, const uint8_t *key, size_t key_len, const uint8_t *msg, size_t msg_len,
                          const std::string &dir) {
    // Checked before the Hmac is built, so a bad message is refused before any hash library is
    // loaded.
    require_buffer(msg, msg_len, "hmac: message");
    Hmac h(hash, key, key_len, dir);
    h.update(msg, msg_len);
    return h.final();
}

std::vector<uint8_t> pbkdf2_hmac(PrfHash hash, const uint8_t *password, size_t password_len, const uint8_t *salt,
                                 size_t salt_len, uint64_t iterations, size_t dk_len, const std::string &dir) {
    require_buffer(password, password_len, "pbkdf2_hmac: password");
    require_buffer(salt, salt_len, "pbkdf2_hmac: salt");
    if (iterations == 0) throw std::invalid_argument("pbkdf2_hmac: iteration count must be positive");
    if (dk_len == 0) throw std::invalid_argument("pbkdf2_hmac: derived key length must be positive");
    return hash == PrfHash::sha256
               ? pbkdf2_with<Sha256Ops>(dir, password, password_len, salt, salt_len, iterations, dk_len)
               : pbkdf2_with<Md5Ops>(dir, password, password_len, salt, salt_len, iterations, dk_len);
}

namespace {

// Wraps Hmac so that Mac holds every kind as a MacStream.
class HmacStream final : public MacStream {
public:
    HmacStream(PrfHash hash, const uint8_t *key, size_t key_len, size_t tag_len, const std::string &dir)
        : h_(hash, key, key_len, dir) {
        // HMAC tags are not truncated: the length is either 0, meaning the default, or the full
        // digest size. A request for 16 bytes passes with MD5 and throws with SHA-256.
        if (tag_len != 0 && tag_len != h_.tag_size())
            throw std::invalid_argument("HMAC: the tag is " + std::to_string(h_.tag_size()) + " bytes");
    }
    size_t tag_size() const override { return h_.tag_size(); }
    void update(const uint8_t *in, size_t len) override { h_.update(in, len); }
    void final(uint8_t *out) override { h_.final(out); }

private:
    Hmac h_;
};

std::unique_ptr<MacStream> make_mac(MacKind kind, const uint8_t *key, size_t key_len, size_t tag_len,
                                    const std::string &dir) {
    require_buffer(key, key_len, "mac: key");
    switch (kind) {
        case MacKind::hmac_sha256: return std::make_unique<HmacStream>(PrfHash::sha256, key, key_len, tag_len, dir);
        case MacKind::hmac_md5: return std::make_unique<HmacStream>(PrfHash::md5, key, key_len, tag_len, dir);
        case MacKind::poly1305:
            // Checked here because Poly1305Stream takes no tag length; the other kinds receive
            // tag_len and deal with it in their constructors.
            if (tag_len != 0 && tag_len != 16) throw std::invalid_argument("Poly1305: the tag is 16 bytes");
            return std::make_unique<Poly1305Stream>(key, key_len, dir);
        case MacKind::blake2b: return std::make_unique<Blake2Stream>(Blake2Kind::b, key, key_len, tag_len, dir);
        case MacKind::blake2s: return std::make_unique<Blake2Stream>(Blake2Kind::s, key, key_len, tag_len, dir);
    }
    // Reached only for a kind without a case above, so a new MacKind has to be added to the
    // switch.
    throw std::invalid_argument("mac: unknown kind");
}

}  // namespace

Mac::Mac(MacKind kind, const uint8_t *key, size_t key_len, size_t tag_len, const std::string &dir)
    : impl_(make_mac(kind, key, key_len, tag_len, dir)) {}
Mac::Mac(Mac &&) noexcept = default;
Mac &Mac::operator=(Mac &&) noexcept = default;
Mac::~Mac() = default;

// What a second call does depends on the kind: HMAC gives the tag of a new, empty message, while
// Poly1305 and BLAKE2 throw StatusError.
std::vector<uint8_t> Mac::final() {
    std::vector<uint8_t> tag(impl_->tag_size());
    impl_->final(tag.data());
    return tag;
}

}  // namespace flatcrypt
