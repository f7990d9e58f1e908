// Threads: many threads at once, each on objects of its own, for every
// deliverable; and several threads sharing the objects that only get read (hash
// digests, the PBKDF2 assists over one prepared pair, GHASH over one expanded
// key, an AES object's block functions, scryptROMix lanes). Every result must
// equal a single-threaded run. Built and run under ThreadSanitizer by
// `make test` (build-tsan/), where a data race fails the program.
#include <functional>
#include <map>
#include <thread>

#include "api.hpp"
#include "common.hpp"

namespace {

using fctest::Bytes;
using fctest::Rng;

// The scrypt test also makes one lane per thread from this number. In the test of distinct objects
// each thread owns kRounds consecutive seeds per workload, so raising this lengthens the
// single-threaded reference run too.
constexpr int kThreads = 8;

// Whether this CPU runs the deliverable. Its binding table is made on the main
// thread, before any thread starts; a deliverable missing from the build fails.
bool usable(const std::string &name) {
    // The CPU check comes first, so a deliverable this processor cannot run is reported as
    // unusable without its bindings being looked up.
    if (!fctest::cpu_allows(name)) return false;
    fctest::libraries().get(name);
    return true;
}

template <class Api>
const Api &lib() {
    return fctest::lib<Api>();
}

// Random bytes whose data() is never null, even when empty: the deliverables
// refuse a null input pointer whatever the length.
Bytes rb(Rng &rng, size_t n) {
    // A vector of size 0 may have a null data(), so room for one byte more than asked forces an
    // allocation even for n = 0. Returning b keeps that buffer, but a copy of an empty result need
    // not have one.
    Bytes b = rng.bytes(n);
    b.reserve(n + 1);
    return b;
}

// p must not point into out, because the insert may reallocate out and leave p dangling.
void append(Bytes &out, const uint8_t *p, size_t n) { out.insert(out.end(), p, p + n); }

// ASSERT_EQ leaves the enclosing function with a bare return, so this form fits only functions
// that return void. OKB below does the same job where a Bytes has to come back.
#define OK(expr) ASSERT_EQ((expr), 0) << #expr
// Inside functions that return Bytes.
#define OKB(expr)                                         \
    do {                                                  \
        if ((expr) != 0) {                                \
            ADD_FAILURE() << #expr << " did not succeed"; \
            return {};                                    \
        }                                                 \
    } while (0)

// A workload runs one deliverable end to end on objects of its own, driven by
// the seed (data, keys, splits), and returns everything it produced.
struct Workload {
    // Printed when the workload is skipped and shown as the trace when a result differs.
    std::string name;
    // Every deliverable that run touches must be listed here, helpers included: the caller passes
    // just these names to usable(), which checks the CPU and makes the binding tables before the
    // threads start.
    std::vector<std::string> libs;
    // Must depend on the seed alone, since each seed runs once for the reference and once on a
    // thread, and the two outputs are compared. All threads call this same function object at
    // once, so whatever it captures may only be read.
    std::function<Bytes(uint64_t seed)> run;
};

// ---- block ciphers through their head, and the modes over AES ----------------

BlockCipherObject *make_aes(Rng &rng) {
    // Gives 16, 24 or 32 bytes, the three AES key sizes.
    const size_t key_len = 16 + 8 * rng.below(3);
    const Bytes key = rb(rng, key_len);
    BlockCipherObject *obj = nullptr;
    lib<api::aes_ni_cipher>().AESNI_start_operation(key.data(), key.size(), &obj);
    return obj;
}

// Takes over obj and destroys it before returning, so the caller must not use it afterwards. The
// length is a whole number of the cipher's own blocks, which lets AES, DES, triple DES and RC2
// share this code. The round trip is checked here; the ciphertext goes back to be compared with
// the reference run.
Bytes cipher_blocks(BlockCipherObject *obj, Rng &rng) {
    if (obj == nullptr) return {};
    const size_t n = obj->block_len * rng.range(1, 40);
    const Bytes pt = rb(rng, n);
    Bytes ct(n), back(n);
    obj->encrypt(obj, pt.data(), ct.data(), n);
    obj->decrypt(obj, ct.data(), back.data(), n);
    obj->destructor(obj);
    EXPECT_EQ(back, pt);
    return ct;
}

// Runs one mode over a fresh AES object. The start functions take different extra arguments, so
// each workload wraps its own in a lambda, while encrypt and stop have one shape and are passed as
// plain pointers. unit is the smallest length the mode is fed: 16 for CBC, which works on whole
// blocks, and 1 for CTR, CFB and OFB.
template <class S>
Bytes mode_run(Rng &rng, const std::function<int(BlockCipherObject *, const Bytes &, S **)> &start,
               int (*enc)(S *, const uint8_t *, uint8_t *, size_t), int (*stop)(S *), size_t unit) {
    BlockCipherObject *aes = make_aes(rng);
    const Bytes iv = rb(rng, 16);
    S *st = nullptr;
    // Ownership of the cipher turns on this call. If start fails, the cipher still belongs to this
    // function and is destroyed here; once it succeeds, the cipher goes with the mode state and
    // only stop() is called, so destroying aes as well would release it twice.
    if (start(aes, iv, &st) != 0) {
        aes->destructor(aes);
        ADD_FAILURE() << "mode start failed";
        return {};
    }
    const Bytes msg = rb(rng, unit * rng.range(0, 60));
    Bytes out(msg.size());
    size_t done = 0;
    // The split is made in units and scaled back to bytes, so no piece ends inside a unit. With
    // unit 16, pieces of 3 and 5 units become calls of 48 and 80 bytes, the second at offset 48.
    for (size_t piece : rng.split(msg.size() / unit, 9)) {
        enc(st, msg.data() + done, out.data() + done, piece * unit);
        done += piece * unit;
    }
    stop(st);
    return out;
}

// ---- hashes --------------------------------------------------------------------

// A hash seen through one shape: init, update, a digest of out_len bytes, copy, destroy.
template <class S>
struct HashFns {
    // init and digest are std::function because some hashes need further arguments bound in, such
    // as a key, a capacity or a digest length. The other calls have the same shape for every hash
    // and stay plain pointers.
    std::function<int(S **)> init;
    int (*update)(S *, const uint8_t *, size_t);
    std::function<int(const S *, uint8_t *)> digest;
    int (*copy)(const S *, S *);
    int (*destroy)(S *);
    // The room each digest gets in the output. For the BLAKE2 hashes it is the largest digest
    // size, not the length chosen for the run.
    size_t out_len;
};

// The five Merkle-Damgard hashes, each in that shape.
HashFns<sha256State> sha256_fns() {
    // SHA256_digest also wants the digest size, so a lambda supplies 32. It copies the function
    // pointer into itself and therefore does not depend on the local reference l after the return.
    const auto &l = lib<api::sha256_hash>();
    return {l.SHA256_init,
            l.SHA256_update,
            [dig = l.SHA256_digest](const sha256State *s, uint8_t *o) { return dig(s, o, 32); },
            l.SHA256_copy,
            l.SHA256_destroy,
            32};
}
HashFns<md5State> md5_fns() {
    const auto &l = lib<api::md5_hash>();
    return {l.MD5_init, l.MD5_update, l.MD5_digest, l.MD5_copy, l.MD5_destroy, 16};
}
HashFns<md4State> md4_fns() {
    const auto &l = lib<api::md4_hash>();
    return {l.md4_init, l.md4_update, l.md4_digest, l.md4_copy, l.md4_destroy, 16};
}
HashFns<md2State> md2_fns() {
    const auto &l = lib<api::md2_hash>();
    return {l.md2_init, l.md2_update, l.md2_digest, l.md2_copy, l.md2_destroy, 16};
}
HashFns<ripemd160State> ripemd160_fns() {
    const auto &l = lib<api::ripemd160_hash>();
    return {l.ripemd160_init, l.ripemd160_update, l.ripemd160_digest, l.ripemd160_copy, l.ripemd160_destroy, 20};
}

// init, absorb in random pieces, digest, copy into a second object, absorb more
// into the first, digest both.
template <class S>
Bytes hash_run(Rng &rng, const HashFns<S> &h) {
    // The names bind to the members in declaration order, so reordering the fields of HashFns
    // would silently change what these names mean wherever the types still fit.
    const auto &[init, update, digest, copy, destroy, out_len] = h;
    S *a = nullptr, *b = nullptr;
    OKB(init(&a));
    // copy() writes into an existing state, so the target has to be initialised first, with the
    // same parameters as the source.
    OKB(init(&b));
    const Bytes msg = rb(rng, rng.below(700));
    size_t done = 0;
    for (size_t piece : rng.split(msg.size(), 150)) {
        OKB(update(a, msg.data() + done, piece));
        done += piece;
    }
    // Three digests side by side: of msg, of msg followed by msg again, and of the copy taken
    // before the second absorb. For SHA-256 they fill bytes 0 to 31, 32 to 63 and 64 to 95. The
    // order of calls also means that a state is still updated after it has been digested.
    Bytes out(out_len * 3);
    OKB(digest(a, out.data()));
    OKB(copy(a, b));
    OKB(update(a, msg.data(), msg.size()));
    OKB(digest(a, out.data() + out_len));
    OKB(digest(b, out.data() + 2 * out_len));
    destroy(a);
    destroy(b);
    return out;
}

// Feeds one message in uneven pieces, so the cipher has to carry its keystream position from call
// to call. The state stays the caller's, who destroys it after this returns.
template <class S>
Bytes stream_run(Rng &rng, S *st, int (*enc)(S *, const uint8_t *, uint8_t *, size_t)) {
    const Bytes msg = rb(rng, rng.below(1500));
    Bytes out(msg.size());
    size_t done = 0;
    for (size_t piece : rng.split(msg.size(), 200)) {
        enc(st, msg.data() + done, out.data() + done, piece);
        done += piece;
    }
    return out;
}

// Each entry makes its own Rng from the seed and creates and destroys its own objects, so nothing
// mutable is shared between threads. The position of an entry in the usable list becomes part of
// its seeds, so inserting one changes the data of those after it.
std::vector<Workload> workloads() {
    std::vector<Workload> w;
    w.push_back({"AES object", {"aes_ni_cipher"}, [](uint64_t seed) {
                     Rng rng(seed);
                     return cipher_blocks(make_aes(rng), rng);
                 }});
    w.push_back({"CBC over AES", {"aes_ni_cipher", "cbc_mode"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::cbc_mode>();
                     return mode_run<cbcState>(
                         rng,
                         [&](BlockCipherObject *c, const Bytes &iv, cbcState **p) {
                             return l.CBC_start_operation(c, iv.data(), 16, p);
                         },
                         l.CBC_encrypt, l.CBC_stop_operation, 16);
                 }});
    w.push_back({"CTR over AES", {"aes_ni_cipher", "ctr_mode"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::ctr_mode>();
                     return mode_run<ctrState>(
                         rng,
                         [&](BlockCipherObject *c, const Bytes &iv, ctrState **p) {
                             return l.CTR_start_operation(c, iv.data(), 16, 8, 8, 0, p);
                         },
                         l.CTR_encrypt, l.CTR_stop_operation, 1);
                 }});
    w.push_back({"CFB over AES", {"aes_ni_cipher", "cfb_mode"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::cfb_mode>();
                     return mode_run<cfbState>(
                         rng,
                         [&](BlockCipherObject *c, const Bytes &iv, cfbState **p) {
                             return l.CFB_start_operation(c, iv.data(), 16, 1, p);
                         },
                         l.CFB_encrypt, l.CFB_stop_operation, 1);
                 }});
    w.push_back({"OFB over AES", {"aes_ni_cipher", "ofb_mode"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::ofb_mode>();
                     return mode_run<ofbState>(
                         rng,
                         [&](BlockCipherObject *c, const Bytes &iv, ofbState **p) {
                             return l.OFB_start_operation(c, iv.data(), 16, p);
                         },
                         l.OFB_encrypt, l.OFB_stop_operation, 1);
                 }});
    // The return type is spelled out because OKB contains a return of empty braces, from which a
    // lambda cannot deduce a type. The same holds for the other workloads that use OKB.
    w.push_back({"OCB over AES", {"aes_ni_cipher", "ocb_mode"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::ocb_mode>();
                     BlockCipherObject *aes = make_aes(rng);
                     const Bytes offset = rb(rng, 16), ad = rb(rng, 16 * rng.below(5)),
                                 msg = rb(rng, 16 * rng.below(20));
                     ocbState *st = nullptr;
                     OKB(l.OCB_start_operation(aes, offset.data(), 16, &st));
                     // The ciphertext and then the 16-byte tag, so the associated data reaches the
                     // comparison through the tag. A message of 5 blocks gives 80 + 16 = 96 bytes
                     // with the tag at offset 80.
                     Bytes out(msg.size() + 16);
                     OKB(l.OCB_update(st, ad.data(), ad.size()));
                     OKB(l.OCB_encrypt(st, msg.data(), out.data(), msg.size()));
                     OKB(l.OCB_digest(st, out.data() + msg.size(), 16));
                     l.OCB_stop_operation(st);
                     return out;
                 }});
    w.push_back({"DES object", {"des_cipher"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const Bytes key = rb(rng, 8);
                     BlockCipherObject *obj = nullptr;
                     lib<api::des_cipher>().DES_start_operation(key.data(), 8, &obj);
                     return cipher_blocks(obj, rng);
                 }});
    w.push_back({"triple DES object", {"tdes_cipher"}, [](uint64_t seed) {
                     Rng rng(seed);
                     // Covers both the two-key and the three-key form of triple DES.
                     const Bytes key = rb(rng, rng.below(2) ? 16 : 24);
                     BlockCipherObject *obj = nullptr;
                     lib<api::tdes_cipher>().DES3_start_operation(key.data(), key.size(), &obj);
                     return cipher_blocks(obj, rng);
                 }});
    w.push_back({"RC2 object", {"rc2_cipher"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const Bytes key = rb(rng, rng.range(5, 64));
                     BlockCipherObject *obj = nullptr;
                     // The third argument, RC2's effective key length in bits, is drawn
                     // independently of the real key length, so a short key may meet a large value
                     // and the other way round.
                     lib<api::rc2_cipher>().ARC2_start_operation(key.data(), key.size(), rng.range(40, 1024), &obj);
                     return cipher_blocks(obj, rng);
                 }});
    // The Merkle-Damgard hashes, one row each.
    const auto add_hash = [&w](const char *name, const char *deliverable, auto fns) {
        // Only the function pointer fns is captured, and it is called inside run. Calling it while
        // the list is being built would look up the hash's bindings before usable() has decided
        // whether this CPU runs it.
        w.push_back({name, {deliverable}, [fns](uint64_t seed) {
                         Rng rng(seed);
                         return hash_run(rng, fns());
                     }});
    };
    add_hash("SHA-256", "sha256_hash", sha256_fns);
    add_hash("MD5", "md5_hash", md5_fns);
    add_hash("MD4", "md4_hash", md4_fns);
    add_hash("MD2", "md2_hash", md2_fns);
    add_hash("RIPEMD-160", "ripemd160_hash", ripemd160_fns);
    w.push_back({"Keccak", {"keccak_sponge"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::keccak_sponge>();
                     // In bytes. The digest is half as long as the capacity: 64 gives 32 bytes and
                     // 32 gives 16. The lambdas below capture this and the function pointers by
                     // reference, which works because hash_run returns before any of them goes out
                     // of scope.
                     const size_t capacity = rng.below(2) ? 64 : 32;
                     const auto init = l.keccak_init;
                     const auto dig = l.keccak_digest;
                     Bytes out = hash_run<keccakState>(
                         rng, {[&](keccakState **p) { return init(p, capacity, 24); }, l.keccak_absorb,
                               [&](const keccakState *s, uint8_t *o) { return dig(s, o, capacity / 2, 0x06); },
                               l.keccak_copy, l.keccak_destroy, capacity / 2});
                     // A second, fresh sponge, since hash_run has destroyed its own. It is
                     // squeezed without absorbing anything, and the output, whose length varies
                     // and may be zero, is appended after the three digests.
                     keccakState *s = nullptr;
                     OKB(init(&s, 64, 24));
                     Bytes xof(rng.below(400));
                     OKB(l.keccak_squeeze(s, xof.data(), xof.size(), 0x1f));
                     l.keccak_destroy(s);
                     append(out, xof.data(), xof.size());
                     return out;
                 }});
    w.push_back({"BLAKE2b", {"blake2b_hash"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::blake2b_hash>();
                     // From no key up to 64 bytes, the BLAKE2b maximum. The empty case is why the
                     // key comes from rb(). Both of hash_run's objects are made through the same
                     // lambda, so they share key and digest length.
                     const Bytes key = rb(rng, rng.below(65));
                     const size_t digest_len = rng.range(1, 64);
                     const auto init = l.blake2b_init;
                     return hash_run<blake2bState>(
                         rng, {[&](blake2bState **p) { return init(p, key.data(), key.size(), digest_len); },
                               l.blake2b_update, l.blake2b_digest, l.blake2b_copy, l.blake2b_destroy, 64});
                 }});
    w.push_back({"BLAKE2s", {"blake2s_hash"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const auto &l = lib<api::blake2s_hash>();
                     // As for BLAKE2b, with the BLAKE2s limits of 32 bytes for key and digest.
                     const Bytes key = rb(rng, rng.below(33));
                     const size_t digest_len = rng.range(1, 32);
                     const auto init = l.blake2s_init;
                     return hash_run<blake2sState>(
                         rng, {[&](blake2sState **p) { return init(p, key.data(), key.size(), digest_len); },
                               l.blake2s_update, l.blake2s_digest, l.blake2s_copy, l.blake2s_destroy, 32});
                 }});
    w.push_back({"Poly1305", {"poly1305_mac"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::poly1305_mac>();
                     const Bytes key = rb(rng, 32), msg = rb(rng, rng.below(600));
                     poly1305State *st = nullptr;
                     // The 32 key bytes are passed as two halves, the multiplier r first and then
                     // the final addend s.
                     OKB(l.poly1305_init(&st, key.data(), 16, key.data() + 16, 16));
                     Bytes out(32);
                     size_t done = 0;
                     for (size_t piece : rng.split(msg.size(), 40)) {
                         OKB(l.poly1305_update(st, msg.data() + done, piece));
                         done += piece;
                         // The second half of out holds a tag taken midway, but only if a piece
                         // happens to end exactly at half the message; otherwise it stays zero.
                         // For 100 bytes split as 40, 10 and 50, done reaches 50 after the second
                         // piece and the tag is taken there. The split follows from the seed, so
                         // reference and thread agree on which case occurs.
                         if (done == msg.size() / 2) OKB(l.poly1305_digest(st, out.data() + 16, 16));
                     }
                     OKB(l.poly1305_digest(st, out.data(), 16));
                     l.poly1305_destroy(st);
                     return out;
                 }});
    w.push_back({"ChaCha20 and HChaCha20", {"chacha20_stream"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::chacha20_stream>();
                     const Bytes key = rb(rng, 32), nonce = rb(rng, 16);
                     Bytes sub(32);
                     // The derived subkey, not the original key, drives the ChaCha20 stream, which
                     // reuses the first 12 bytes of the same nonce. The subkey is appended to the
                     // output so that both functions are compared directly.
                     OKB(l.hchacha20(key.data(), nonce.data(), sub.data()));
                     chacha20State *st = nullptr;
                     OKB(l.chacha20_init(&st, sub.data(), 32, nonce.data(), 12));
                     Bytes out = stream_run<chacha20State>(rng, st, l.chacha20_encrypt);
                     l.chacha20_destroy(st);
                     append(out, sub.data(), sub.size());
                     return out;
                 }});
    w.push_back({"Salsa20", {"salsa20_stream"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::salsa20_stream>();
                     const Bytes key = rb(rng, rng.below(2) ? 16 : 32), nonce = rb(rng, 8);
                     salsa20State *st = nullptr;
                     OKB(l.Salsa20_stream_init(key.data(), key.size(), nonce.data(), 8, &st));
                     Bytes out = stream_run<salsa20State>(rng, st, l.Salsa20_stream_encrypt);
                     l.Salsa20_stream_destroy(st);
                     return out;
                 }});
    w.push_back({"RC4", {"rc4_stream"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::rc4_stream>();
                     const Bytes key = rb(rng, rng.range(1, 256));
                     arc4State *st = nullptr;
                     OKB(l.ARC4_stream_init(key.data(), uint32_t(key.size()), &st));
                     Bytes out = stream_run<arc4State>(rng, st, l.ARC4_stream_encrypt);
                     l.ARC4_stream_destroy(st);
                     return out;
                 }});
    w.push_back({"GHASH (tables)", {"ghash_tables"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::ghash_tables>();
                     // h is the hash key, y the value the computation starts from, and data a
                     // whole number of 16-byte blocks, possibly none.
                     const Bytes h = rb(rng, 16), y = rb(rng, 16), data = rb(rng, 16 * rng.below(40));
                     ghashTable *t = nullptr;
                     OKB(l.ghash_expand_portable(h.data(), &t));
                     Bytes out(16);
                     OKB(l.ghash_portable(out.data(), data.data(), data.size(), y.data(), t));
                     l.ghash_destroy_portable(t);
                     return out;
                 }});
    w.push_back({"GHASH (carry-less)", {"ghash_carryless"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const auto &l = lib<api::ghash_carryless>();
                     const Bytes h = rb(rng, 16), y = rb(rng, 16), data = rb(rng, 16 * rng.below(40));
                     // The expanded key is of another type than the table variant's and must go
                     // back to its own destroy function.
                     ghashPowers *k = nullptr;
                     OKB(l.ghash_expand_clmul(h.data(), &k));
                     Bytes out(16);
                     OKB(l.ghash_clmul(out.data(), data.data(), data.size(), y.data(), k));
                     l.ghash_destroy_clmul(k);
                     return out;
                 }});
    w.push_back({"scryptROMix", {"scrypt_kdf", "salsa20_stream"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     const Bytes in = rb(rng, 128 * rng.range(1, 2));
                     Bytes out(in.size());
                     // The mixing core is passed in as a function pointer from the Salsa20
                     // deliverable, which is why this workload lists two libraries. The input is
                     // one or two times 128 bytes, as scrypt's block size demands.
                     OKB(lib<api::scrypt_kdf>().scryptROMix(in.data(), out.data(), in.size(), 16,
                                                            lib<api::salsa20_stream>().Salsa20_8_core));
                     return out;
                 }});
    w.push_back({"PKCS#1 decoding", {"pkcs1_unpad"}, [](uint64_t seed) -> Bytes {
                     Rng rng(seed);
                     Bytes em = rb(rng, rng.range(12, 300)), out(em.size());
                     em[0] = 0;
                     // About three runs in four carry the leading bytes 00 02 of an encryption
                     // block and the rest 00 01, so the decoder meets both right and wrong
                     // headers.
                     em[1] = rng.below(4) ? 2 : 1;
                     const Bytes sentinel = rb(rng, rng.below(em.size()));
                     const int r = lib<api::pkcs1_unpad>().pkcs1_decode(em.data(), em.size(), sentinel.data(),
                                                                        sentinel.size(), 0, out.data());
                     // The return value joins the output as its low 8 bits, so a result of -1
                     // appears as 255 and a differing verdict shows up like differing data.
                     out.push_back(uint8_t(r));
                     return out;
                 }});
    w.push_back({"XOR", {"xor_bytes"}, [](uint64_t seed) {
                     Rng rng(seed);
                     const Bytes a = rb(rng, rng.below(500)), b = rb(rng, a.size());
                     // The first half takes a XOR b, the second a XOR the constant.
                     Bytes out(a.size() * 2);
                     lib<api::xor_bytes>().strxor(a.data(), b.data(), out.data(), a.size());
                     lib<api::xor_bytes>().strxor_c(a.data(), int(seed), out.data() + a.size(), a.size());
                     return out;
                 }});
    w.push_back({"CPU probe", {"cpu_features"}, [](uint64_t) {
                     return Bytes{uint8_t(lib<api::cpu_features>().have_aes_ni()),
                                  uint8_t(lib<api::cpu_features>().have_clmul())};
                 }});
    return w;
}

// Runs fn(t) on kThreads threads at once.
void on_threads(const std::function<void(int)> &fn) {
    // Each thread gets its own copy of the std::function, but lambdas that capture by reference
    // still reach the caller's variables. Joining before the return keeps those alive long enough,
    // and it also orders the threads' writes before the caller's reads, so results need no lock.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(fn, t);
    for (auto &th : threads) th.join();
}

}  // namespace

TEST(Threads, DistinctObjectsOfEveryDeliverable) {
    std::vector<Workload> all;
    for (auto &w : workloads()) {
        bool ok = true;
        // Once one library is refused, the short circuit leaves the remaining ones unasked.
        for (const auto &name : w.libs) ok = ok && usable(name);
        if (ok)
            all.push_back(std::move(w));
        else
            std::printf("[ skipped  ] %s: this CPU cannot run it\n", w.name.c_str());
    }
    ASSERT_FALSE(all.empty());
    constexpr int kRounds = 6;  // each thread runs every workload this many times
    // reference: the same seeds, one thread
    std::vector<std::vector<Bytes>> expected(all.size());
    // Entry s of workload i has seed 1000 * i + s. With 8 threads and 6 rounds s stays below 48,
    // so two workloads never share a seed; that holds while kThreads * kRounds is at most 1000.
    for (size_t i = 0; i < all.size(); i++)
        for (int s = 0; s < kThreads * kRounds; s++) expected[i].push_back(all[i].run(1000 * i + s));

    // All slots exist before the threads start. Each thread then assigns only to its own elements
    // and no vector is resized, so the writes need no lock.
    std::vector<std::vector<Bytes>> got(all.size(), std::vector<Bytes>(kThreads * kRounds));
    on_threads([&](int t) {
        // threads start at different workloads so that different code overlaps
        for (int r = 0; r < kRounds; r++)
            for (size_t k = 0; k < all.size(); k++) {
                // Thread 3 starts at workload 3 and wraps round to finish with workload 2, so each
                // round still covers the whole list.
                const size_t i = (k + size_t(t)) % all.size();
                // Thread t owns slots t * kRounds up to t * kRounds + kRounds - 1. Thread 2 in
                // round 1 gets s = 13, and for workload 4 that is seed 4013, the one behind
                // expected[4][13].
                const int s = t * kRounds + r;
                got[i][s] = all[i].run(1000 * i + s);
            }
    });
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(all[i].name);
        for (int s = 0; s < kThreads * kRounds; s++) EXPECT_EQ(fctest::hex(got[i][s]), fctest::hex(expected[i][s]));
    }
    std::printf("[ threads  ] %zu workloads x %d threads x %d rounds\n", all.size(), kThreads, kRounds);
}

// ---- shared read-only objects -------------------------------------------------------

// Every thread runs `work` `times` times over the shared object; each result must
// equal the single-threaded one.
void shared_check(const std::function<Bytes()> &work, int times = 50) {
    // work is called by all threads at once, so it may only read what it captures and must write
    // to buffers of its own. Several callers return an empty result when a library call fails:
    // here that stops the check, and on a thread it counts as a mismatch.
    const Bytes expected = work();
    ASSERT_FALSE(expected.empty());
    // One counter per thread, read only after the join. The int elements are separate memory
    // locations; a vector<bool> would pack several into one word and make the threads race.
    std::vector<int> mismatches(kThreads, 0);
    on_threads([&](int t) {
        for (int i = 0; i < times; i++)
            if (work() != expected) mismatches[t]++;
    });
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Threads, SharedAesObject) {
    if (!usable("aes_ni_cipher")) GTEST_SKIP() << "this CPU cannot run aes_ni_cipher";
    Rng rng(1);
    BlockCipherObject *aes = make_aes(rng);
    const Bytes pt = rb(rng, 16 * 17);
    // Ciphertext and decrypted text are returned together, so encryption and decryption run over
    // the same key schedule at once and both are compared.
    shared_check([&] {
        Bytes ct(pt.size());
        aes->encrypt(aes, pt.data(), ct.data(), ct.size());
        Bytes back(ct.size());
        aes->decrypt(aes, ct.data(), back.data(), back.size());
        append(ct, back.data(), back.size());
        return ct;
    });
    aes->destructor(aes);
}

TEST(Threads, SharedGhashKeys) {
    Rng rng(2);
    const Bytes h = rb(rng, 16), y = rb(rng, 16), data = rb(rng, 16 * 37);
    {
        const auto &l = lib<api::ghash_tables>();
        ghashTable *t = nullptr;
        OK(l.ghash_expand_portable(h.data(), &t));
        shared_check([&] {
            Bytes out(16);
            l.ghash_portable(out.data(), data.data(), data.size(), y.data(), t);
            return out;
        });
        l.ghash_destroy_portable(t);
    }
    // A plain condition and not a skip, because the table variant above has already been tested
    // and its result should stand.
    if (usable("ghash_carryless")) {
        const auto &l = lib<api::ghash_carryless>();
        ghashPowers *k = nullptr;
        OK(l.ghash_expand_clmul(h.data(), &k));
        shared_check([&] {
            Bytes out(16);
            l.ghash_clmul(out.data(), data.data(), data.size(), y.data(), k);
            return out;
        });
        l.ghash_destroy_clmul(k);
    }
}

template <class S>
void shared_digest(const HashFns<S> &h, const Bytes &msg) {
    // The update is finished before any thread starts; from then on the state is only passed to
    // digest, through a const pointer. A digest that finalised the state in place would change
    // later results and race with the other threads.
    S *st = nullptr;
    OK(h.init(&st));
    OK(h.update(st, msg.data(), msg.size()));
    shared_check([&] {
        Bytes out(h.out_len);
        if (h.digest(st, out.data()) != 0) return Bytes{};
        return out;
    });
    h.destroy(st);
}

// Digests of one hash object from several threads while nobody updates it.
TEST(Threads, SharedHashDigests) {
    Rng rng(3);
    // 333 is no multiple of the block sizes: 5 * 64 + 13 for the hashes with 64-byte blocks and 20
    // * 16 + 13 for MD2. Each shared state therefore holds a partly filled block that every digest
    // has to pad without disturbing it.
    const Bytes msg = rb(rng, 333);
    shared_digest(sha256_fns(), msg);
    shared_digest(md5_fns(), msg);
    shared_digest(md4_fns(), msg);
    shared_digest(md2_fns(), msg);
    shared_digest(ripemd160_fns(), msg);
    const auto &l = lib<api::keccak_sponge>();
    // The state type is named because it cannot be deduced from a braced list.
    shared_digest<keccakState>(
        {[init = l.keccak_init](keccakState **p) { return init(p, 64, 24); }, l.keccak_absorb,
         [dig = l.keccak_digest](const keccakState *s, uint8_t *o) { return dig(s, o, 32, 0x06); }, l.keccak_copy,
         l.keccak_destroy, 32},
        msg);
}

// The PBKDF2-HMAC assists over one prepared pair of keyed states, each thread
// with its own first and final digests.
TEST(Threads, SharedPbkdf2Pairs) {
    Rng rng(4);
    // The HMAC inner and outer pads. The 32-byte key changes only the first half of each; the rest
    // keeps the plain pad value, which equals padding the key with zeros to 64 bytes. SHA-256 and
    // MD5 both have 64-byte blocks, so one pair of pads serves both.
    Bytes ipad(64, 0x36), opad(64, 0x5c);
    const Bytes key = rb(rng, 32);
    for (size_t i = 0; i < key.size(); i++) ipad[i] ^= key[i], opad[i] ^= key[i];
    {
        const auto &l = lib<api::sha256_hash>();
        sha256State *inner = nullptr, *outer = nullptr;
        OK(l.SHA256_init(&inner));
        OK(l.SHA256_init(&outer));
        // After exactly one block each, the two states hold everything HMAC needs from the key.
        // The assist starts from them in every call, so it must leave them as they are.
        OK(l.SHA256_update(inner, ipad.data(), 64));
        OK(l.SHA256_update(outer, opad.data(), 64));
        const Bytes u1 = rb(rng, 32);
        auto assist = l.SHA256_pbkdf2_hmac_assist;
        shared_check(
            [&] {
                // Each call works on its own copy of the first digest and its own output, which
                // leaves the two keyed states as the only library objects shared between threads.
                Bytes first = u1, out(32);
                if (assist(inner, outer, first.data(), out.data(), 40, 32) != 0) return Bytes{};
                return out;
            },
            10);
        l.SHA256_destroy(inner);
        l.SHA256_destroy(outer);
    }
    {
        const auto &l = lib<api::md5_hash>();
        md5State *inner = nullptr, *outer = nullptr;
        OK(l.MD5_init(&inner));
        OK(l.MD5_init(&outer));
        OK(l.MD5_update(inner, ipad.data(), 64));
        OK(l.MD5_update(outer, opad.data(), 64));
        const Bytes u1 = rb(rng, 16);
        auto assist = l.MD5_pbkdf2_hmac_assist;
        shared_check(
            [&] {
                // The MD5 assist takes no digest size, and its buffers are 16 bytes.
                Bytes first = u1, out(16);
                if (assist(inner, outer, first.data(), out.data(), 40) != 0) return Bytes{};
                return out;
            },
            10);
        l.MD5_destroy(inner);
        l.MD5_destroy(outer);
    }
}

// scryptROMix lanes in parallel with the reentrant Salsa20/8 core, as a host
// running p > 1 would; and the core itself from many threads.
TEST(Threads, ScryptLanesInParallel) {
    auto romix = lib<api::scrypt_kdf>().scryptROMix;
    auto core = lib<api::salsa20_stream>().Salsa20_8_core;
    Rng rng(5);
    std::vector<Bytes> lanes;
    for (int t = 0; t < kThreads; t++) lanes.push_back(rb(rng, 128));
    // The expected results are filled one lane at a time before the threads start, while got is
    // sized in advance so that each thread assigns only its own element.
    std::vector<Bytes> expected, got(kThreads);
    for (const auto &in : lanes) {
        Bytes out(in.size());
        OK(romix(in.data(), out.data(), in.size(), 64, core));
        expected.push_back(out);
    }
    on_threads([&](int t) {
        Bytes out(lanes[t].size());
        // A lane that fails leaves got[t] empty, which the comparison after the join reports for
        // that lane.
        if (romix(lanes[t].data(), out.data(), out.size(), 64, core) == 0) got[t] = out;
    });
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(got[t], expected[t]) << "lane " << t;
    const Bytes x = rb(rng, 64), y = rb(rng, 64);
    // The two 64-byte inputs are shared and only read, and each call has its own output. A core
    // that kept scratch data in static storage would show up here as a race or a mismatch.
    shared_check([&] {
        Bytes out(64);
        core(x.data(), y.data(), out.data());
        return out;
    });
}
