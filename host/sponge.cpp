/*
 * Drives the Keccak and BLAKE2 libraries through stateful objects and offers one-call hashes on
 * top. sponge_params turns a function name into the numbers that the Sponge constructor gives to
 * keccak_init and that later calls reuse for padding. Blake2 picks one of two libraries by kind_
 * and keeps its state behind a void pointer. A state has one owner at a time and is destroyed
 * while the library that made it is still held. The one-call functions build an object, update it
 * once and take the output.
 */
#include "sponge.hpp"

#include <string.h>

#include <stdexcept>
#include <utility>

#include "secret.hpp"
#include "status.hpp"

namespace flatcrypt {
namespace {

// An empty message is passed as a pointer to this byte: the sponge refuses a null
// input pointer even for length 0, and BLAKE2's init wants a non-null key pointer.
const uint8_t kNothing = 0;

// Only an empty buffer is replaced: a null pointer with a length still reaches the
// library, which refuses it.
const uint8_t *nonnull(const uint8_t *p, size_t len) { return p == nullptr && len == 0 ? &kNothing : p; }
// An empty vector's data() may be null, so a zero-length squeeze gets the caller's spare byte
// instead, which is writable, unlike kNothing.
uint8_t *nonnull_out(uint8_t *p, size_t len, uint8_t *spare) { return p == nullptr && len == 0 ? spare : p; }

}  // namespace

SpongeParams sponge_params(SpongeKind kind, uint8_t domain) {
    // FIPS 202: capacity twice the security strength; 0x06 for SHA3, 0x1F for SHAKE.
    // RFC 9861: TurboSHAKE is the 12-round sponge with the caller's domain byte.
    switch (kind) {
        // The fields are capacity, rounds, padding and digest size. SHA3-256 has capacity 2 * 32 =
        // 64, which leaves 136 of the 200 state bytes for each input block. A digest size of 0
        // makes digest() throw.
        case SpongeKind::sha3_224: return {56, 24, 0x06, 28};
        case SpongeKind::sha3_256: return {64, 24, 0x06, 32};
        case SpongeKind::sha3_384: return {96, 24, 0x06, 48};
        case SpongeKind::sha3_512: return {128, 24, 0x06, 64};
        case SpongeKind::shake128: return {32, 24, 0x1F, 0};
        case SpongeKind::shake256: return {64, 24, 0x1F, 0};
        case SpongeKind::turboshake128:
        case SpongeKind::turboshake256:
            // Only these two kinds look at domain, so an out-of-range value passed with a SHA3 or
            // SHAKE kind has no effect.
            if (domain < 0x01 || domain > 0x7F)
                throw std::invalid_argument("TurboSHAKE domain byte must lie in 0x01..0x7F");
            return {kind == SpongeKind::turboshake128 ? size_t(32) : size_t(64), 12, domain, 0};
    }
    throw std::invalid_argument("unknown sponge kind");
}

Sponge::Sponge(SpongeKind kind, uint8_t domain, const std::string &dir)
    : lib_(dir), params_(sponge_params(kind, domain)) {
    const int rc = lib_.keccak_init(&state_, params_.capacity, params_.rounds);
    // The destructor does not run when a constructor throws, so the state has to be released by
    // hand.
    if (rc != STATUS_OK) {
        lib_.keccak_destroy(state_);  // init may store an object before refusing
        state_ = nullptr;
        throw StatusError(rc, "keccak_init");
    }
}

// The source's state_ becomes null, which its destructor tests, so the state is destroyed only
// once.
Sponge::Sponge(Sponge &&other) noexcept
    : lib_(std::move(other.lib_)), params_(other.params_), state_(std::exchange(other.state_, nullptr)) {}

Sponge &Sponge::operator=(Sponge &&other) noexcept {
    if (this != &other) {
        // The old state goes first, since it must be destroyed through the library that made it,
        // and lib_ is replaced last.
        if (state_ != nullptr) lib_.keccak_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
        params_ = other.params_;
        lib_ = std::move(other.lib_);
    }
    return *this;
}

Sponge::~Sponge() {
    if (state_ != nullptr) lib_.keccak_destroy(state_);
}

void Sponge::update(const uint8_t *in, size_t len) {
    check_status(lib_.keccak_absorb(state_, nonnull(in, len), len), "keccak_absorb");
}

std::vector<uint8_t> Sponge::digest() const {
    if (params_.digest_size == 0) throw std::logic_error("an extendable-output function has no fixed digest");
    std::vector<uint8_t> out(params_.digest_size);
    check_status(lib_.keccak_digest(state_, out.data(), out.size(), params_.padding), "keccak_digest");
    return out;
}

void Sponge::squeeze(uint8_t *out, size_t len) {
    uint8_t spare;
    check_status(lib_.keccak_squeeze(state_, nonnull_out(out, len, &spare), len, params_.padding), "keccak_squeeze");
}

std::vector<uint8_t> Sponge::squeeze(size_t len) {
    std::vector<uint8_t> out(len);
    squeeze(out.data(), len);
    return out;
}

// The copy is a second state set up with the same capacity and rounds, then filled from state_.
// Squeezing ends the message in the copy alone, so state_ can still absorb more.
std::vector<uint8_t> Sponge::peek(size_t len) const {
    keccakState *copy = nullptr;
    int rc = lib_.keccak_init(&copy, params_.capacity, params_.rounds);
    std::vector<uint8_t> out(len);
    if (rc == STATUS_OK) rc = lib_.keccak_copy(state_, copy);
    uint8_t spare;
    if (rc == STATUS_OK) rc = lib_.keccak_squeeze(copy, nonnull_out(out.data(), len, &spare), len, params_.padding);
    // Destroyed before check_status, which may throw, so a failed step does not leak the copy.
    lib_.keccak_destroy(copy);
    check_status(rc, "keccak_squeeze");
    return out;
}

void Sponge::reset() { check_status(lib_.keccak_reset(state_), "keccak_reset"); }

size_t blake2_max(Blake2Kind kind) { return kind == Blake2Kind::b ? 64 : 32; }

Blake2::Blake2(Blake2Kind kind, size_t digest_len, const uint8_t *key, size_t key_len, const std::string &dir)
    : kind_(kind), digest_len_(digest_len) {
    if (kind_ == Blake2Kind::b)
        b_.emplace(dir);
    else
        s_.emplace(dir);
    if (key == nullptr && key_len != 0) throw std::invalid_argument("BLAKE2 key is null but has a length");
    int rc;
    if (kind_ == Blake2Kind::b) {
        // init needs a pointer of the exact state type, which the void pointer state_ cannot
        // supply, so a local receives it. It is stored before rc is tested so that release() can
        // destroy an object left by a failed init.
        blake2bState *s = nullptr;
        rc = b_->blake2b_init(&s, nonnull(key, key_len), key_len, digest_len);
        state_ = s;
    } else {
        blake2sState *s = nullptr;
        rc = s_->blake2s_init(&s, nonnull(key, key_len), key_len, digest_len);
        state_ = s;
    }
    if (rc != STATUS_OK) {
        release();
        throw StatusError(rc, kind_ == Blake2Kind::b ? "blake2b_init" : "blake2s_init");
    }
}

// A moved-from optional still holds a value, so it is the null state_ that stops the source from
// destroying anything.
Blake2::Blake2(Blake2 &&other) noexcept
    : b_(std::move(other.b_)),
      s_(std::move(other.s_)),
      kind_(other.kind_),
      digest_len_(other.digest_len_),
      state_(std::exchange(other.state_, nullptr)) {}

Blake2 &Blake2::operator=(Blake2 &&other) noexcept {
    if (this != &other) {
        // release() reads kind_ and the matching library, so it has to run before either is
        // overwritten.
        release();
        kind_ = other.kind_;
        digest_len_ = other.digest_len_;
        state_ = std::exchange(other.state_, nullptr);
        b_ = std::move(other.b_);
        s_ = std::move(other.s_);
    }
    return *this;
}

Blake2::~Blake2() { release(); }

void Blake2::release() {
    if (state_ == nullptr) return;
    if (kind_ == Blake2Kind::b)
        b_->blake2b_destroy(static_cast<blake2bState *>(state_));
    else
        s_->blake2s_destroy(static_cast<blake2sState *>(state_));
    state_ = nullptr;
}

void Blake2::update(const uint8_t *in, size_t len) {
    if (kind_ == Blake2Kind::b)
        check_status(b_->blake2b_update(static_cast<blake2bState *>(state_), in, len), "blake2b_update");
    else
        check_status(s_->blake2s_update(static_cast<blake2sState *>(state_), in, len), "blake2s_update");
}

void Blake2::digest(uint8_t *out) const {
    // 64 bytes hold the larger BLAKE2b output; BLAKE2s needs 32. With digest_len_ = 20, the first
    // 20 bytes reach out and the rest are wiped.
    uint8_t full[64];
    const int rc = kind_ == Blake2Kind::b ? b_->blake2b_digest(static_cast<const blake2bState *>(state_), full)
                                          : s_->blake2s_digest(static_cast<const blake2sState *>(state_), full);
    if (rc == STATUS_OK) memcpy(out, full, digest_len_);
    wipe(full, sizeof full);  // the bytes past digest_len are MAC material too
    // Checked last so that full is wiped on failure too; out is then left untouched.
    check_status(rc, kind_ == Blake2Kind::b ? "blake2b_digest" : "blake2s_digest");
}

std::vector<uint8_t> Blake2::digest() const {
    std::vector<uint8_t> out(digest_len_);
    digest(out.data());
    return out;
}

namespace {

std::vector<uint8_t> fixed(SpongeKind kind, const uint8_t *msg, size_t len, const std::string &dir) {
    // 0x1F is a filler here: the callers pass SHA3 kinds, for which sponge_params ignores it.
    Sponge s(kind, 0x1F, dir);
    s.update(msg, len);
    return s.squeeze(s.params().digest_size);
}

std::vector<uint8_t> xof(SpongeKind kind, uint8_t domain, const uint8_t *msg, size_t len, size_t out_len,
                         const std::string &dir) {
    Sponge s(kind, domain, dir);
    s.update(msg, len);
    return s.squeeze(out_len);
}

std::vector<uint8_t> blake2(Blake2Kind kind, const uint8_t *msg, size_t len, size_t digest_len, const uint8_t *key,
                            size_t key_len, const std::string &dir) {
    // The key is taken in at construction, so update() sees the message alone.
    Blake2 h(kind, digest_len, key, key_len, dir);
    h.update(msg, len);
    return h.digest();
}

}  // namespace

std::vector<uint8_t> sha3_224(const uint8_t *msg, size_t len, const std::string &dir) {
    return fixed(SpongeKind::sha3_224, msg, len, dir);
}
std::vector<uint8_t> sha3_256(const uint8_t *msg, size_t len, const std::string &dir) {
    return fixed(SpongeKind::sha3_256, msg, len, dir);
}
std::vector<uint8_t> sha3_384(const uint8_t *msg, size_t len, const std::string &dir) {
    return fixed(SpongeKind::sha3_384, msg, len, dir);
}
std::vector<uint8_t> sha3_512(const uint8_t *msg, size_t len, const std::string &dir) {
    return fixed(SpongeKind::sha3_512, msg, len, dir);
}
std::vector<uint8_t> shake128(const uint8_t *msg, size_t len, size_t out_len, const std::string &dir) {
    return xof(SpongeKind::shake128, 0x1F, msg, len, out_len, dir);
}
std::vector<uint8_t> shake256(const uint8_t *msg, size_t len, size_t out_len, const std::string &dir) {
    return xof(SpongeKind::shake256, 0x1F, msg, len, out_len, dir);
}
// A domain outside 0x01..0x7F is refused by sponge_params before any sponge state is created.
std::vector<uint8_t> turboshake128(const uint8_t *msg, size_t len, size_t out_len, uint8_t domain,
                                   const std::string &dir) {
    return xof(SpongeKind::turboshake128, domain, msg, len, out_len, dir);
}
std::vector<uint8_t> turboshake256(const uint8_t *msg, size_t len, size_t out_len, uint8_t domain,
                                   const std::string &dir) {
    return xof(SpongeKind::turboshake256, domain, msg, len, out_len, dir);
}
// digest_len and key_len are passed on unchecked by the host; a refusal by blake2b_init surfaces
// as StatusError.
std::vector<uint8_t> blake2b(const uint8_t *msg, size_t len, size_t digest_len, const uint8_t *key, size_t key_len,
                             const std::string &dir) {
    return blake2(Blake2Kind::b, msg, len, digest_len, key, key_len, dir);
}
std::vector<uint8_t> blake2s(const uint8_t *msg, size_t len, size_t digest_len, const uint8_t *key, size_t key_len,
                             const std::string &dir) {
    return blake2(Blake2Kind::s, msg, len, digest_len, key, key_len, dir);
}

}  // namespace flatcrypt
