#include "gcm.hpp"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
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
    std::optional<Loaded<api::ghash_tables>> tables;  // by the kind, one of these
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
    Owner<ghashTable> table;  // by the libraries' kind, one of these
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

bool AesGcm::tag_length_ok(size_t tag_len) { return tag_len == 4 || tag_len == 8 || (tag_len >= 12 && tag_len <= 16); }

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
        CipherOwner borrowed(
            &(new BorrowedCipher{{borrowed_encrypt, borrowed_decrypt, borrowed_destroy, kBlock}, key->aes.get()})
                 ->head);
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

namespace {

void check_iv(const uint8_t *iv, size_t iv_len) {
    if (iv == nullptr || iv_len == 0) throw std::invalid_argument("AES-GCM: the IV must not be empty");
    if (iv_len > (size_t(1) << 60)) throw std::invalid_argument("AES-GCM: IV too long");
}

// Associated data of len bytes after `so_far` bytes of it.
void check_aad(const uint8_t *data, size_t len, uint64_t so_far) {
    if (len == 0) return;
    if (data == nullptr) throw std::invalid_argument("AES-GCM: null associated data");
    if (len > AesGcm::kMaxAad - so_far) throw std::invalid_argument("AES-GCM: associated data too long");
}

void derive_j0(const AesGcm::Key &key, const uint8_t *iv, size_t iv_len, uint8_t j0[kBlock]) {
    if (iv_len == 12) {
        // J0 = IV || 0^31 || 1
        memcpy(j0, iv, 12);
        memset(j0 + 12, 0, 3);
        j0[15] = 1;
        return;
    }
    // J0 = GHASH(IV || 0^(s+64) || [len(IV)]_64): the whole blocks from the
    // caller's buffer, the last partial one with the length block in one call.
    uint8_t y[kBlock] = {}, last[2 * kBlock] = {};
    const size_t whole = iv_len - iv_len % kBlock, rest = iv_len - whole;
    key.ghash(y, iv, whole);
    memcpy(last, iv + whole, rest);
    const size_t tail = rest != 0 ? 2 * kBlock : kBlock;
    fc::store_be64(last + tail - 8, uint64_t(iv_len) * 8);
    key.ghash(y, last, tail);
    memcpy(j0, y, kBlock);
    wipe(y, sizeof y);
}

// out = a ^ b and out2 = a ^ b, sixteen bytes at a time; out may equal a.
void xor_bytes2(uint8_t *out, uint8_t *out2, const uint8_t *a, const uint8_t *b, size_t len) {
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_xor_si128(fc::load128(a + i), fc::load128(b + i));
        fc::store128(out + i, x);
        fc::store128(out2 + i, x);
    }
    for (; i < len; i++) out2[i] = out[i] = uint8_t(a[i] ^ b[i]);
}

// Wipes a buffer of secrets when it goes out of scope, on every way out.
struct Scrub {
    void *p;
    size_t n;
    ~Scrub() { wipe(p, n); }
};

// Messages of up to kSmallBlocks blocks go without a counter-mode object (and
// its allocations): J0 and the counter blocks after it are encrypted in one
// call of the AES object, and GHASH reads the whole blocks of associated data
// from the caller's buffer and everything after them (the last partial block
// of associated data, the message blocks and the length block) in one call
// from a staging buffer.
constexpr size_t kSmallBlocks = 15;

// Seals (open false: writes tag_out) or opens (open true: checks tag_in) a
// small message; `in` is the plaintext or the ciphertext. Returns whether the
// tag matched (always true for sealing); out is written only then.
bool small_message(const AesGcm::Key &key, bool open, const uint8_t *iv, size_t iv_len, const uint8_t *aad,
                   size_t aad_len, const uint8_t *in, size_t len, uint8_t *out, const uint8_t *tag_in, uint8_t *tag_out,
                   size_t tag_len) {
    check_iv(iv, iv_len);
    check_aad(aad, aad_len, 0);
    if (len != 0 && (in == nullptr || (!open && out == nullptr))) throw std::invalid_argument("AES-GCM: null data");
    const size_t blocks = (len + kBlock - 1) / kBlock;

    // E(K, J0), then the keystream from inc32(J0); whole passes of eight blocks.
    static_assert((kSmallBlocks + 1) % 8 == 0);
    const size_t counters = (blocks + 1 + 7) / 8 * 8;
    struct Secrets {
        uint8_t j0[kBlock], y[kBlock], full[kBlock];
        alignas(16) uint8_t ks[(kSmallBlocks + 1) * kBlock];
    } sec;
    const Scrub scrub{&sec, offsetof(Secrets, ks) + counters * kBlock};  // as far as they were used
    uint8_t *const j0 = sec.j0, *const y = sec.y, *const full = sec.full, *const ks = sec.ks;
    memset(y, 0, kBlock);
    derive_j0(key, iv, iv_len, j0);
    // Each counter block is one 16-byte store, so that the cipher's load of it
    // is forwarded from the store instead of waiting for pieces to reach the
    // cache (J0's bytes are read back in the pieces they were written in).
    uint64_t lo;
    uint32_t mid;
    memcpy(&lo, j0, 8);
    memcpy(&mid, j0 + 8, 4);
    const uint32_t c0 = iv_len == 12 ? 1 : fc::load_be32(j0 + 12);
    for (size_t i = 0; i < counters; i++) {
        const uint32_t c = __builtin_bswap32(c0 + uint32_t(i));  // inc32 wraps within the last four bytes
        fc::store128(ks + i * kBlock, _mm_set_epi64x(int64_t(uint64_t(c) << 32 | mid), int64_t(lo)));
    }
    const BlockCipherObject *aes = key.aes.get();
    check_status(aes->encrypt(aes, ks, ks, counters * kBlock), "AES encrypt");
    const uint8_t *stream = ks + kBlock;

    const size_t whole_aad = aad_len - aad_len % kBlock, rest_aad = aad_len - whole_aad;
    key.ghash(y, aad, whole_aad);
    uint8_t staged[(kSmallBlocks + 2) * kBlock];
    const size_t at = rest_aad != 0 ? kBlock : 0;
    if (rest_aad != 0) {
        memcpy(staged, aad + whole_aad, rest_aad);
        memset(staged + rest_aad, 0, kBlock - rest_aad);
    }
    uint8_t *ct = staged + at;
    if (open) {
        if (len != 0) memcpy(ct, in, len);
    } else {
        xor_bytes2(out, ct, in, stream, len);
    }
    memset(ct + len, 0, blocks * kBlock - len);
    uint8_t *lengths = ct + blocks * kBlock;
    fc::store_be64(lengths, uint64_t(aad_len) * 8);
    fc::store_be64(lengths + 8, uint64_t(len) * 8);
    key.ghash(y, staged, at + (blocks + 1) * kBlock);

    fc::xor_bytes(full, y, ks, kBlock);
    if (!open) {
        memcpy(tag_out, full, tag_len);
        return true;
    }
    if (!equal_ct(full, tag_in, tag_len)) return false;
    if (len != 0) {
        if (out == nullptr) throw std::invalid_argument("AES-GCM: null data");
        fc::xor_bytes(out, ct, stream, len);
    }
    return true;
}

}  // namespace

GcmMessage::GcmMessage(const AesGcm::Key &key, const uint8_t *iv, size_t iv_len) : s_(new State) {
    check_iv(iv, iv_len);
    State &s = *s_;
    s.key = &key;
    derive_j0(key, iv, iv_len, s.j0);
    const BlockCipherObject *aes = key.aes.get();
    check_status(aes->encrypt(aes, s.j0, s.ek_j0, kBlock), "AES encrypt");
}

GcmMessage::GcmMessage(GcmMessage &&) noexcept = default;
GcmMessage &GcmMessage::operator=(GcmMessage &&) noexcept = default;
GcmMessage::~GcmMessage() = default;

void GcmMessage::aad(const uint8_t *data, size_t len) {
    State &s = *s_;
    if (s.phase != State::Phase::aad) throw std::logic_error("AES-GCM: associated data after message data");
    check_aad(data, len, s.aad_len);
    if (len == 0) return;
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
    if (s.phase != State::Phase::verified) throw std::logic_error("AES-GCM: decryption before the tag was verified");
    if (len > s.data_len - s.decrypted) throw std::logic_error("AES-GCM: more data than was authenticated");
    if (len == 0) return;
    if (in == nullptr || out == nullptr) throw std::invalid_argument("AES-GCM: null data");
    if (!s.ctr) s.start_ctr();
    check_status(s.key->libs->ctr.CTR_encrypt(s.ctr.get(), in, out, len), "CTR_encrypt");
    s.decrypted += len;
}

GcmSealer AesGcm::sealer(const uint8_t *iv, size_t iv_len) const { return GcmSealer(*key_, iv, iv_len); }
GcmOpener AesGcm::opener(const uint8_t *iv, size_t iv_len) const { return GcmOpener(*key_, iv, iv_len); }

void AesGcm::seal(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *pt, size_t len,
                  uint8_t *ct, uint8_t *tag, size_t tag_len) const {
    if (tag == nullptr || !tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    if (len > kMaxData) throw std::invalid_argument("AES-GCM: more than 2^32 - 2 blocks of data");
    if (len <= kSmallBlocks * kBlock) {
        small_message(*key_, false, iv, iv_len, aad, aad_len, pt, len, ct, nullptr, tag, tag_len);
        return;
    }
    GcmSealer s = sealer(iv, iv_len);
    s.aad(aad, aad_len);
    s.encrypt(pt, ct, len);
    s.finish(tag, tag_len);
}

bool AesGcm::open(const uint8_t *iv, size_t iv_len, const uint8_t *aad, size_t aad_len, const uint8_t *ct, size_t len,
                  const uint8_t *tag, size_t tag_len, uint8_t *pt) const {
    if (tag == nullptr || !tag_length_ok(tag_len)) throw std::invalid_argument("AES-GCM: bad tag length");
    if (len > kMaxData) return false;  // no sealer produces this much: it cannot be authentic
    if (len <= kSmallBlocks * kBlock)
        return small_message(*key_, true, iv, iv_len, aad, aad_len, ct, len, pt, tag, nullptr, tag_len);
    GcmOpener o = opener(iv, iv_len);
    o.aad(aad, aad_len);
    o.absorb(ct, len);
    if (!o.verify(tag, tag_len)) return false;
    o.decrypt(ct, pt, len);
    return true;
}

}  // namespace flatcrypt
