// Allocation failures: this program replaces calloc, malloc and posix_memalign
// for the whole process (the deliverables, loaded with dlopen, bind to these
// definitions) and makes the k-th call after arming fail, for k = 1, 2, 3...
// until an operation gets all it asks for. For every create operation (and the
// data functions with per-call scratch memory) each failure must give the
// documented result, leave the caller's pointer as documented, and leave no
// allocation behind; the successful run's object must free everything it took.
// The tracking below finds leaks in any build; the asan build adds LeakSanitizer.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>

#include "api.hpp"
#include "common.hpp"

// ---- the interposed allocator ----------------------------------------------

namespace alloc_hook {

using MallocFn = void *(*)(size_t);
using CallocFn = void *(*)(size_t, size_t);
using MemalignFn = int (*)(void **, size_t, size_t);
using FreeFn = void (*)(void *);

MallocFn next_malloc;
CallocFn next_calloc;
MemalignFn next_memalign;
FreeFn next_free;

// dlsym may allocate while the real functions are being looked up.
alignas(64) char bootstrap[8192];
size_t bootstrap_used;
bool resolving;

void *bootstrap_alloc(size_t n) {
    n = (n + 63) & ~size_t(63);
    if (bootstrap_used + n > sizeof bootstrap) return nullptr;
    void *p = bootstrap + bootstrap_used;
    bootstrap_used += n;
    return p;
}
bool from_bootstrap(const void *p) {
    return p >= static_cast<const void *>(bootstrap) && p < static_cast<const void *>(bootstrap + sizeof bootstrap);
}

void resolve() {
    if (next_free != nullptr || resolving) return;
    resolving = true;
    next_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    next_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    next_memalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    next_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

// Armed only on the testing thread and only around the call under test.
thread_local bool armed;
thread_local long calls;    // allocation calls seen while armed
thread_local long fail_at;  // the call number that fails (1-based); 0 = none
thread_local bool failed;   // whether the failure was injected

constexpr int kMaxLive = 256;
void *live[kMaxLive];  // what was allocated while armed and is not yet freed
int live_count;

bool should_fail() {
    if (!armed) return false;
    if (++calls == fail_at) {
        failed = true;
        return true;
    }
    return false;
}
void track(void *p) {
    if (p == nullptr || !armed) return;
    if (live_count < kMaxLive) live[live_count++] = p;
}
void untrack(void *p) {
    for (int i = 0; i < live_count; i++)
        if (live[i] == p) {
            live[i] = live[--live_count];
            return;
        }
}

void arm(long k) {
    calls = 0;
    fail_at = k;
    failed = false;
    live_count = 0;
    armed = true;
}
// Stops counting; allocations made while armed stay tracked until freed.
void disarm() { armed = false; }

// The order of frees, while recording (for the stop operations' order).
thread_local bool recording;
constexpr int kMaxFreed = 64;
const void *freed[kMaxFreed];
int freed_count;

// The failing call number of the current run; `during` arms only around the
// exported call itself, so the test's own allocations are never counted.
long current_k;
template <class F>
auto during(F f) {
    arm(current_k);
    auto r = f();
    disarm();
    return r;
}

}  // namespace alloc_hook

extern "C" {

void *malloc(size_t n) {
    using namespace alloc_hook;
    resolve();
    if (next_malloc == nullptr) return bootstrap_alloc(n);
    if (should_fail()) return nullptr;
    void *p = next_malloc(n);
    track(p);
    return p;
}

void *calloc(size_t n, size_t size) {
    using namespace alloc_hook;
    resolve();
    if (next_calloc == nullptr) return bootstrap_alloc(n * size);  // zero-filled static memory
    if (should_fail()) return nullptr;
    void *p = next_calloc(n, size);
    track(p);
    return p;
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    using namespace alloc_hook;
    resolve();
    if (should_fail()) return ENOMEM;
    const int rc = next_memalign(out, alignment, size);
    if (rc == 0) track(*out);
    return rc;
}

void free(void *p) {
    using namespace alloc_hook;
    if (p == nullptr || from_bootstrap(p)) return;
    resolve();
    if (recording && freed_count < kMaxFreed) freed[freed_count++] = p;
    untrack(p);
    next_free(p);
}

}  // extern "C"

// ---- the table of operations -------------------------------------------------

namespace {

using fctest::Bytes;

void *const kUntouched = reinterpret_cast<void *>(uintptr_t(0x5a5a5a5a5a5a5a50));

enum class OnFailure {
    null_pointer,  // the pointer at pstate holds null
    untouched,     // the pointer at pstate is not written
    no_pointer,    // a data function: only the result tells
};

// One operation under injection. `setup` runs unarmed (ciphers for the modes);
// `create` is the armed call, storing through `slot` what the caller's pointer
// variable holds afterwards; `release` frees what a successful call made;
// `cleanup` frees what setup made if the call failed (the cipher stays with the
// host when a mode start fails).
struct Op {
    const char *name;
    const char *lib;
    OnFailure on_failure;
    int oom_result;  // what a failed allocation returns
    std::function<void *()> setup;
    std::function<int(void *ctx, void **slot)> create;
    std::function<void(void *ctx, void *obj)> release;
    std::function<void(void *ctx)> cleanup;
    bool makes_object = true;  // false: even the successful call leaves null at pstate
};

BlockCipherObject *make_aes(size_t key_len) {
    Bytes key(key_len, 0x42);
    BlockCipherObject *obj = nullptr;
    EXPECT_EQ(fctest::lib<api::aes_ni_cipher>().AESNI_start_operation(key.data(), key.size(), &obj), STATUS_OK);
    return obj;
}
void destroy_cipher(void *c) {
    auto *obj = static_cast<BlockCipherObject *>(c);
    obj->destructor(obj);
}

// Binds `fn` of the deliverable first (opening it unarmed), then makes the armed call.
#define AF_CALL(deliverable, fn, ...)                               \
    ([&] {                                                          \
        auto f_ = fctest::lib<api::deliverable>().fn;               \
        return alloc_hook::during([&] { return f_(__VA_ARGS__); }); \
    }())

// A create operation with no prerequisite object; null at pstate on failure.
template <class T>
void add(std::vector<Op> &v, const char *name, const char *lib, int (*call)(T **), void (*destroy)(T *),
         bool makes_object = true) {
    v.push_back({name, lib, OnFailure::null_pointer, STATUS_OUT_OF_MEMORY, [] { return static_cast<void *>(nullptr); },
                 [call](void *, void **slot) { return call(reinterpret_cast<T **>(slot)); },
                 [destroy](void *, void *obj) { destroy(static_cast<T *>(obj)); }, [](void *) {}, makes_object});
}

// A mode start over a fresh AES object; the cipher stays with the caller when it fails.
template <class T>
void add_mode(std::vector<Op> &v, const char *name, const char *lib, int (*call)(BlockCipherObject *, T **),
              void (*stop)(T *), OnFailure on_failure = OnFailure::null_pointer) {
    v.push_back({name, lib, on_failure, STATUS_OUT_OF_MEMORY, [] { return static_cast<void *>(make_aes(16)); },
                 [call](void *cipher, void **slot) {
                     return call(static_cast<BlockCipherObject *>(cipher), reinterpret_cast<T **>(slot));
                 },
                 [stop](void *, void *obj) { stop(static_cast<T *>(obj)); }, destroy_cipher});
}

// A data function with scratch memory: STATUS_OUT_OF_MEMORY and nothing left behind.
void add_scratch(std::vector<Op> &v, const char *name, const char *lib, int (*call)()) {
    v.push_back({name, lib, OnFailure::no_pointer, STATUS_OUT_OF_MEMORY, [] { return static_cast<void *>(nullptr); },
                 [call](void *, void **) { return call(); }, [](void *, void *) {}, [](void *) {}});
}

const uint8_t kKey[64] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88,
                          0x09, 0xcf, 0x4f, 0x3c, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

void add_families(std::vector<Op> &v) {
    (void)v;
    add<sha256State>(
        v, "SHA256_init", "sha256_hash", [](sha256State **p) { return AF_CALL(sha256_hash, SHA256_init, p); },
        [](sha256State *s) { fctest::lib<api::sha256_hash>().SHA256_destroy(s); });
    add<md5State>(
        v, "MD5_init", "md5_hash", [](md5State **p) { return AF_CALL(md5_hash, MD5_init, p); },
        [](md5State *s) { fctest::lib<api::md5_hash>().MD5_destroy(s); });
    add<md4State>(
        v, "md4_init", "md4_hash", [](md4State **p) { return AF_CALL(md4_hash, md4_init, p); },
        [](md4State *s) { fctest::lib<api::md4_hash>().md4_destroy(s); });
    add<md2State>(
        v, "md2_init", "md2_hash", [](md2State **p) { return AF_CALL(md2_hash, md2_init, p); },
        [](md2State *s) { fctest::lib<api::md2_hash>().md2_destroy(s); });
    add<ripemd160State>(
        v, "ripemd160_init", "ripemd160_hash",
        [](ripemd160State **p) { return AF_CALL(ripemd160_hash, ripemd160_init, p); },
        [](ripemd160State *s) { fctest::lib<api::ripemd160_hash>().ripemd160_destroy(s); });
    add<keccakState>(
        v, "keccak_init", "keccak_sponge",
        [](keccakState **p) { return AF_CALL(keccak_sponge, keccak_init, p, 64, 24); },
        [](keccakState *s) { fctest::lib<api::keccak_sponge>().keccak_destroy(s); });
    add<blake2bState>(
        v, "blake2b_init (keyed)", "blake2b_hash",
        [](blake2bState **p) { return AF_CALL(blake2b_hash, blake2b_init, p, kKey, 64, 64); },
        [](blake2bState *s) { fctest::lib<api::blake2b_hash>().blake2b_destroy(s); });
    add<blake2sState>(
        v, "blake2s_init (keyed)", "blake2s_hash",
        [](blake2sState **p) { return AF_CALL(blake2s_hash, blake2s_init, p, kKey, 32, 32); },
        [](blake2sState *s) { fctest::lib<api::blake2s_hash>().blake2s_destroy(s); });
    add<poly1305State>(
        v, "poly1305_init", "poly1305_mac",
        [](poly1305State **p) { return AF_CALL(poly1305_mac, poly1305_init, p, kKey, 16, kKey + 16, 16); },
        [](poly1305State *s) { fctest::lib<api::poly1305_mac>().poly1305_destroy(s); });
    add<chacha20State>(
        v, "chacha20_init", "chacha20_stream",
        [](chacha20State **p) { return AF_CALL(chacha20_stream, chacha20_init, p, kKey, 32, kKey + 32, 12); },
        [](chacha20State *s) { fctest::lib<api::chacha20_stream>().chacha20_destroy(s); });
    add_scratch(v, "hchacha20", "chacha20_stream", [] {
        uint8_t out[32];
        memset(out, 0xcc, sizeof out);
        const int rc = AF_CALL(chacha20_stream, hchacha20, kKey, kKey + 32, out);
        if (rc != STATUS_OK) {
            for (uint8_t b : out) EXPECT_EQ(b, 0xcc) << "output written by a failed call";
        }
        return rc;
    });
    add<salsa20State>(
        v, "Salsa20_stream_init", "salsa20_stream",
        [](salsa20State **p) { return AF_CALL(salsa20_stream, Salsa20_stream_init, kKey, 32, kKey + 32, 8, p); },
        [](salsa20State *s) { fctest::lib<api::salsa20_stream>().Salsa20_stream_destroy(s); });
    add<arc4State>(
        v, "ARC4_stream_init", "rc4_stream",
        [](arc4State **p) { return AF_CALL(rc4_stream, ARC4_stream_init, kKey, 16, p); },
        [](arc4State *s) { fctest::lib<api::rc4_stream>().ARC4_stream_destroy(s); });
    add<BlockCipherObject>(
        v, "DES_start_operation", "des_cipher",
        [](BlockCipherObject **p) { return AF_CALL(des_cipher, DES_start_operation, kKey, 8, p); },
        [](BlockCipherObject *c) { destroy_cipher(c); });
    // the allocation comes before the key-length check
    add<BlockCipherObject>(
        v, "DES_start_operation (bad key length)", "des_cipher",
        [](BlockCipherObject **p) {
            const int rc = AF_CALL(des_cipher, DES_start_operation, kKey, 7, p);
            return rc == STATUS_BAD_KEY_LENGTH && *p == nullptr ? STATUS_OK : rc;
        },
        [](BlockCipherObject *) {}, false);
    add<BlockCipherObject>(
        v, "DES3_start_operation/16", "tdes_cipher",
        [](BlockCipherObject **p) { return AF_CALL(tdes_cipher, DES3_start_operation, kKey, 16, p); },
        [](BlockCipherObject *c) { destroy_cipher(c); });
    add<BlockCipherObject>(
        v, "DES3_start_operation/24", "tdes_cipher",
        [](BlockCipherObject **p) { return AF_CALL(tdes_cipher, DES3_start_operation, kKey, 24, p); },
        [](BlockCipherObject *c) { destroy_cipher(c); });
    add<BlockCipherObject>(
        v, "ARC2_start_operation", "rc2_cipher",
        [](BlockCipherObject **p) { return AF_CALL(rc2_cipher, ARC2_start_operation, kKey, 16, 128, p); },
        [](BlockCipherObject *c) { destroy_cipher(c); });
    add_mode<cfbState>(
        v, "CFB_start_operation", "cfb_mode",
        [](BlockCipherObject *c, cfbState **p) { return AF_CALL(cfb_mode, CFB_start_operation, c, kKey, 16, 1, p); },
        [](cfbState *s) { fctest::lib<api::cfb_mode>().CFB_stop_operation(s); });
    add_mode<ofbState>(
        v, "OFB_start_operation", "ofb_mode",
        [](BlockCipherObject *c, ofbState **p) { return AF_CALL(ofb_mode, OFB_start_operation, c, kKey, 16, p); },
        [](ofbState *s) { fctest::lib<api::ofb_mode>().OFB_stop_operation(s); });
    add_mode<ocbState>(
        v, "OCB_start_operation", "ocb_mode",
        [](BlockCipherObject *c, ocbState **p) { return AF_CALL(ocb_mode, OCB_start_operation, c, kKey, 16, p); },
        [](ocbState *s) { fctest::lib<api::ocb_mode>().OCB_stop_operation(s); });
    add_scratch(v, "scryptROMix", "scrypt_kdf", [] {
        auto core = fctest::lib<api::salsa20_stream>().Salsa20_8_core;
        uint8_t in[128] = {1}, out[128];
        return AF_CALL(scrypt_kdf, scryptROMix, in, out, sizeof in, 16, core);
    });
}

std::vector<Op> ops() {
    std::vector<Op> v;
    auto none = [] { return static_cast<void *>(nullptr); };
    auto nothing = [](void *) {};

    for (size_t key_len : {16, 24, 32}) {
        v.push_back({key_len == 16   ? "AESNI_start_operation/128"
                     : key_len == 24 ? "AESNI_start_operation/192"
                                     : "AESNI_start_operation/256",
                     "aes_ni_cipher", OnFailure::null_pointer, STATUS_OUT_OF_MEMORY, none,
                     [key_len](void *, void **slot) {
                         static const uint8_t key[32] = {1};
                         auto fn = fctest::lib<api::aes_ni_cipher>().AESNI_start_operation;
                         return alloc_hook::during(
                             [&] { return fn(key, key_len, reinterpret_cast<BlockCipherObject **>(slot)); });
                     },
                     [](void *, void *obj) { destroy_cipher(obj); }, nothing});
    }
    v.push_back(
        {"CBC_start_operation", "cbc_mode", OnFailure::null_pointer, STATUS_OUT_OF_MEMORY,
         [] { return static_cast<void *>(make_aes(16)); },
         [](void *cipher, void **slot) {
             static const uint8_t iv[16] = {2};
             auto fn = fctest::lib<api::cbc_mode>().CBC_start_operation;
             return alloc_hook::during([&] {
                 return fn(static_cast<BlockCipherObject *>(cipher), iv, 16, reinterpret_cast<cbcState **>(slot));
             });
         },
         [](void *, void *obj) { fctest::lib<api::cbc_mode>().CBC_stop_operation(static_cast<cbcState *>(obj)); },
         destroy_cipher});
    v.push_back(
        {"CTR_start_operation", "ctr_mode", OnFailure::untouched, STATUS_OUT_OF_MEMORY,
         [] { return static_cast<void *>(make_aes(16)); },
         [](void *cipher, void **slot) {
             static const uint8_t icb[16] = {3};
             auto fn = fctest::lib<api::ctr_mode>().CTR_start_operation;
             return alloc_hook::during([&] {
                 return fn(static_cast<BlockCipherObject *>(cipher), icb, 16, 12, 4, 0,
                           reinterpret_cast<ctrState **>(slot));
             });
         },
         [](void *, void *obj) { fctest::lib<api::ctr_mode>().CTR_stop_operation(static_cast<ctrState *>(obj)); },
         destroy_cipher});
    v.push_back({"ghash_expand_portable", "ghash_tables", OnFailure::null_pointer, STATUS_OUT_OF_MEMORY, none,
                 [](void *, void **slot) {
                     static const uint8_t h[16] = {4};
                     auto fn = fctest::lib<api::ghash_tables>().ghash_expand_portable;
                     return alloc_hook::during([&] { return fn(h, reinterpret_cast<ghashTable **>(slot)); });
                 },
                 [](void *, void *obj) {
                     fctest::lib<api::ghash_tables>().ghash_destroy_portable(static_cast<ghashTable *>(obj));
                 },
                 nothing});
    v.push_back({"ghash_expand_clmul", "ghash_carryless", OnFailure::null_pointer, STATUS_OUT_OF_MEMORY, none,
                 [](void *, void **slot) {
                     static const uint8_t h[16] = {5};
                     auto fn = fctest::lib<api::ghash_carryless>().ghash_expand_clmul;
                     return alloc_hook::during([&] { return fn(h, reinterpret_cast<ghashPowers **>(slot)); });
                 },
                 [](void *, void *obj) {
                     fctest::lib<api::ghash_carryless>().ghash_destroy_clmul(static_cast<ghashPowers *>(obj));
                 },
                 nothing});
    // Scratch memory only: -1 and an untouched output on a failed allocation.
    v.push_back({"pkcs1_decode", "pkcs1_unpad", OnFailure::no_pointer, -1, none,
                 [](void *, void **) {
                     Bytes em(64, 0x11), sentinel(8, 0xee), out(64, 0xcc);
                     em[0] = 0, em[1] = 2, em[40] = 0;
                     auto fn = fctest::lib<api::pkcs1_unpad>().pkcs1_decode;
                     const int r = alloc_hook::during(
                         [&] { return fn(em.data(), em.size(), sentinel.data(), sentinel.size(), 0, out.data()); });
                     if (r == -1) {
                         EXPECT_EQ(out, Bytes(64, 0xcc)) << "output written by a failed call";
                     } else {
                         EXPECT_EQ(r, 41);
                     }
                     return r == 41 ? 0 : r;
                 },
                 [](void *, void *) {}, nothing});
    add_families(v);
    return v;
}

// Whether this CPU runs the deliverable (and, for a mode, the AES object it
// runs over). A deliverable missing from the build fails when it is bound.
bool runnable(const char *lib) {
    const bool mode = std::string(lib).ends_with("_mode");
    return fctest::cpu_allows(lib) && (!mode || fctest::cpu_allows("aes_ni_cipher"));
}

}  // namespace

TEST(AllocFailure, EveryCreateOperationFailsCleanlyAtEachAllocation) {
    int covered = 0;
    for (const Op &op : ops()) {
        if (!runnable(op.lib)) {
            std::printf("[ skipped  ] %s: this CPU cannot run %s\n", op.name, op.lib);
            continue;
        }
        SCOPED_TRACE(op.name);
        covered++;
        bool succeeded = false;
        long k = 1;
        for (; k <= 64 && !succeeded; k++) {
            SCOPED_TRACE("failing allocation call " + std::to_string(k));
            void *ctx = op.setup();
            void *slot = kUntouched;
            alloc_hook::current_k = k;
            const int rc = op.create(ctx, &slot);
            if (alloc_hook::failed) {
                EXPECT_EQ(rc, op.oom_result);
                if (op.on_failure == OnFailure::null_pointer) {
                    EXPECT_EQ(slot, nullptr);
                } else if (op.on_failure == OnFailure::untouched) {
                    EXPECT_EQ(slot, kUntouched);
                }
                EXPECT_EQ(alloc_hook::live_count, 0) << "allocations left behind by a failed call";
                op.cleanup(ctx);
            } else {
                succeeded = true;
                EXPECT_EQ(rc, 0);
                if (!op.makes_object) {
                    EXPECT_EQ(slot, nullptr);
                } else if (op.on_failure != OnFailure::no_pointer) {
                    EXPECT_NE(slot, kUntouched);
                    EXPECT_NE(slot, nullptr);
                    if (slot != nullptr && slot != kUntouched) op.release(ctx, slot);
                }
                EXPECT_EQ(alloc_hook::live_count, 0) << "the object did not free everything it allocated";
            }
        }
        EXPECT_TRUE(succeeded) << "no run got all its allocations";
        // every operation allocates, so the first call at least must have failed
        EXPECT_GE(k, 3) << "no allocation failure was injected";
        std::printf("[ injected ] %s: %ld failing allocation(s), then success\n", op.name, k - 2);
    }
    EXPECT_GT(covered, 0);
}

// CFB_stop_operation frees next_iv, then keyStream, then the object (after the
// cipher's destructor, whose own frees come first).
TEST(AllocFailure, CfbStopFreesInOrder) {
    if (!runnable("cfb_mode")) GTEST_SKIP() << "cfb_mode or its AES object is not available here";
    cfbState *state = nullptr;
    ASSERT_EQ(fctest::lib<api::cfb_mode>().CFB_start_operation(make_aes(16), kKey, 16, 16, &state), STATUS_OK);
    // Fields in order: cipher, segment_len, usedKeyStream, keyStream, next_iv.
    void *const *fields = reinterpret_cast<void *const *>(state);
    const void *const want[] = {fields[4], fields[3], state};
    alloc_hook::freed_count = 0;
    alloc_hook::recording = true;
    EXPECT_EQ(fctest::lib<api::cfb_mode>().CFB_stop_operation(state), STATUS_OK);
    alloc_hook::recording = false;
    ASSERT_GE(alloc_hook::freed_count, 3);
    EXPECT_EQ(std::vector<const void *>(alloc_hook::freed + alloc_hook::freed_count - 3,
                                        alloc_hook::freed + alloc_hook::freed_count),
              std::vector<const void *>(want, want + 3));
}

// The hooks themselves: a failure is injected exactly at the chosen call, and
// only while armed.
TEST(AllocFailure, HookFailsExactlyTheChosenCall) {
    alloc_hook::arm(2);
    void *a = malloc(10);
    void *b = calloc(1, 10);
    void *c = nullptr;
    const int rc = posix_memalign(&c, 16, 32);
    alloc_hook::disarm();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(alloc_hook::live_count, 2);
    free(a);
    free(c);
    EXPECT_EQ(alloc_hook::live_count, 0);
    void *d = malloc(1);  // unarmed: never fails
    EXPECT_NE(d, nullptr);
    free(d);
}
