// Constant-time check of the paths valgrind cannot run (AVX-512, VAES,
// VPCLMULQDQ, the SHA extensions), natively, under MemorySanitizer. The
// deliverables and this program are built with -fsanitize=memory; each case
// marks its secret inputs uninitialised (__msan_poison) and runs the operation.
// MemorySanitizer propagates that mark through arithmetic and the vector
// instructions, and reports every conditional branch and every memory address
// computed from it. Outputs are declassified (__msan_unpoison) and must equal a
// run on unmarked inputs, so a case cannot pass by doing nothing.
//
// Each case runs in a child process with reports made recoverable; the parent
// reads the child's reports and fails the case on any report whose innermost
// frame is not one of the case's justified sites, and fails a canary that is
// not reported (proving that the check sees a secret branch and a secret index).
//
// Everything here is plain C and C++ without the standard library's compiled
// parts, which are not instrumented. Key expansion stays with the valgrind check:
// AESKEYGENASSIST is checked strictly by MemorySanitizer, so the AES cases mark
// the expanded round keys instead of the key.
#include <dlfcn.h>
#include <sanitizer/msan_interface.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "api.hpp"

namespace {

constexpr size_t kMaxOut = 1 << 16;

struct Out {
    uint8_t bytes[kMaxOut];
    size_t len = 0;
    void add(const void *p, size_t n) {
        if (getenv("CTMSAN_DEBUG"))
            fprintf(stderr, "  output of %zu bytes, first poisoned byte at %ld\n", n, long(__msan_test_shadow(p, n)));
        __msan_unpoison(p, n);  // declassify
        if (len + n > kMaxOut) abort();
        memcpy(bytes + len, p, n);
        len += n;
    }
};

bool g_secret = false;  // whether this run marks its secrets
void secret(const void *p, size_t n) {
    if (g_secret) __msan_poison(p, n);
}

void pattern(uint8_t *b, size_t n, uint8_t seed) {
    uint32_t x = 0x9e3779b9u * (seed + 1u);
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = uint8_t(x >> 11);
    }
}

const char *g_lib_dir = nullptr;

// A deliverable opened from g_lib_dir with its binding table; a missing library
// or export ends the run.
template <class Api>
Api open_lib() {
    char path[1024];
    snprintf(path, sizeof path, "%s/lib%s.so", g_lib_dir, Api::kName);
    void *h = dlopen(path, RTLD_NOW);
    if (h == nullptr) {
        fprintf(stderr, "cannot open %s: %s\n", path, dlerror());
        exit(3);
    }
    return Api([h](const char *name) {
        void *p = dlsym(h, name);
        if (p == nullptr) {
            fprintf(stderr, "missing symbol %s\n", name);
            exit(3);
        }
        return p;
    });
}

[[maybe_unused]] void must(int rc) {
    if (rc != STATUS_OK) {
        fprintf(stderr, "call failed with status %d\n", rc);
        exit(3);
    }
}

// ---- canaries --------------------------------------------------------------

[[gnu::noinline]] int canary_branch(const uint8_t *s) {
    volatile int r = 0;
    if (s[0] & 1)
        r = r + 3;
    else
        r = r + 5;
    return r;
}

[[gnu::noinline]] int canary_index(const uint8_t *s) {
    static const uint8_t table[256] = {1, 2, 3, 4, 5, 6, 7, 8};
    volatile const uint8_t *t = table;
    return t[s[0]];
}

void run_canary(int (*fn)(const uint8_t *), Out &out) {
    uint8_t s[1] = {7};
    secret(s, 1);
    const int r = fn(s);
    out.add(&r, sizeof r);
}
void run_canary_branch(Out &out) { run_canary(canary_branch, out); }
void run_canary_index(Out &out) { run_canary(canary_index, out); }

// ---- the cases ---------------------------------------------------------------

// Lengths that reach every step of a wide path: whole vectors, groups of them,
// and tails.
constexpr size_t kLengths[] = {1, 15, 16, 17, 63, 64, 65, 100, 255, 256, 257, 1000, 1024, 1099};

void run_strxor(Out &out) {
    const auto lib = open_lib<flatcrypt::api::xor_bytes>();
    static uint8_t a[1100], b[1100], r[1100];
    for (size_t len : kLengths) {
        pattern(a, len, 1);
        pattern(b, len, 2);
        secret(a, len);
        secret(b, len);
        lib.strxor(a, b, r, len);
        out.add(r, len);
        lib.strxor_c(a, 0x5c, r, len);
        out.add(r, len);
    }
}

// AES through the head, all key sizes, both directions: the round-key tables
// (behind the head, as the object lays them out) and the data are secret. The
// block counts reach every step of each path: passes of two and of four
// eight-block units (several in one call), the remaining one, two or three
// units in one pass, and single blocks after each.
struct AesObject {
    BlockCipherObject head;
    uint8_t *enc_round_keys;
    uint8_t *dec_round_keys;
    uint32_t round_count;
};

constexpr size_t kAesBlockCounts[] = {1, 3, 4, 7, 8, 9, 16, 17, 24, 31, 32, 40, 63, 72};

BlockCipherObject *secret_aes(const flatcrypt::api::aes_ni_cipher &lib, size_t key_len) {
    static uint8_t key[32];
    pattern(key, key_len, 1);
    BlockCipherObject *obj = nullptr;
    must(lib.AESNI_start_operation(key, key_len, &obj));
    auto *aes = reinterpret_cast<AesObject *>(obj);
    secret(aes->enc_round_keys, 16 * (aes->round_count + 1));
    secret(aes->dec_round_keys, 16 * (aes->round_count + 1));
    return obj;
}

// Page-aligned memory for buffers placed across a page boundary, where the
// wide paths keep short calls and CTR's buffers to 128-bit accesses.
alignas(4096) uint8_t g_pages[4 * 4096];

void run_aes(Out &out) {
    const auto lib = open_lib<flatcrypt::api::aes_ni_cipher>();
    static uint8_t in[16 * 72], res[16 * 72];
    for (size_t key_len : {16, 24, 32}) {
        BlockCipherObject *obj = secret_aes(lib, key_len);
        for (size_t blocks : kAesBlockCounts) {
            pattern(in, 16 * blocks, uint8_t(blocks));
            secret(in, 16 * blocks);
            must(obj->encrypt(obj, in, res, 16 * blocks));
            out.add(res, 16 * blocks);
            must(obj->decrypt(obj, res, in, 16 * blocks));
            out.add(in, 16 * blocks);
        }
        for (size_t blocks : {1, 4, 8, 12}) {
            uint8_t *across = g_pages + 4096 - 48, *across2 = g_pages + 3 * 4096 - 16;
            pattern(across, 16 * blocks, uint8_t(blocks));
            secret(across, 16 * blocks);
            must(obj->encrypt(obj, across, across2, 16 * blocks));
            out.add(across2, 16 * blocks);
            must(obj->decrypt(obj, across2, across2, 16 * blocks));
            out.add(across2, 16 * blocks);
        }
        must(obj->destructor(obj));
    }
}

// CTR over AES with secret round keys and data (the counter block is public):
// whole keystream buffers in long calls, and calls of every length class that
// leave keystream over (wide and masked XOR tails, refills inside a call).
void run_ctr(Out &out) {
    const auto aes = open_lib<flatcrypt::api::aes_ni_cipher>();
    const auto lib = open_lib<flatcrypt::api::ctr_mode>();
    static uint8_t icb[16], in[4096], res[4096];
    pattern(icb, 16, 2);
    icb[15] = 0xE0;  // the first refills cross a carry out of the low byte
    ctrState *st = nullptr;
    must(lib.CTR_start_operation(secret_aes(aes, 16), icb, 16, 8, 8, 0, &st));
    pattern(in, sizeof in, 3);
    secret(in, sizeof in);
    size_t off = 0;
    for (size_t piece : {1, 15, 16, 17, 63, 64, 65, 100, 127, 128, 129, 256, 1024, 255, 31, 33}) {
        must(lib.CTR_encrypt(st, in + off, res + off, piece));
        off += piece;
    }
    must(lib.CTR_encrypt(st, in + off, res + off, sizeof in - off));
    out.add(res, sizeof res);
    must(lib.CTR_stop_operation(st));

    // The same with the counter blocks and keystream moved across page
    // boundaries through the object's layout, as the allocator may place them.
    struct Layout {
        BlockCipherObject *cipher;
        uint8_t *counterBlocks;
        uint8_t *counter;
        uint64_t counter_len;
        int32_t littleEndian;
        uint8_t *keyStream;
    };
    must(lib.CTR_start_operation(secret_aes(aes, 16), icb, 16, 8, 8, 0, &st));
    auto *layout = reinterpret_cast<Layout *>(st);
    const Layout saved = *layout;
    uint8_t *blocks = g_pages + 4096 - 48, *keystream = g_pages + 2 * 4096 - 16;
    memcpy(blocks, saved.counterBlocks, 128);
    memcpy(keystream, saved.keyStream, 128);
    layout->counterBlocks = blocks;
    layout->counter = blocks + (saved.counter - saved.counterBlocks);
    layout->keyStream = keystream;
    must(lib.CTR_encrypt(st, in, res, 700));
    must(lib.CTR_encrypt(st, in + 700, res + 700, 77));
    out.add(res, 777);
    *layout = saved;
    must(lib.CTR_stop_operation(st));
}

// GHASH with a secret H, data and starting value. The wide paths run passes of
// 16 blocks, then a tail of 1 to 15 in registers chosen by its length, over
// powers computed as far as the call needs: every count to 50 reaches each tail
// alone and after one and two passes; longer calls run many passes.
void run_ghash(Out &out) {
    const auto lib = open_lib<flatcrypt::api::ghash_carryless>();
    static uint8_t h[16], y0[16], data[16 * 300], y[16];
    pattern(h, 16, 1);
    pattern(y0, 16, 2);
    secret(h, 16);
    secret(y0, 16);
    ghashPowers *powers = nullptr;
    must(lib.ghash_expand_clmul(h, &powers));
    auto hash = [&](size_t blocks) {
        pattern(data, 16 * blocks, uint8_t(blocks));
        secret(data, 16 * blocks);
        must(lib.ghash_clmul(y, data, 16 * blocks, y0, powers));
        out.add(y, 16);
    };
    for (size_t blocks = 0; blocks <= 50; blocks++) hash(blocks);
    for (size_t blocks : {64, 100, 255, 256, 300}) hash(blocks);
    must(lib.ghash_destroy_clmul(powers));
}

// SHA-256 over secret messages: every fill level of the last block (one and two
// compressions in the finalisation, with and without whole blocks before it),
// single blocks and long runs of blocks in one update, a buffer filled before a
// run; copies and repeated digests. Then the PBKDF2 assist over objects
// prepared from a secret key block (its rounds in registers) and over objects
// with secret bytes still buffered (the update and finalisation on copies), at
// several iteration counts, with a secret U1.
void run_sha256(Out &out) {
    const auto lib = open_lib<flatcrypt::api::sha256_hash>();
    const auto init = lib.SHA256_init;
    const auto update = lib.SHA256_update;
    const auto digest = lib.SHA256_digest;
    const auto copy = lib.SHA256_copy;
    const auto destroy = lib.SHA256_destroy;
    const auto assist = lib.SHA256_pbkdf2_hmac_assist;
    static uint8_t msg[4096], d[32];
    sha256State *a = nullptr, *b = nullptr;
    must(init(&a));
    must(init(&b));
    size_t lengths[140];
    size_t count = 0;
    for (size_t len = 0; len <= 130; len++) lengths[count++] = len;
    for (size_t len : {191, 192, 1000, 1099, 4096}) lengths[count++] = len;
    for (size_t i = 0; i < count; i++) {
        const size_t len = lengths[i];
        pattern(msg, len, uint8_t(len));
        secret(msg, len);
        sha256State *fresh = nullptr;
        must(init(&fresh));
        must(copy(fresh, a));
        must(copy(fresh, b));
        must(destroy(fresh));
        must(update(a, msg, len));      // whole blocks in one run, then the tail
        must(update(b, msg, len / 3));  // a partial buffer first, then a run
        must(update(b, msg + len / 3, len - len / 3));
        must(digest(a, d, 32));
        out.add(d, 32);
        must(digest(b, d, 32));
        out.add(d, 32);
    }
    must(destroy(a));
    must(destroy(b));

    uint8_t key[64 + 10], u1[32], t[32];
    pattern(key, sizeof key, 9);
    pattern(u1, 32, 10);
    secret(key, sizeof key);
    secret(u1, 32);
    for (size_t prefix : {64, 64 + 10}) {
        sha256State *inner = nullptr, *outer = nullptr;
        must(init(&inner));
        must(init(&outer));
        must(update(inner, key, prefix));
        for (size_t i = 0; i < prefix; i++) key[i] ^= 0x6a;
        must(update(outer, key, prefix));
        for (uint64_t c : {1, 2, 3, 50}) {
            must(assist(inner, outer, u1, t, c, 32));
            out.add(t, 32);
        }
        must(destroy(inner));
        must(destroy(outer));
    }
}

// ChaCha20 (both counter layouts, with seeks) and Salsa20 (both key sizes)
// with a secret key and nonce over secret data, in calls whose lengths reach
// every step of the block paths: one block, groups of 4, 8 and 16 lanes, runs
// of groups, a partial last block kept for the next call, and calls that start
// inside a block; a run across the 8-byte nonce's carry into word 13. Then
// HChaCha20 and the Salsa20/8 core.
constexpr size_t kStreamLengths[] = {1,   63,  64,  65,  100, 128,  129,  200,  256,  257,  300,
                                     448, 512, 513, 700, 960, 1024, 1025, 1100, 2048, 2049, 2100};

void run_chacha_salsa(Out &out) {
    const auto cha = open_lib<flatcrypt::api::chacha20_stream>();
    const auto sal = open_lib<flatcrypt::api::salsa20_stream>();
    static uint8_t key[32], nonce[16], in[4096], res[4096];
    pattern(key, 32, 1);
    pattern(nonce, 16, 2);
    secret(key, 32);
    secret(nonce, 16);
    auto encrypt = cha.chacha20_encrypt;
    for (size_t nonce_len : {8, 12}) {
        chacha20State *c = nullptr;
        must(cha.chacha20_init(&c, key, 32, nonce, nonce_len));
        // The 8-byte layout from block 2^32 - 20 on, across its carry into word 13.
        must(cha.chacha20_seek(c, 0, nonce_len == 8 ? 0xffffffffu - 20 : 5, 0));
        for (size_t len : kStreamLengths) {
            pattern(in, len, uint8_t(len));
            secret(in, len);
            if (nonce_len == 12 && len == 1100) must(cha.chacha20_seek(c, 0, 7, 33));
            must(encrypt(c, in, res, len));
            out.add(res, len);
        }
        must(cha.chacha20_destroy(c));
    }
    auto salsa = sal.Salsa20_stream_encrypt;
    for (size_t key_len : {16, 32}) {
        salsa20State *sa = nullptr;
        must(sal.Salsa20_stream_init(key, key_len, nonce, 8, &sa));
        for (size_t len : kStreamLengths) {
            pattern(in, len, uint8_t(len + 1));
            secret(in, len);
            must(salsa(sa, in, res, len));
            out.add(res, len);
        }
        must(sal.Salsa20_stream_destroy(sa));
    }
    uint8_t sub[32], block[64];
    must(cha.hchacha20(key, nonce, sub));
    out.add(sub, 32);
    pattern(in, 128, 9);
    secret(in, 128);
    must(sal.Salsa20_8_core(in, in + 64, block));
    out.add(block, 64);
}

// Poly1305 with a secret key over secret messages, long updates and short ones.
// Block counts reach every step of the long-update paths at either width: the
// shortest run each takes (13 blocks with IFMA, 40 with AVX2), short first
// groups, the second chain (4 groups and more) with an odd group left over;
// each message in one update, in halves, and after a partial block, so that
// the tag step also sees a final partial block.
const char *const kPoly1305Asserts[] = {"poly1305_accumulate", "poly1305_reduce", nullptr};
constexpr size_t kPoly1305Lengths[] = {1,           15,          16,           17,          64,
                                       255,         16 * 13,     16 * 17 + 3,  16 * 23 + 9, 16 * 40,
                                       16 * 41 + 7, 16 * 45 + 1, 16 * 66 + 15, 16 * 75 + 9, 4096};

void run_poly1305(Out &out) {
    const auto lib = open_lib<flatcrypt::api::poly1305_mac>();
    static uint8_t key[32], msg[4096], tag[16];
    pattern(key, 32, 1);
    secret(key, 32);
    for (size_t len : kPoly1305Lengths) {
        pattern(msg, len, uint8_t(len));
        secret(msg, len);
        for (size_t first : {len, len / 2, len < 3 ? len : 3}) {
            poly1305State *p = nullptr;
            must(lib.poly1305_init(&p, key, 16, key + 16, 16));
            must(lib.poly1305_update(p, msg, first));
            must(lib.poly1305_update(p, msg + first, len - first));
            must(lib.poly1305_digest(p, tag, 16));
            out.add(tag, 16);
            must(lib.poly1305_destroy(p));
        }
    }
}

struct Case {
    const char *name;
    void (*run)(Out &);
    bool canary;                   // must be reported
    const char *const *justified;  // innermost frames whose reports are expected, null-terminated
};

const char *const kNone[] = {nullptr};

const Case kCases[] = {
    {"canary: secret branch", run_canary_branch, true, kNone},
    {"canary: secret index", run_canary_index, true, kNone},
    {"strxor and strxor_c", run_strxor, false, kNone},
    {"AES encryption and decryption", run_aes, false, kNone},
    {"CTR over AES", run_ctr, false, kNone},
    {"GHASH carry-less", run_ghash, false, kNone},
    {"SHA-256 and its PBKDF2 assist", run_sha256, false, kNone},
    {"ChaCha20, HChaCha20, Salsa20 and its core", run_chacha_salsa, false, kNone},
    // The limb-bound assertions are part of the interface and test values
    // computed from the key and message; they never fire.
    {"Poly1305", run_poly1305, false, kPoly1305Asserts},
};

// Runs one case in a child; its outputs come back through shared memory and its
// reports through a temporary file. Returns the child's exit status.
int run_child(const Case &c, bool marked, Out *out, char *reports, size_t cap) {
    FILE *err = tmpfile();
    if (err == nullptr) abort();
    out->len = 0;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(err), 2);
        g_secret = marked;
        __msan_set_keep_going(1);  // report every site, not just the first
        c.run(*out);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rewind(err);
    const size_t n = fread(reports, 1, cap - 1, err);
    reports[n] = 0;
    fclose(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Counts the reports and those whose innermost frame is not justified.
void count_reports(const char *text, const char *const *justified, int *total, int *unjustified, FILE *log) {
    *total = *unjustified = 0;
    for (const char *p = strstr(text, "WARNING: MemorySanitizer"); p != nullptr;
         p = strstr(p + 1, "WARNING: MemorySanitizer")) {
        ++*total;
        const char *frame = strstr(p, "#0 ");
        const char *eol = frame ? strchr(frame, '\n') : nullptr;
        bool ok = false;
        for (const char *const *j = justified; frame && *j; j++) {
            const char *hit = strstr(frame, *j);
            if (hit && (!eol || hit < eol)) ok = true;
        }
        if (!ok) {
            ++*unjustified;
            if (frame) fprintf(log, "    report at %.*s\n", int(eol ? eol - frame : 200), frame);
        }
    }
}

}  // namespace

int main() {
    g_lib_dir = getenv("FLATCRYPT_LIB_DIR");
    if (g_lib_dir == nullptr) {
        fprintf(stderr, "set FLATCRYPT_LIB_DIR to the folder of the MemorySanitizer-built libraries\n");
        return 2;
    }
    static char reports[1 << 20];
    // Outputs of the reference run and of the marked run, shared with the children.
    void *shared = mmap(nullptr, 2 * sizeof(Out), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) abort();
    Out *ref = new (shared) Out, *got = ref + 1;
    new (got) Out;
    int failed = 0;
    for (const Case &c : kCases) {
        const int rc_ref = run_child(c, false, ref, reports, sizeof reports);
        int total_ref, bad_ref;
        count_reports(reports, kNone, &total_ref, &bad_ref, stdout);
        if (rc_ref != 0) fputs(reports, stdout);
        const int rc = run_child(c, true, got, reports, sizeof reports);
        int total, unjustified;
        count_reports(reports, c.justified, &total, &unjustified, stdout);
        if (getenv("CTMSAN_DEBUG")) fputs(reports, stdout);
        const bool same = ref->len == got->len && memcmp(ref->bytes, got->bytes, ref->len) == 0;
        bool ok;
        const char *why = "";
        if (rc_ref != 0 || total_ref != 0)
            ok = false, why = "fails on unmarked inputs";
        else if (rc != 0)
            ok = false, why = "the marked run did not finish";
        else if (!same)
            ok = false, why = "the marked run gave different outputs";
        else if (c.canary)
            ok = total > 0, why = ok ? "" : "not reported: the check is blind";
        else
            ok = unjustified == 0, why = ok ? "" : "secret-dependent branch or address";
        printf("%-4s %-45s %d report(s)%s%s\n", ok ? "ok" : "FAIL", c.name, total, ok ? "" : ": ", why);
        if (!ok) {
            failed++;
            if (rc != 0 || rc_ref != 0) fputs(reports, stdout);
        }
    }
    printf("ctmsan: %zu cases, %d failed\n", sizeof kCases / sizeof kCases[0], failed);
    return failed == 0 ? 0 : 1;
}
