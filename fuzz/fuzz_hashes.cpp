// Hashes against their peers: SHA-256, MD5, MD4, MD2, RIPEMD-160 and SHA3 (the
// Keccak sponge) against Nettle, SHAKE256 squeezes against Nettle, BLAKE2b
// against libsodium, BLAKE2s against OpenSSL. The fuzzer chooses the hash, its
// parameters and a sequence of updates (any length), digests in between and
// copies (work continues on the copy). The message in one update, and the
// PBKDF2 assists against a plain HMAC loop, are checked as well.
#include <nettle/nettle-meta.h>
#include <nettle/sha3.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <functional>
#include <memory>

#include "fuzz_common.hpp"

using namespace fcfuzz;

namespace {

// One side of the comparison: an incremental hash whose digest leaves it unchanged.
struct Hasher {
    // The virtual destructor is needed because Pair holds its hashers through this base, and the
    // derived destructors release contexts and library states.
    virtual ~Hasher() = default;
    virtual void update(const uint8_t *p, size_t n) = 0;
    virtual void digest(uint8_t *out) = 0;  // out_len bytes
    virtual std::unique_ptr<Hasher> copy() = 0;
    // Each derived constructor sets this. run_hash sizes both digest buffers from the peer's value
    // alone, so the two sides of a pair have to agree on it.
    size_t out_len = 0;
};

// A Nettle hash; digest runs on a copy of the context (Nettle's digest resets it).
struct NettleHasher : Hasher {
    const nettle_hash *h;
    // The context is kept as raw bytes of the size Nettle reports, so copying the vector copies
    // the hash state. Both digest and copy rely on that.
    Bytes ctx;
    // A len of 0 selects the hash's full digest size, and any other value asks Nettle for that
    // many bytes.
    explicit NettleHasher(const nettle_hash *hash, size_t len = 0) : h(hash), ctx(hash->context_size) {
        h->init(ctx.data());
        out_len = len ? len : h->digest_size;
    }
    void update(const uint8_t *p, size_t n) override { h->update(ctx.data(), n, p); }
    void digest(uint8_t *out) override {
        Bytes c = ctx;
        h->digest(c.data(), out_len, out);
    }
    std::unique_ptr<Hasher> copy() override { return std::make_unique<NettleHasher>(*this); }
};

struct SodiumBlake2b : Hasher {
    // The state is a plain struct held by value, so the implicit copy constructor used in copy is
    // enough to duplicate a running hash.
    crypto_generichash_blake2b_state st;
    SodiumBlake2b(const Bytes &key, size_t len) {
        out_len = len;
        // An empty key becomes a null pointer with length 0, which means unkeyed hashing. The
        // digest length has to be given here already, because BLAKE2 mixes it into the initial
        // state: a 20-byte digest is not the first 20 bytes of a 64-byte one.
        FUZZ_CHECK(crypto_generichash_blake2b_init(&st, key.empty() ? nullptr : key.data(), key.size(), len) == 0);
    }
    void update(const uint8_t *p, size_t n) override { crypto_generichash_blake2b_update(&st, p, n); }
    void digest(uint8_t *out) override {
        // Finalizing changes the state and ends it for further updates, so it is done on a local
        // copy and st can take more data afterwards.
        crypto_generichash_blake2b_state c = st;
        crypto_generichash_blake2b_final(&c, out, out_len);
    }
    std::unique_ptr<Hasher> copy() override { return std::make_unique<SodiumBlake2b>(*this); }
};

// BLAKE2s through OpenSSL: BLAKE2SMAC for a key, BLAKE2S-256 without one.
struct OpensslBlake2s : Hasher {
    // One of mac and md is set by the constructor and the other stays null. A non-null mac is what
    // sends update and digest down the keyed branch.
    EVP_MAC_CTX *mac = nullptr;
    EVP_MD_CTX *md = nullptr;
    OpensslBlake2s(const Bytes &key, size_t len) {
        out_len = len;
        if (key.empty()) {
            md = EVP_MD_CTX_new();
            FUZZ_CHECK(EVP_DigestInit_ex(md, EVP_blake2s256(), nullptr) == 1);
            return;
        }
        // The algorithm is fetched once per process and kept, so later inputs only pay for a new
        // context.
        static EVP_MAC *alg = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
        mac = EVP_MAC_CTX_new(alg);
        // The parameter array stores the address of this variable and not its value, so it must
        // stay alive until EVP_MAC_init has read it. The length is set at init because it is part
        // of the BLAKE2s parameters.
        size_t size = len;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
        FUZZ_CHECK(EVP_MAC_init(mac, key.data(), key.size(), params) == 1);
    }
    // Written by hand because a memberwise copy would share the raw context pointers, and both
    // destructors would then free them. The base copy carries out_len across.
    OpensslBlake2s(const OpensslBlake2s &o) : Hasher(o) {
        mac = o.mac ? EVP_MAC_CTX_dup(o.mac) : nullptr;
        if (o.md) {
            md = EVP_MD_CTX_new();
            EVP_MD_CTX_copy_ex(md, o.md);
        }
    }
    ~OpensslBlake2s() override {
        // Both free functions accept null, so the context that was not created needs no test.
        EVP_MAC_CTX_free(mac);
        EVP_MD_CTX_free(md);
    }
    void update(const uint8_t *p, size_t n) override {
        if (mac)
            EVP_MAC_update(mac, p, n);
        else
            EVP_DigestUpdate(md, p, n);
    }
    void digest(uint8_t *out) override {
        // The final calls end a context, so they run on a duplicate that is freed when c leaves
        // scope. The reported length is checked too, which catches a MAC size parameter that did
        // not take effect.
        OpensslBlake2s c(*this);
        size_t got = 0;
        unsigned int got_md = 0;
        if (c.mac)
            FUZZ_CHECK(EVP_MAC_final(c.mac, out, &got, out_len) == 1 && got == out_len);
        else
            FUZZ_CHECK(EVP_DigestFinal_ex(c.md, out, &got_md) == 1 && got_md == out_len);
    }
    std::unique_ptr<Hasher> copy() override { return std::make_unique<OpensslBlake2s>(*this); }
};

// Ours: a deliverable's object driven through its exports.
template <class S>
struct Ours : Hasher {
    // The table gives the libraries one common shape. Init and digest are std::function so that a
    // lambda can bind extra arguments such as key, capacity or length; the other three have the
    // same signature for each hash and stay plain pointers.
    struct Api {
        std::function<int(S **)> init;
        int (*update)(S *, const uint8_t *, size_t);
        std::function<int(const S *, uint8_t *)> digest;
        int (*copy)(const S *, S *);
        int (*destroy)(S *);
        // The two lengths differ for BLAKE2. With a requested length of 20, the BLAKE2b digest
        // export is given a 64-byte buffer and only the first 20 bytes are compared.
        size_t out_len;   // bytes the digest function writes
        size_t used_len;  // bytes of them compared
    };
    Api api;
    // Owned by this object: created by init in the constructor and destroyed in the destructor.
    // Duplicates must come from copy(), since the implicit copy constructor would leave two owners
    // of one state.
    S *st = nullptr;
    explicit Ours(const Api &a) : api(a) {
        // The length seen by callers is the compared one, not the number of bytes the library
        // writes.
        out_len = a.used_len;
        FUZZ_CHECK(api.init(&st) == STATUS_OK && st != nullptr);
    }
    // This also runs in the middle of an input, when run_hash replaces the object by its copy, so
    // a failing destroy is noticed there as well.
    ~Ours() override { FUZZ_CHECK(api.destroy(st) == STATUS_OK); }
    void update(const uint8_t *p, size_t n) override { FUZZ_CHECK(api.update(st, p, n) == STATUS_OK); }
    void digest(uint8_t *out) override {
        // The library writes api.out_len bytes, which may be more than the caller's buffer holds.
        // Writing into a full-size temporary and copying out_len bytes keeps a short BLAKE2 digest
        // within bounds.
        Bytes full(api.out_len);
        FUZZ_CHECK(api.digest(st, full.data()) == STATUS_OK);
        memcpy(out, full.data(), out_len);
    }
    std::unique_ptr<Hasher> copy() override {
        // The constructor runs init with the same bound parameters, so the library copies into an
        // initialized state. That state has absorbed nothing, so whatever copy fails to carry
        // over, such as a partly filled block, shows up in a later digest.
        auto c = std::make_unique<Ours>(api);
        FUZZ_CHECK(api.copy(st, c->st) == STATUS_OK);
        return c;
    }
};

// ours and peer receive the same updates. ours_fresh gets no data until run_hash has finished its
// sequence.
struct Pair {
    std::unique_ptr<Hasher> ours, peer, ours_fresh;  // ours_fresh: for the one-call run
};

// Builds the pair for hash number `which`, or nothing if it is not built.
bool make_pair(unsigned which, FuzzedDataProvider &in, Pair &p) {
    // Each case tests for its library before drawing parameters from the input, and returns false
    // with p untouched if it is absent.
    switch (which) {
        case 0: {
            if (!lib<api::sha256_hash>()) return false;
            // The SHA-256 digest takes an output length, so a lambda fixes it at 32 to fit the
            // common shape. The function pointer is captured by value because the lambda lives on
            // inside Ours after this function has returned.
            auto dig = lib<api::sha256_hash>()->SHA256_digest;
            Ours<sha256State>::Api api{lib<api::sha256_hash>()->SHA256_init,
                                       lib<api::sha256_hash>()->SHA256_update,
                                       [dig](const sha256State *s, uint8_t *o) { return dig(s, o, 32); },
                                       lib<api::sha256_hash>()->SHA256_copy,
                                       lib<api::sha256_hash>()->SHA256_destroy,
                                       32,
                                       32};
            p.ours = std::make_unique<Ours<sha256State>>(api);
            p.ours_fresh = std::make_unique<Ours<sha256State>>(api);
            p.peer = std::make_unique<NettleHasher>(&nettle_sha256);
            return true;
        }
        case 1: {
            if (!lib<api::md5_hash>()) return false;
            // The digest export already has the two-argument shape, so it goes into the table
            // without a lambda. MD4, MD2 and RIPEMD-160 below work the same way.
            Ours<md5State>::Api api{lib<api::md5_hash>()->MD5_init,
                                    lib<api::md5_hash>()->MD5_update,
                                    lib<api::md5_hash>()->MD5_digest,
                                    lib<api::md5_hash>()->MD5_copy,
                                    lib<api::md5_hash>()->MD5_destroy,
                                    16,
                                    16};
            p.ours = std::make_unique<Ours<md5State>>(api);
            p.ours_fresh = std::make_unique<Ours<md5State>>(api);
            p.peer = std::make_unique<NettleHasher>(&nettle_md5);
            return true;
        }
        case 2: {
            if (!lib<api::md4_hash>()) return false;
            Ours<md4State>::Api api{lib<api::md4_hash>()->md4_init,
                                    lib<api::md4_hash>()->md4_update,
                                    lib<api::md4_hash>()->md4_digest,
                                    lib<api::md4_hash>()->md4_copy,
                                    lib<api::md4_hash>()->md4_destroy,
                                    16,
                                    16};
            p.ours = std::make_unique<Ours<md4State>>(api);
            p.ours_fresh = std::make_unique<Ours<md4State>>(api);
            p.peer = std::make_unique<NettleHasher>(&nettle_md4);
            return true;
        }
        case 3: {
            if (!lib<api::md2_hash>()) return false;
            Ours<md2State>::Api api{lib<api::md2_hash>()->md2_init,
                                    lib<api::md2_hash>()->md2_update,
                                    lib<api::md2_hash>()->md2_digest,
                                    lib<api::md2_hash>()->md2_copy,
                                    lib<api::md2_hash>()->md2_destroy,
                                    16,
                                    16};
            p.ours = std::make_unique<Ours<md2State>>(api);
            p.ours_fresh = std::make_unique<Ours<md2State>>(api);
            p.peer = std::make_unique<NettleHasher>(&nettle_md2);
            return true;
        }
        case 4: {
            if (!lib<api::ripemd160_hash>()) return false;
            Ours<ripemd160State>::Api api{lib<api::ripemd160_hash>()->ripemd160_init,
                                          lib<api::ripemd160_hash>()->ripemd160_update,
                                          lib<api::ripemd160_hash>()->ripemd160_digest,
                                          lib<api::ripemd160_hash>()->ripemd160_copy,
                                          lib<api::ripemd160_hash>()->ripemd160_destroy,
                                          20,
                                          20};
            p.ours = std::make_unique<Ours<ripemd160State>>(api);
            p.ours_fresh = std::make_unique<Ours<ripemd160State>>(api);
            p.peer = std::make_unique<NettleHasher>(&nettle_ripemd160);
            return true;
        }
        case 5: {
            // SHA3-224/256/384/512: capacity twice the digest, padding byte 0x06
            if (!lib<api::keccak_sponge>()) return false;
            static const nettle_hash *const sha3[] = {&nettle_sha3_224, &nettle_sha3_256, &nettle_sha3_384,
                                                      &nettle_sha3_512};
            // The chosen Nettle descriptor also supplies the digest size, so the sponge parameters
            // and the compared length follow from this one draw.
            const nettle_hash *h = sha3[below(in, 4)];
            // Counted in bytes. For SHA3-224 the digest is 28 bytes and the capacity 56, and the
            // digest lambda gets the 28 back as capacity / 2.
            const size_t capacity = 2 * h->digest_size;
            auto init = lib<api::keccak_sponge>()->keccak_init;
            auto dig = lib<api::keccak_sponge>()->keccak_digest;
            Ours<keccakState>::Api api{
                [init, capacity](keccakState **s) { return init(s, capacity, 24); },
                lib<api::keccak_sponge>()->keccak_absorb,
                [dig, capacity](const keccakState *s, uint8_t *o) { return dig(s, o, capacity / 2, 0x06); },
                lib<api::keccak_sponge>()->keccak_copy,
                lib<api::keccak_sponge>()->keccak_destroy,
                h->digest_size,
                h->digest_size};
            p.ours = std::make_unique<Ours<keccakState>>(api);
            p.ours_fresh = std::make_unique<Ours<keccakState>>(api);
            p.peer = std::make_unique<NettleHasher>(h);
            return true;
        }
        case 6: {
            if (!lib<api::blake2b_hash>()) return false;
            // 64 bytes is BLAKE2b's longest key. An empty key is allowed and gives the unkeyed
            // hash on both sides.
            const Bytes key = bytes(in, 64);
            // Gives 1 to 64, the whole range of BLAKE2b digest lengths; 0 is not a valid length.
            const size_t len = 1 + below(in, 64);
            auto init = lib<api::blake2b_hash>()->blake2b_init;
            // The key and length are captured by value because init runs again for each copy made
            // in run_hash, long after these locals are gone. The last two fields are 64 bytes
            // written and len bytes compared.
            Ours<blake2bState>::Api api{
                [init, key, len](blake2bState **s) { return init(s, ptr(key), key.size(), len); },
                lib<api::blake2b_hash>()->blake2b_update,
                lib<api::blake2b_hash>()->blake2b_digest,
                lib<api::blake2b_hash>()->blake2b_copy,
                lib<api::blake2b_hash>()->blake2b_destroy,
                64,
                len};
            p.ours = std::make_unique<Ours<blake2bState>>(api);
            p.ours_fresh = std::make_unique<Ours<blake2bState>>(api);
            p.peer = std::make_unique<SodiumBlake2b>(key, len);
            return true;
        }
        case 7: {
            if (!lib<api::blake2s_hash>()) return false;
            // Whether this key is empty also decides which OpenSSL interface the peer uses, the
            // plain digest or the MAC.
            const Bytes key = bytes(in, 32);
            // OpenSSL's unkeyed BLAKE2s has the one length 32
            const size_t len = key.empty() ? 32 : 1 + below(in, 32);
            auto init = lib<api::blake2s_hash>()->blake2s_init;
            // As for BLAKE2b, the buffer handed to the digest has the full size, here 32 bytes,
            // and only the first len are compared.
            Ours<blake2sState>::Api api{
                [init, key, len](blake2sState **s) { return init(s, ptr(key), key.size(), len); },
                lib<api::blake2s_hash>()->blake2s_update,
                lib<api::blake2s_hash>()->blake2s_digest,
                lib<api::blake2s_hash>()->blake2s_copy,
                lib<api::blake2s_hash>()->blake2s_destroy,
                32,
                len};
            p.ours = std::make_unique<Ours<blake2sState>>(api);
            p.ours_fresh = std::make_unique<Ours<blake2sState>>(api);
            p.peer = std::make_unique<OpensslBlake2s>(key, len);
            return true;
        }
        default: (void)in; return false;
    }
}

void run_hash(FuzzedDataProvider &in) {
    Pair p;
    // The selector is an argument, so it is drawn before make_pair's body takes the key and length
    // from the same input. An unavailable hash ends the run without a comparison.
    if (!make_pair(below(in, 8), in, p)) return;
    Bytes message;
    message.reserve(1);  // data() never null: a null input is refused even for length 0
    const size_t n = p.peer->out_len;
    Bytes a(n), b(n);
    // The cap of 48 operations bounds the work for one input, and the loop stops earlier once the
    // input is used up.
    for (int op = 0; op < 48 && !(in.remaining_bytes() == 0); op++) {
        switch (below(in, 4)) {
            // Two of the four choices lead here, so about half of the operations add data.
            case 0:
            case 1: {  // update with a piece of any length (0 included)
                // For a hash with 64-byte blocks, a piece of up to 20 bytes mostly just fills the
                // internal buffer, while one of 300 covers four whole blocks and leaves 44 bytes
                // over. Mixing both exercises the joins between buffered and direct data.
                const Bytes piece = bytes(in, in.ConsumeBool() ? 300 : 20);
                p.ours->update(piece.data(), piece.size());
                p.peer->update(piece.data(), piece.size());
                // Kept so that the whole message can be replayed in one call at the end.
                message.insert(message.end(), piece.begin(), piece.end());
                break;
            }
            case 2:  // digest in between; the object is unchanged
                // Since updates go on after this, a digest that altered our state would also make
                // a later comparison fail.
                p.ours->digest(a.data());
                p.peer->digest(b.data());
                FUZZ_SAME(a.data(), b.data(), n);
                break;
            case 3:  // continue on a copy; the original is destroyed
                // copy() completes before the assignment releases the old object, so the source is
                // still valid while it is read. The peer is left as it is, because only our copy
                // function is under test.
                p.ours = p.ours->copy();
                break;
        }
    }
    // This runs even if the loop did nothing, so the digest of the empty message is covered.
    p.ours->digest(a.data());
    p.peer->digest(b.data());
    FUZZ_SAME(a.data(), b.data(), n);
    // the whole message in one update gives the same digest
    p.ours_fresh->update(message.data(), message.size());
    // Only b is overwritten; a still holds the digest of the piecewise run, so this compares our
    // two results with each other.
    p.ours_fresh->digest(b.data());
    FUZZ_SAME(a.data(), b.data(), n);
}

// Squeezes of any lengths from a SHAKE256 sponge (capacity 64, padding 0x1f)
// against one Nettle SHAKE256 output; 12-round sponges against one squeeze of
// the same total length.
void run_shake(FuzzedDataProvider &in) {
    if (!lib<api::keccak_sponge>()) return;
    auto init = lib<api::keccak_sponge>()->keccak_init;
    auto absorb = lib<api::keccak_sponge>()->keccak_absorb;
    auto squeeze = lib<api::keccak_sponge>()->keccak_squeeze;
    auto destroy = lib<api::keccak_sponge>()->keccak_destroy;
    // Reduced sponges have 12 rounds and no Nettle peer here, so they are only checked for
    // agreement between split and single calls.
    const bool reduced = in.ConsumeBool();
    // Gives an even capacity from 2 to 198 bytes. Out of the 200-byte Keccak state that leaves a
    // rate of 198 down to 2 bytes, so blocks of very different sizes are tried.
    const size_t capacity = reduced ? 2 * (1 + below(in, 99)) : 64;
    // The padding byte is drawn from 1 to 255, so it is not zero.
    const uint8_t pad = reduced ? uint8_t(1 + below(in, 255)) : 0x1f;
    // a takes the message and gives its output in pieces; b does both in one call.
    keccakState *a = nullptr, *b = nullptr;
    FUZZ_CHECK(init(&a, capacity, reduced ? 12 : 24) == STATUS_OK);
    FUZZ_CHECK(init(&b, capacity, reduced ? 12 : 24) == STATUS_OK);
    const Bytes msg = bytes(in, 400);
    size_t done = 0;
    while (done < msg.size()) {
        // At least 1 and at most what is left, so each turn makes progress and the loop ends even
        // when the input has run out.
        const size_t k = std::min(msg.size() - done, 1 + below(in, 200));
        FUZZ_CHECK(absorb(a, msg.data() + done, k) == STATUS_OK);
        done += k;
    }
    // For an empty message the loop above makes no call, so b absorbs zero bytes while a absorbs
    // nothing, and both must give the same output.
    FUZZ_CHECK(absorb(b, msg.data(), msg.size()) == STATUS_OK);
    Bytes out;
    for (int i = 0; i < 8 && !(in.remaining_bytes() == 0); i++) {
        Bytes piece(below(in, 300));
        // Keeps data() non-null when the piece has length 0, so that an empty squeeze is a valid
        // call.
        piece.reserve(1);
        // The padding byte is passed with each squeeze, but it may affect the state only once.
        // Padding again on a later call would break the match with the single squeeze.
        FUZZ_CHECK(squeeze(a, piece.data(), piece.size(), pad) == STATUS_OK);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    Bytes once(out.size());
    once.reserve(1);
    FUZZ_CHECK(squeeze(b, once.data(), once.size(), pad) == STATUS_OK);
    FUZZ_SAME(out.data(), once.data(), out.size());
    if (!reduced) {
        // SHAKE256 has the same 64-byte capacity as SHA3-256 and differs only in the padding, so
        // Nettle's SHA3-256 context and update serve for the absorbing part.
        sha3_256_ctx ctx;
        sha3_256_init(&ctx);
        sha3_256_update(&ctx, msg.size(), msg.data());
        // The extra byte keeps the pointer non-null when nothing was squeezed.
        Bytes peer(out.size() + 1);
        sha3_256_shake(&ctx, out.size(), peer.data());
        FUZZ_SAME(out.data(), peer.data(), out.size());
    }
    destroy(a);
    destroy(b);
}

// The PBKDF2-HMAC assists against HMAC iterated by hand with the peer (Nettle).
void run_pbkdf2(FuzzedDataProvider &in) {
    const bool md5 = in.ConsumeBool();
    const nettle_hash *h = md5 ? &nettle_md5 : &nettle_sha256;
    const size_t dlen = h->digest_size;
    // Both hashes have 64-byte blocks, and the key is at most that long, so the HMAC rule of
    // hashing an overlong key first does not come into play. Beyond the key's end the pads keep
    // their constants, which equals padding the key with zeros.
    Bytes key = bytes(in, 64), ipad(64, 0x36), opad(64, 0x5c);
    for (size_t i = 0; i < key.size(); i++) ipad[i] ^= key[i], opad[i] ^= key[i];
    // The assist starts from a finished U_1, so no password or salt is needed: arbitrary bytes
    // will do as long as both sides use the same ones.
    const Bytes u1 = take(in, dlen);
    const size_t iterations = 1 + below(in, 64);
    // reference: U_j = H(opad || H(ipad || U_(j-1))), result = XOR of U_1..U_n
    Bytes u = u1, expect = u1, inner(dlen);
    // U_1 counts as the first iteration, so the loop begins at 1. With 3 iterations it runs twice
    // and yields U_1 ^ U_2 ^ U_3; with 1 it does not run and the result is U_1 itself.
    for (size_t j = 1; j < iterations; j++) {
        NettleHasher a(h), b(h);
        a.update(ipad.data(), 64);
        a.update(u.data(), dlen);
        a.digest(inner.data());
        b.update(opad.data(), 64);
        b.update(inner.data(), dlen);
        b.digest(u.data());
        for (size_t i = 0; i < dlen; i++) expect[i] ^= u[i];
    }
    Bytes got(dlen);
    if (md5) {
        const api::md5_hash &l = *lib<api::md5_hash>();
        // The inner and outer states have absorbed just their pad block. The assist has to resume
        // from these two states in each iteration without using them up.
        md5State *si = nullptr, *so = nullptr;
        FUZZ_CHECK(l.MD5_init(&si) == STATUS_OK && l.MD5_init(&so) == STATUS_OK);
        l.MD5_update(si, ipad.data(), 64);
        l.MD5_update(so, opad.data(), 64);
        FUZZ_CHECK(l.MD5_pbkdf2_hmac_assist(si, so, u1.data(), got.data(), iterations) == STATUS_OK);
        l.MD5_destroy(si);
        l.MD5_destroy(so);
    } else {
        const api::sha256_hash &l = *lib<api::sha256_hash>();
        sha256State *si = nullptr, *so = nullptr;
        FUZZ_CHECK(l.SHA256_init(&si) == STATUS_OK && l.SHA256_init(&so) == STATUS_OK);
        l.SHA256_update(si, ipad.data(), 64);
        l.SHA256_update(so, opad.data(), 64);
        // Unlike the MD5 version, this one takes the digest length as a last argument; 32 matches
        // dlen for SHA-256.
        FUZZ_CHECK(l.SHA256_pbkdf2_hmac_assist(si, so, u1.data(), got.data(), iterations, 32) == STATUS_OK);
        l.SHA256_destroy(si);
        l.SHA256_destroy(so);
    }
    FUZZ_SAME(got.data(), expect.data(), dlen);
}

}  // namespace

// Values 2 to 7 fall to run_hash, so six of eight choices go to the hash sequences, which have the
// most variants to cover.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    switch (below(in, 8)) {
        case 0: run_shake(in); break;
        case 1: run_pbkdf2(in); break;
        default: run_hash(in); break;
    }
    return 0;
}
