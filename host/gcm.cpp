#include "gcm.hpp"

#include <string.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "api.hpp"
#include "collection.hpp"
#include "internal/bytes.hpp"
#include "owners.hpp"
#include "secret.hpp"
#include "status.hpp"

namespace flatcrypt {
namespace {

constexpr size_t kBlock = AesGcm::kBlock;
// Data is hashed and encrypted in slices of this size, so that a slice written
// by counter mode is still in the first-level cache when GHASH reads it.
constexpr size_t kSlice = 4096;

// A cipher object that lends the key's AES object to one counter-mode object:
// CTR's stop destroys this head only, and the AES object stays with the key.
struct BorrowedCipher {
    BlockCipherObject head;
    const BlockCipherObject *aes;
};

int borrowed_encrypt(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    const BlockCipherObject *aes = reinterpret_cast<const BorrowedCipher *>(obj)->aes;
    return aes->encrypt(aes, in, out, len);
}
int borrowed_decrypt(const BlockCipherObject *obj, const uint8_t *in, uint8_t *out, size_t len) {
    const BlockCipherObject *aes = reinterpret_cast<const BorrowedCipher *>(obj)->aes;
    return aes->decrypt(aes, in, out, len);
}
int borrowed_destroy(BlockCipherObject *obj) {
    delete reinterpret_cast<BorrowedCipher *>(obj);
    return STATUS_OK;
}

}  // namespace

struct GcmLibraries::Impl {
    Impl(GhashKind kind, const std::string &dir) : aes(dir), ctr(dir) {
        if (kind == GhashKind::carryless)
            clmul.emplace(dir);
        else
            tables.emplace(dir);
    }
    Loaded<api::aes_ni_cipher> aes;
    Loaded<api::ctr_mode> ctr;
    std::optional<Loaded<api::ghash_tables>> tables;      // by the kind, one of these
    std::optional<Loaded<api::ghash_carryless>> clmul;
};

GcmLibraries::GcmLibraries(GhashKind kind, const std::string &dir) : kind_(kind), impl_(new Impl(kind, dir)) {}

GcmLibraries::~GcmLibraries() = default;

std::shared_ptr<const GcmLibraries> GcmLibraries::load(const std::string &dir) {
    const GhashKind kind = gate_passes(Gate::clmul, dir) ? GhashKind::carryless : GhashKind::tables;
    return std::shared_ptr<const GcmLibraries>(new GcmLibraries(kind, dir));
}

std::shared_ptr<const GcmLibraries> GcmLibraries::load_with(GhashKind kind, const std::string &dir) {
    return std::shared_ptr<const GcmLibraries>(new GcmLibraries(kind, dir));
}

// The AES object and the expanded GHASH key of one AES key.
struct AesGcm::Key {
    const GcmLibraries::Impl *libs = nullptr;
    CipherOwner aes;
    Owner<ghashTable> table;     // by the libraries' kind, one of these
    Owner<ghashPowers> powers;

    // y = GHASH of len bytes (a multiple of 16) started from y.
    void ghash(uint8_t *y, const uint8_t *data, size_t len) const {
        if (len == 0) return;
        if (powers)
            check_status(libs->clmul->ghash_clmul(y, data, len, y, powers.get()), "ghash_clmul");
        else
            check_status(libs->tables->ghash_portable(y, data, len, y, table.get()), "ghash_portable");
    }
};

AesGcm::AesGcm(std::shared_ptr<const GcmLibraries> libs, const uint8_t *key, size_t key_len)
    : libs_(std::move(libs)), key_(new Key) {
    if (!libs_) throw std::invalid_argument("AES-GCM: no libraries");
    if (key == nullptr) throw std::invalid_argument("AES-GCM: null key");
    if (key_len != 16 && key_len != 24 && key_len != 32)
        throw std::invalid_argument("AES-GCM: the key must have 16, 24 or 32 bytes");
    Key &k = *key_;
    k.libs = &libs_->impl();
    check_status(k.libs->aes.AESNI_start_operation(key, key_len, k.aes.out()), "AESNI_start_operation");
    BlockCipherObject *aes = k.aes.get();

    // H = E(K, 0^128)
    uint8_t h[kBlock] = {};
    int rc = aes->encrypt(aes, h, h, kBlock);
    if (rc == STATUS_OK) {
        if (k.libs->clmul) {
            k.powers = Owner<ghashPowers>(k.libs->clmul->ghash_destroy_clmul);
            rc = k.libs->clmul->ghash_expand_clmul(h, k.powers.out());
        } else {
            k.table = Owner<ghashTable>(k.libs->tables->ghash_destroy_portable);
            rc = k.libs->tables->ghash_expand_portable(h, k.table.out());
        }
    }
    wipe(h, sizeof h);
    check_status(rc, "GHASH subkey");
}

AesGcm::~AesGcm() = default;

bool AesGcm::tag_length_ok(size_t tag_len) {
    return tag_len == 4 || tag_len == 8 || (tag_len >= 12 && tag_len <= 16);
}

struct GcmMessage::State {
    const AesGcm::Key *key = nullptr;
    enum class Phase { aad, data, verified, finished } phase = Phase::aad;
    uint8_t j0[kBlock] = {};
    uint8_t ek_j0[kBlock] = {};  // E(K, J0), the mask of the tag
    uint8_t y[kBlock] = {};      // running GHASH value
    uint8_t partial[kBlock] = {};
    size_t partial_len = 0;
    uint64_t aad_len = 0, data_len = 0;
    Owner<ctrState> ctr;
    uint64_t decrypted = 0;  // second pass of an opener

    ~State() {
        wipe(j0, sizeof j0);
        wipe(ek_j0, sizeof ek_j0);
        wipe(y, sizeof y);
        wipe(partial, sizeof partial);
    }

    // GHASH over a byte stream: whole blocks go to the library straight from the
    // caller's buffer, a trailing partial block waits in `partial`.
    void absorb(const uint8_t *data, size_t len) {
        if (partial_len != 0) {
            const size_t take = std::min(len, kBlock - partial_len);
            memcpy(partial + partial_len, data, take);
            partial_len += take;
            data += take;
            len -= take;
            if (partial_len < kBlock) return;
            key->ghash(y, partial, kBlock);
            partial_len = 0;
        }
        const size_t whole = len - len % kBlock;
        key->ghash(y, data, whole);
        memcpy(partial, data + whole, len - whole);
        partial_len = len - whole;
    }

    // Pads the pending partial block with zeros and hashes it.
    void pad() {
        if (partial_len == 0) return;
        memset(partial + partial_len, 0, kBlock - partial_len);
        key->ghash(y, partial, kBlock);
        partial_len = 0;
    }

    // Counter mode from inc32(J0): 12 fixed bytes, a 4-byte big-endian counter.
    void start_ctr() {
        uint8_t icb[kBlock];
        memcpy(icb, j0, kBlock);
        for (int i = 15; i >= 12; i--)
            if (++icb[i] != 0) break;
        const api::ctr_mode &lib = key->libs->ctr;
        CipherOwner borrowed(&(new BorrowedCipher{{borrowed_encrypt, borrowed_decrypt, borrowed_destroy, kBlock},
                                                  key->aes.get()})->head);
        try {
            ctr = start_mode(borrowed, lib.CTR_start_operation, lib.CTR_stop_operation, "CTR_start_operation", icb,
                             kBlock, size_t(12), uint32_t(4), 0);
        } catch (...) {
            wipe(icb, sizeof icb);
            throw;
        }
        wipe(icb, sizeof icb);
    }

    void enter_data() {
        if (phase == Phase::aad) {
            pad();
            phase = Phase::data;
        }
        if (phase != Phase::data) throw std::logic_error("AES-GCM: the message is finished");
    }

    void count_data(size_t len) {
        if (len > AesGcm::kMaxData - data_len)
            throw std::invalid_argument("AES-GCM: more than 2^32 - 2 blocks of data");
        data_len += len;
    }

    // S = GHASH(... || len(A) || len(C)), then T = S ^ E(K, J0).
    void compute_tag(uint8_t *full) {
        enter_data();
        pad();
        uint8_t lengths[kBlock];
        fc::store_be64(lengths, aad_len * 8);
        fc::store_be64(lengths + 8, data_len * 8);
        key->ghash(y, lengths, kBlock);
        for (size_t i = 0; i < kBlock; i++) full[i] = uint8_t(y[i] ^ ek_j0[i]);
    }
};

GcmMessage::GcmMessage(const AesGcm::Key &key, const uint8_t *iv, size_t iv_len) : s_(new State) {
    if (iv == nullptr || iv_len == 0) throw std::invalid_argument("AES-GCM: the IV must not be empty");
    if (iv_len > (size_t(1) << 60)) throw std::invalid_argument("AES-GCM: IV too long");
    State &s = *s_;
    s.key = &key;
    if (iv_len == 12) {
        // J0 = IV || 0^31 || 1
        memcpy(s.j0, iv, 12);
        s.j0[15] = 1;
    } else {
        // J0 = GHASH(IV || 0^(s+64) || [len(IV)]_64)
        s.absorb(iv, iv_len);
        s.pad();
        uint8_t lengths[kBlock] = {};
        fc::store_be64(lengths + 8, uint64_t(iv_len) * 8);
        key.ghash(s.y, lengths, kBlock);
        memcpy(s.j0, s.y, kBlock);
        memset(s.y, 0, kBlock);
    }
    const BlockCipherObject *aes = key.aes.get();
    check_status(aes->encrypt(aes, s.j0, s.ek_j0, kBlock), "AES encrypt");
}

GcmMessage::GcmMessage(GcmMessage &&) noexcept = default;
GcmMessage &GcmMessage::operator=(GcmMessage &&) noexcept = default;
GcmMessage::~GcmMessage() = default;

void GcmMessage::aad(const uint8_t *data, size_t len) {
    State &s = *s_;
    if (s.phase != State::Phase::aad) throw std::logic_error("AES-GCM: associated data after message data");
    if (len == 0) return;
    if (data == nullptr) throw std::invalid_argument("AES-GCM: null associated data");
    if (len > AesGcm::kMaxAad - s.aad_len) throw std::invalid_argument("AES-GCM: associated data too long");
    s.aad_len += len;
    s.absorb(data, len);
}

void GcmSealer::encrypt(const uint8_t *in, uint8_t *out, size_t len) {
    State &s = *s_;
    s.enter_data();
    if (len == 0) return;
    if (in == nullptr || out == nullptr) throw std::invalid_argument("AES-GCM: null data");
    s.count_data(len);
    if (!s.ctr) s.start_ctr();
    const auto encrypt = s.key->libs->ctr.CTR_encrypt;
    for (size_t done = 0; done < len;) {
        const size_t n = std::min(kSlice, len - done);
        check_status(encrypt(s.ctr.get(), in + done, out + done, n), "CTR_encrypt");
        s.absorb(out + done, n);
        done += n;
    }
}

void GcmSealer::finish(uint8_t *tag, size_t tag_len) {
    State &s = *s_;
    if (tag == nullptr || !AesGcm::tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    uint8_t full[kBlock];
    s.compute_tag(full);
    memcpy(tag, full, tag_len);
    wipe(full, sizeof full);
    s.phase = State::Phase::finished;
}

void GcmOpener::absorb(const uint8_t *ct, size_t len) {
    State &s = *s_;
    s.enter_data();
    if (len == 0) return;
    if (ct == nullptr) throw std::invalid_argument("AES-GCM: null data");
    s.count_data(len);
    s.absorb(ct, len);
}

bool GcmOpener::verify(const uint8_t *tag, size_t tag_len) {
    State &s = *s_;
    if (tag == nullptr || !AesGcm::tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    uint8_t full[kBlock];
    s.compute_tag(full);
    const bool ok = equal_ct(full, tag, tag_len);
    wipe(full, sizeof full);
    s.phase = ok ? State::Phase::verified : State::Phase::finished;
    return ok;
}

void GcmOpener::decrypt(const uint8_t *in, uint8_t *out, size_t len) {
    State &s = *s_;
    if (s.phase != State::Phase::verified)
        throw std::logic_error("AES-GCM: decryption before the tag was verified");
    if (len > s.data_len - s.decrypted) throw std::logic_error("AES-GCM: more data than was authenticated");
    if (len == 0) return;
    if (in == nullptr || out == nullptr) throw std::invalid_argument("AES-GCM: null data");
    if (!s.ctr) s.start_ctr();
    check_status(s.key->libs->ctr.CTR_encrypt(s.ctr.get(), in, out, len), "CTR_encrypt");
    s.decrypted += len;
}

GcmSealer AesGcm::sealer(const uint8_t *iv, size_t iv_len) const { return GcmSealer(*key_, iv, iv_len); }
GcmOpener AesGcm::opener(const uint8_t *iv, size_t iv_len) const { return GcmOpener(*key_, iv, iv_len); }

void AesGcm::seal(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *pt,
                  size_t len, uint8_t *ct, uint8_t *tag, size_t tag_len) const {
    if (tag == nullptr || !tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    if (len > kMaxData) throw std::invalid_argument("AES-GCM: more than 2^32 - 2 blocks of data");
    GcmSealer s = sealer(iv, iv_len);
    s.aad(aad, aad_len);
    s.encrypt(pt, ct, len);
    s.finish(tag, tag_len);
}

bool AesGcm::open(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *ct,
                  size_t len, const uint8_t *tag, size_t tag_len, uint8_t *pt) const {
    if (tag == nullptr || !tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    if (len > kMaxData) return false;  // no sealer produces this much: it cannot be authentic
    GcmOpener o = opener(iv, iv_len);
    o.aad(aad, aad_len);
    o.absorb(ct, len);
    if (!o.verify(tag, tag_len)) return false;
    o.decrypt(ct, pt, len);
    return true;
}

}  // namespace flatcrypt
