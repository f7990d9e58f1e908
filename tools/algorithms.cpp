/*
 * Builds the two algorithm tables, one for hashes and one for MACs, and the factories their rows
 * point to. A caller finds a row by name, calls its make function with the library set, an
 * optional key and the output length, and gets a Hasher that takes chunks through update and gives
 * the result through finish. SHA-256 and the MD-style functions bind a deliverable's own calls
 * into an ObjectHasher, while the sponge, BLAKE2 and MAC rows wrap the host's composition classes.
 * The factories do not check lengths against the row, so the caller has to apply its limits before
 * make.
 */
#include "algorithms.hpp"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "api.hpp"
#include "status.hpp"

// The families behind the hash and mac commands.
#include "flatcrypt/md2_hash.h"
#include "flatcrypt/md4_hash.h"
#include "flatcrypt/md5_hash.h"
#include "flatcrypt/ripemd160_hash.h"
#include "flatcrypt/sha256_hash.h"
#include "hmac.hpp"
#include "sponge.hpp"

namespace flatcrypt::tool {
namespace {

// An object of a deliverable with its update and finish calls bound.
template <class S>
class ObjectHasher final : public Hasher {
public:
    using Update = std::function<int(S *, const uint8_t *, size_t)>;
    using Finish = std::function<int(S *, uint8_t *, size_t)>;
    // The two names are kept as bare pointers for error reports, so they must outlive the hasher;
    // the factories here pass string literals.
    ObjectHasher(Owner<S> obj, Update update, Finish finish, const char *update_name, const char *finish_name)
        : obj_(std::move(obj)),
          update_(std::move(update)),
          finish_(std::move(finish)),
          update_name_(update_name),
          finish_name_(finish_name) {}
    void update(const uint8_t *in, size_t len) override { check_status(update_(obj_.get(), in, len), update_name_); }
    void finish(uint8_t *out, size_t len) override { check_status(finish_(obj_.get(), out, len), finish_name_); }

private:
    Owner<S> obj_;
    Update update_;
    Finish finish_;
    const char *update_name_;
    const char *finish_name_;
};

// Digest functions that always write `full` bytes: finish into a scratch block
// (wiped: for keyed BLAKE2 it is key-derived) and keep the first `len`.
template <size_t Full, class Fn>
int truncated(Fn digest, uint8_t *out, size_t len) {
    // The digest call writes Full bytes whatever the caller asked for, so it gets a block of that
    // size and not `out`.
    uint8_t block[Full];
    const int rc = digest(block);
    // On a failed digest `out` stays untouched. The smaller of the two sizes keeps the copy inside
    // the block: with Full 16, a len of 20 copies 16 bytes and leaves the last 4 of `out` as they
    // were.
    if (rc == 0) std::memcpy(out, block, len < Full ? len : Full);
    wipe(block, Full);
    return rc;
}

// The key and length parameters are unnamed because the row takes no key and fixes the output at
// 32 bytes; they are there to match the signature of Algorithm::make.
std::unique_ptr<Hasher> make_sha256(LibrarySet &libs, const SecretBytes *, size_t) {
    const auto &lib = libs.get<api::sha256_hash>();
    Owner<sha256State> hs(lib.SHA256_destroy);
    // The owner already holds the destroy call when init fills it, and a refused init throws here,
    // before a Hasher exists.
    check_status(lib.SHA256_init(hs.out()), "SHA256_init");
    // Both calls are copied out of `lib`, so the lambdas keep no reference to it.
    auto update = lib.SHA256_update;
    auto digest = lib.SHA256_digest;
    return std::make_unique<ObjectHasher<sha256State>>(
        std::move(hs), [update](sha256State *s, const uint8_t *p, size_t n) { return update(s, p, n); },
        [digest](sha256State *s, uint8_t *out, size_t) { return digest(s, out, 32); }, "SHA256_update",
        "SHA256_digest");
}

// The MD-style objects: init(&obj), update(obj, in, len), digest(obj, out), destroy(obj).
#define FC_TOOL_MD_STYLE(fn, Api, State, Init, Update, Digest, Destroy, Size)                          \
    std::unique_ptr<Hasher> fn(LibrarySet &libs, const SecretBytes *, size_t) {                        \
        const auto &lib = libs.get<Api>();                                                             \
        Owner<State> hs(lib.Destroy);                                                                  \
        check_status(lib.Init(hs.out()), #Init);                                                       \
        auto update = lib.Update;                                                                      \
        auto digest = lib.Digest;                                                                      \
        return std::make_unique<ObjectHasher<State>>(                                                  \
            std::move(hs), [update](State *s, const uint8_t *p, size_t n) { return update(s, p, n); }, \
            [digest](State *s, uint8_t *out, size_t len) {                                             \
                return truncated<Size>([&](uint8_t *b) { return digest(s, b); }, out, len);            \
            },                                                                                         \
            #Update, #Digest);                                                                         \
    }

// The last argument sizes the scratch block in truncated(), so it must cover all that the digest
// call writes: 16 bytes for the MD functions, 20 for RIPEMD-160. It also has to agree with the
// lengths in the table row. The function names are turned into strings for the status messages.
FC_TOOL_MD_STYLE(make_md5, api::md5_hash, md5State, MD5_init, MD5_update, MD5_digest, MD5_destroy, 16)
FC_TOOL_MD_STYLE(make_md4, api::md4_hash, md4State, md4_init, md4_update, md4_digest, md4_destroy, 16)
FC_TOOL_MD_STYLE(make_md2, api::md2_hash, md2State, md2_init, md2_update, md2_digest, md2_destroy, 16)
FC_TOOL_MD_STYLE(make_ripemd160, api::ripemd160_hash, ripemd160State, ripemd160_init, ripemd160_update,
                 ripemd160_digest, ripemd160_destroy, 20)
#undef FC_TOOL_MD_STYLE

// SHA-3, SHAKE and TurboSHAKE through the host's sponge composition; squeezing
// the fixed-length functions' digest size gives their digest.
template <SpongeKind Kind>
std::unique_ptr<Hasher> make_sponge(LibrarySet &libs, const SecretBytes *, size_t) {
    // Called for its effect alone: the result is dropped, and the Sponge below is given the
    // directory, not this library.
    libs.get("keccak_sponge");
    class SpongeHasher final : public Hasher {
    public:
        // 0x1F is the domain byte that the TurboSHAKE notes in the table quote. It is passed for
        // each Kind, the SHA-3 and SHAKE ones included.
        explicit SpongeHasher(const std::string &dir) : sponge_(Kind, 0x1F, dir) {}
        void update(const uint8_t *in, size_t len) override { sponge_.update(in, len); }
        // The requested length goes straight to the squeeze with no scratch block, so `shake128`
        // with a length of 100 writes 100 bytes, and `out` must have room for them.
        void finish(uint8_t *out, size_t len) override { sponge_.squeeze(out, len); }

    private:
        Sponge sponge_;
    };
    return std::make_unique<SpongeHasher>(libs.dir());
}

// BLAKE2, keyed or not, through the host's composition.
template <Blake2Kind Kind>
std::unique_ptr<Hasher> make_blake2(LibrarySet &libs, const SecretBytes *key, size_t out_len) {
    // Kind is a template argument, so each instantiation names one library.
    libs.get(Kind == Blake2Kind::b ? "blake2b_hash" : "blake2s_hash");
    class Blake2Hasher final : public Hasher {
    public:
        // The output length is needed at construction because BLAKE2 mixes it into its starting
        // state: a 32-byte BLAKE2b digest is not the first half of the 64-byte one. A null key
        // becomes a null pointer with size 0, the unkeyed form.
        Blake2Hasher(const SecretBytes *key, size_t out_len, const std::string &dir)
            : b2_(Kind, out_len, key != nullptr ? key->data() : nullptr, key != nullptr ? key->size() : 0, dir) {}
        void update(const uint8_t *in, size_t len) override { b2_.update(in, len); }
        // The length argument is ignored, since the size was settled in the constructor. Callers
        // must give make and finish the same length, or `out` may not fit what is written.
        void finish(uint8_t *out, size_t) override { b2_.digest(out); }

    private:
        Blake2 b2_;
    };
    return std::make_unique<Blake2Hasher>(key, out_len, libs.dir());
}
constexpr auto make_blake2b = make_blake2<Blake2Kind::b>;
constexpr auto make_blake2s = make_blake2<Blake2Kind::s>;

// Every MAC row streams through the host's one MAC interface: HMAC over the
// prepared inner and outer objects, Poly1305 (a 32-byte one-time key, r then s as
// in RFC 8439) and keyed BLAKE2.
template <MacKind Kind>
std::unique_ptr<Hasher> make_mac(LibrarySet &libs, const SecretBytes *key, size_t out_len) {
    // As with BLAKE2, the output length is fixed when the Mac is built, and finish ignores its own
    // length argument.
    class MacHasher final : public Hasher {
    public:
        MacHasher(const SecretBytes &key, size_t out_len, const std::string &dir)
            : mac_(Kind, key.data(), key.size(), out_len, dir) {}
        void update(const uint8_t *in, size_t len) override { mac_.update(in, len); }
        void finish(uint8_t *out, size_t) override { mac_.final(out); }

    private:
        Mac mac_;
    };
    // The key is dereferenced without a test, so it must not be null. The MAC rows all have a
    // min_key of at least 1, which makes key_required() true for them.
    return std::make_unique<MacHasher>(*key, out_len, libs.dir());
}

// 65536 bytes, the largest output length accepted for the SHAKE and TurboSHAKE rows.
constexpr size_t kXofMax = 1 << 16;

}  // namespace

// The numbers in a row are default, minimum and maximum output length, then minimum and maximum
// key length. `sha256` has 32, 32, 32, so variable_length() is false; `shake128` has 16, 1, 65536,
// so it is true. A key range of 0 to 64, as for `blake2b`, makes the key optional. The table is
// built on the first call and lives until the program ends, so pointers to its rows stay valid.
const std::vector<Algorithm> &hash_algorithms() {
    static const std::vector<Algorithm> table = {
        {"sha256", "SHA256", "sha256_hash", 32, 32, 32, 0, 0, make_sha256, "SHA-256 (FIPS 180-4)"},
        {"md5", "MD5", "md5_hash", 16, 16, 16, 0, 0, make_md5, "MD5 (RFC 1321); broken, for old checksums only"},
        {"md4", "MD4", "md4_hash", 16, 16, 16, 0, 0, make_md4, "MD4 (RFC 1320); broken"},
        {"md2", "MD2", "md2_hash", 16, 16, 16, 0, 0, make_md2, "MD2 (RFC 1319); broken"},
        {"ripemd160", "RIPEMD160", "ripemd160_hash", 20, 20, 20, 0, 0, make_ripemd160, "RIPEMD-160"},
        {"sha3-224", "SHA3-224", "keccak_sponge", 28, 28, 28, 0, 0, make_sponge<SpongeKind::sha3_224>,
         "SHA3-224 (FIPS 202)"},
        {"sha3-256", "SHA3-256", "keccak_sponge", 32, 32, 32, 0, 0, make_sponge<SpongeKind::sha3_256>,
         "SHA3-256 (FIPS 202)"},
        {"sha3-384", "SHA3-384", "keccak_sponge", 48, 48, 48, 0, 0, make_sponge<SpongeKind::sha3_384>,
         "SHA3-384 (FIPS 202)"},
        {"sha3-512", "SHA3-512", "keccak_sponge", 64, 64, 64, 0, 0, make_sponge<SpongeKind::sha3_512>,
         "SHA3-512 (FIPS 202)"},
        {"shake128", "SHAKE128", "keccak_sponge", 16, 1, kXofMax, 0, 0, make_sponge<SpongeKind::shake128>,
         "SHAKE128 (FIPS 202), any --length; 16 bytes by default as openssl"},
        {"shake256", "SHAKE256", "keccak_sponge", 32, 1, kXofMax, 0, 0, make_sponge<SpongeKind::shake256>,
         "SHAKE256 (FIPS 202), any --length; 32 bytes by default as openssl"},
        {"turboshake128", "TURBOSHAKE128", "keccak_sponge", 32, 1, kXofMax, 0, 0,
         make_sponge<SpongeKind::turboshake128>, "TurboSHAKE128 (RFC 9861, domain byte 0x1F), any --length"},
        {"turboshake256", "TURBOSHAKE256", "keccak_sponge", 64, 1, kXofMax, 0, 0,
         make_sponge<SpongeKind::turboshake256>, "TurboSHAKE256 (RFC 9861, domain byte 0x1F), any --length"},
        {"blake2b", "BLAKE2b", "blake2b_hash", 64, 1, 64, 0, 64, make_blake2b,
         "BLAKE2b (RFC 7693), --length 1 to 64, optional --key-file of up to 64 bytes"},
        {"blake2s", "BLAKE2s", "blake2s_hash", 32, 1, 32, 0, 32, make_blake2s,
         "BLAKE2s (RFC 7693), --length 1 to 32, optional --key-file of up to 32 bytes"},
    };
    return table;
}

// `blake2b` and `blake2s` stand in this table too, but with a min_key of 1 where the hash table
// has 0, so the table searched decides whether a key is required. HMAC rows accept keys of 1 to 1
// << 20 = 1048576 bytes.
const std::vector<Algorithm> &mac_algorithms() {
    static const std::vector<Algorithm> table = {
        {"hmac-sha256", "HMAC-SHA256", "sha256_hash", 32, 32, 32, 1, 1 << 20, make_mac<MacKind::hmac_sha256>,
         "HMAC-SHA256 (RFC 2104), any key length"},
        {"hmac-md5", "HMAC-MD5", "md5_hash", 16, 16, 16, 1, 1 << 20, make_mac<MacKind::hmac_md5>,
         "HMAC-MD5 (RFC 2104), any key length"},
        {"poly1305", "POLY1305", "poly1305_mac", 16, 16, 16, 32, 32, make_mac<MacKind::poly1305>,
         "Poly1305 (RFC 8439); a 32-byte one-time key: never reuse it"},
        {"blake2b", "BLAKE2b", "blake2b_hash", 64, 1, 64, 1, 64, make_mac<MacKind::blake2b>,
         "keyed BLAKE2b (RFC 7693), key of 1 to 64 bytes, --length 1 to 64"},
        {"blake2s", "BLAKE2s", "blake2s_hash", 32, 1, 32, 1, 32, make_mac<MacKind::blake2s>,
         "keyed BLAKE2s (RFC 7693), key of 1 to 32 bytes, --length 1 to 32"},
    };
    return table;
}

// Lengths are compared first, so that a prefix does not match: "sha" has 3 characters and "sha256"
// has 6. This also bounds the comparison by name.size(), as a string_view need not end in a null
// byte. The result points into `table`, which must outlive it.
const Algorithm *find_algorithm(const std::vector<Algorithm> &table, std::string_view name) {
    for (const Algorithm &a : table)
        if (name.size() == std::strlen(a.name) && strncasecmp(name.data(), a.name, name.size()) == 0) return &a;
    return nullptr;
}

void list_algorithms(const std::vector<Algorithm> &table, LibrarySet &libs) {
    for (const Algorithm &a : table) {
        // Presence is asked by name and directory, without libs.get, so that a missing library
        // becomes a mark in its row and the listing goes on.
        const bool present = Library::present(a.deliverable, libs.dir());
        std::printf("%-14s %-15s %3zu bytes  %-9s %s\n", a.name, a.deliverable, a.default_len,
                    present ? "" : "(missing)", a.note);
    }
}

}  // namespace flatcrypt::tool
