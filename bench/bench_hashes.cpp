// Hash rows: SHA-256, MD5, MD4, MD2, RIPEMD-160 on 16 KiB and 64-byte messages
// beside their best peers, and PBKDF2-HMAC-SHA-256 (100,000 iterations) through
// the host and through the assist alone, each beside OpenSSL's PKCS5_PBKDF2_HMAC.
//
// OpenSSL reads OPENSSL_ia32cap once, when libcrypto loads, so its run without
// the SHA extensions happens in a child process: this program re-runs itself
// with OPENSSL_ia32cap=:~0x20000000 and FC_BENCH_PBKDF2_CHILD set, and the child
// prints the seconds of one PKCS5_PBKDF2_HMAC call and exits before main.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD4 and RIPEMD-160 live in OpenSSL's low-level API only

#include <nettle/md2.h>
#include <nettle/md4.h>
#include <nettle/ripemd160.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/ripemd.h>
#include <sodium.h>
#if __has_include(<gcrypt.h>)
#include <gcrypt.h>
// Set only where the libgcrypt header is found. It guards both the RIPEMD-160 peer and its
// registration, so without the header the program builds with one row pair fewer.
#define FC_BENCH_GCRYPT 1
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// LibTomCrypt's MD2 row is in bench_hashes_tomcrypt.cpp: its md2_init clashes with ours.
// Nettle maps md4_init and friends to its own names with macros; ours keep theirs.
#undef md2_init
#undef md2_update
#undef md2_digest
#undef md4_init
#undef md4_update
#undef md4_digest
#undef ripemd160_init
#undef ripemd160_update
#undef ripemd160_digest

#include "api.hpp"
#include "bench_common.hpp"
#include "hmac.hpp"

extern char **environ;

namespace {

// Shared by the host, assist and OpenSSL rows, so their times compare directly. The row names
// spell out "100k" by hand and must follow a change here.
constexpr uint64_t kPbkdf2Iterations = 100000;
// An array, so sizeof counts the terminating zero: callers pass sizeof - 1, here 8 bytes, and 18
// for the salt below.
const uint8_t kPassword[] = "password";
const uint8_t kSalt[] = "NaCl-and-more-salt";

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Seconds and nanoseconds joined in one double: 2 s and 500,000,000 ns give 2.5.
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds of one call, the measure Google Benchmark's rows use.
double openssl_pbkdf2_seconds() {
    // 32 bytes are exactly one SHA-256 output, so PBKDF2 computes a single block and the iteration
    // count is not multiplied.
    uint8_t dk[32];
    const double t0 = cpu_seconds();
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt, sizeof kSalt - 1,
                      int(kPbkdf2Iterations), EVP_sha256(), sizeof dk, dk);
    benchmark::DoNotOptimize(dk);
    return cpu_seconds() - t0;
}

// The child side of the OpenSSL row without SHA extensions; runs before main.
[[maybe_unused]] const bool kChild = [] {
    // In the parent the variable is unset and start-up goes on. In the child this initializer
    // precedes kRegistered below, so the rows of this unit are never registered there.
    if (std::getenv("FC_BENCH_PBKDF2_CHILD") == nullptr) return false;
    // Nine decimals keep the nanosecond resolution of the clock; the parent reads the line back
    // with strtod.
    std::printf("%.9f\n", openssl_pbkdf2_seconds());
    // Standard output is a pipe here and so fully buffered, and _exit does not flush stdio:
    // without this call the parent would read nothing.
    std::fflush(stdout);
    _exit(0);
}();

// Seconds of one PKCS5_PBKDF2_HMAC call in a child with the SHA extensions off; <0 on failure.
double child_pbkdf2_seconds() {
    // fds[0] is the end the parent reads, fds[1] the end that becomes the child's standard output.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order added: first the write end is duplicated onto
    // descriptor 1, then the unused read end is closed.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> env_s;
    // An inherited OPENSSL_ia32cap is left out, so the setting appended below is the only one the
    // child can find.
    for (char **e = environ; *e != nullptr; e++)
        if (std::string(*e).rfind("OPENSSL_ia32cap=", 0) != 0) env_s.emplace_back(*e);
    // The tilde clears the listed bits instead of setting them. 0x20000000 is bit 29 alone, so the
    // other detected features stay on.
    env_s.emplace_back("OPENSSL_ia32cap=:~0x20000000");
    env_s.emplace_back("FC_BENCH_PBKDF2_CHILD=1");
    // Filled only once env_s is complete: growing that vector moves its strings, and pointers
    // taken earlier to short ones would dangle. env_s must also outlive the spawn.
    std::vector<char *> envp;
    for (auto &s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Linux's link to the running binary, so the child is the same build wherever it was started
    // from. An array and not a literal, since argv wants a writable char pointer.
    char exe[] = "/proc/self/exe";
    char *argv[] = {exe, nullptr};
    pid_t pid;
    // posix_spawn returns the error number itself, so rc is tested against zero and errno is not
    // consulted.
    const int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end before reading. While it stayed open, a child that died
    // without printing would leave read waiting for an end of file that never comes.
    close(fds[1]);
    // No process was started, so there is nothing to wait for; only the read end is left to close.
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char out[64] = {};
    // One read is enough, as the child flushes one short line such as "0.025000000" in a single
    // write. The byte held back keeps the text zero-terminated.
    const ssize_t n = read(fds[0], out, sizeof out - 1);
    close(fds[0]);
    int wstatus = 0;
    // Reaps the child, so that repeated iterations leave no zombies behind.
    waitpid(pid, &wstatus, 0);
    // An empty pipe, death by a signal and a nonzero exit code all become -1, which the calling
    // row turns into an error.
    if (n <= 0 || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return -1;
    return std::strtod(out, nullptr);
}

// Ours: one object per message is made once and reset by copying a fresh one,
// as the peers reuse their contexts.
template <class State, class Init, class Update, class Copy, class Destroy, class Finish>
void run_ours(benchmark::State &state, size_t len, Init init, Update update, Copy copy, Destroy destroy,
              Finish finish) {
    const auto msg = fcbench::buffer(len);
    // fresh stays in its just-initialized state for the whole run; work is the one that absorbs
    // messages.
    State *fresh = nullptr, *work = nullptr;
    init(&fresh);
    init(&work);
    // Fits the longest digest passed through here, SHA-256's 32 bytes; the MD family writes 16 and
    // RIPEMD-160 writes 20.
    uint8_t out[32];
    for (auto _ : state) {
        // Source first, destination second. Overwriting work discards the previous message, so
        // finish need not leave the object reusable. The copy is part of the measured time.
        copy(fresh, work);
        update(work, msg.data(), len);
        finish(work, out);
        benchmark::DoNotOptimize(out);
    }
    destroy(fresh);
    destroy(work);
    fcbench::set_bytes(state, len);
}

void sha256_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::sha256_hash>(state);
    if (lib == nullptr) return;
    auto digest = lib->SHA256_digest;
    // The state type is spelled out because no parameter of run_ours lets the compiler deduce it.
    // The lambda supplies the digest length, which the other hashes' digest calls do not take.
    run_ours<sha256State>(state, len, lib->SHA256_init, lib->SHA256_update, lib->SHA256_copy, lib->SHA256_destroy,
                          [&](const sha256State *s, uint8_t *out) { digest(s, out, 32); });
}

void md5_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::md5_hash>(state);
    if (lib == nullptr) return;
    run_ours<md5State>(state, len, lib->MD5_init, lib->MD5_update, lib->MD5_copy, lib->MD5_destroy, lib->MD5_digest);
}

void md4_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::md4_hash>(state);
    if (lib == nullptr) return;
    run_ours<md4State>(state, len, lib->md4_init, lib->md4_update, lib->md4_copy, lib->md4_destroy, lib->md4_digest);
}

void md2_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::md2_hash>(state);
    if (lib == nullptr) return;
    run_ours<md2State>(state, len, lib->md2_init, lib->md2_update, lib->md2_copy, lib->md2_destroy, lib->md2_digest);
}

// Same path as the MD4 and MD2 rows: a null library ends the row, and otherwise the exported
// functions fit run_ours without an adapter.
void ripemd160_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::ripemd160_hash>(state);
    if (lib == nullptr) return;
    run_ours<ripemd160State>(state, len, lib->ripemd160_init, lib->ripemd160_update, lib->ripemd160_copy,
                             lib->ripemd160_destroy, lib->ripemd160_digest);
}

void evp(benchmark::State &state, size_t len, const EVP_MD *md) {
    const auto msg = fcbench::buffer(len);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned out_len = 0;
    for (auto _ : state) {
        // Starts a new message in the same context, so allocation stays outside the loop while the
        // set-up of the digest is timed per message.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), len);
        EVP_DigestFinal_ex(ctx, out, &out_len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    fcbench::set_bytes(state, len);
}

// Peers through their plain init/update/final triples.
template <class Ctx, class Init, class Update, class Final>
void triple(benchmark::State &state, size_t len, Init init, Update update, Final final) {
    const auto msg = fcbench::buffer(len);
    Ctx ctx;
    // Larger than any digest the callers produce; the longest is SHA-256 with 32 bytes.
    uint8_t out[64];
    for (auto _ : state) {
        init(&ctx);
        update(&ctx, msg.data(), len);
        final(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, len);
}

void sodium_sha256(benchmark::State &state, size_t len) {
    triple<crypto_hash_sha256_state>(state, len, crypto_hash_sha256_init, crypto_hash_sha256_update,
                                     crypto_hash_sha256_final);
}
// OpenSSL's final call takes the output before the context, so a lambda swaps them into the order
// triple uses. RIPEMD-160 below needs the same.
void openssl_md4(benchmark::State &state, size_t len) {
    triple<MD4_CTX>(state, len, MD4_Init, MD4_Update, [](MD4_CTX *c, uint8_t *o) { MD4_Final(o, c); });
}
void openssl_ripemd160(benchmark::State &state, size_t len) {
    triple<RIPEMD160_CTX>(state, len, RIPEMD160_Init, RIPEMD160_Update,
                          [](RIPEMD160_CTX *c, uint8_t *o) { RIPEMD160_Final(o, c); });
}
// Nettle wants the length before the data and an explicit digest size, hence the two adapters. Its
// digest call also resets the context, so the init in triple repeats that small step for each
// message.
void nettle_md4(benchmark::State &state, size_t len) {
    triple<md4_ctx>(
        state, len, nettle_md4_init, [](md4_ctx *c, const uint8_t *p, size_t n) { nettle_md4_update(c, n, p); },
        [](md4_ctx *c, uint8_t *o) { nettle_md4_digest(c, MD4_DIGEST_SIZE, o); });
}
void nettle_md2(benchmark::State &state, size_t len) {
    triple<md2_ctx>(
        state, len, nettle_md2_init, [](md2_ctx *c, const uint8_t *p, size_t n) { nettle_md2_update(c, n, p); },
        [](md2_ctx *c, uint8_t *o) { nettle_md2_digest(c, MD2_DIGEST_SIZE, o); });
}
// The full nettle_ names are used in these rows because the short macros were undefined above.
void nettle_ripemd160(benchmark::State &state, size_t len) {
    triple<ripemd160_ctx>(
        state, len, nettle_ripemd160_init,
        [](ripemd160_ctx *c, const uint8_t *p, size_t n) { nettle_ripemd160_update(c, n, p); },
        [](ripemd160_ctx *c, uint8_t *o) { nettle_ripemd160_digest(c, RIPEMD160_DIGEST_SIZE, o); });
}

#ifdef FC_BENCH_GCRYPT
// libgcrypt's RIPEMD-160 (its fastest peer on x86-64), with a reused handle.
void gcrypt_ripemd160(benchmark::State &state, size_t len) {
    const auto msg = fcbench::buffer(len);
    // libgcrypt requires this call before its others, since it also initializes the library. A
    // null argument asks for no minimum version.
    gcry_check_version(nullptr);
    gcry_md_hd_t hd;
    if (gcry_md_open(&hd, GCRY_MD_RMD160, 0) != 0) {
        state.SkipWithError("gcry_md_open failed");
        return;
    }
    for (auto _ : state) {
        // Clears the running hash but keeps the algorithm chosen at open, so one handle serves all
        // messages.
        gcry_md_reset(hd);
        gcry_md_write(hd, msg.data(), len);
        // Reading finalizes the hash implicitly and returns a pointer into the handle, so no
        // output buffer is needed and the result must not be used after the next reset.
        benchmark::DoNotOptimize(gcry_md_read(hd, GCRY_MD_RMD160));
    }
    gcry_md_close(hd);
    fcbench::set_bytes(state, len);
}
#endif

void pbkdf2_ours(benchmark::State &state) {
    // Only the null test matters: pbkdf2_hmac below is not handed this library.
    if (fcbench::lib<flatcrypt::api::sha256_hash>(state) == nullptr) return;
    for (auto _ : state) {
        auto dk = flatcrypt::pbkdf2_hmac(flatcrypt::PrfHash::sha256, kPassword, sizeof kPassword - 1, kSalt,
                                         sizeof kSalt - 1, kPbkdf2Iterations, 32);
        benchmark::DoNotOptimize(dk.data());
    }
    // The rate counts derived bytes. At 25 ms a call it is 1280 bytes per second, which the table
    // rounds to 0.0 MB/s, yet the ratio still compares the times correctly.
    fcbench::set_bytes(state, 32);
}

// The assist alone: HMAC's inner and outer objects prepared from the password
// (shorter than a block) and U1 from OpenSSL's HMAC, then 100,000 iterations.
void pbkdf2_assist(benchmark::State &state) {
    const auto *lib = fcbench::lib<flatcrypt::api::sha256_hash>(state);
    if (lib == nullptr) return;
    const auto init = lib->SHA256_init;
    const auto update = lib->SHA256_update;
    const auto destroy = lib->SHA256_destroy;
    const auto assist = lib->SHA256_pbkdf2_hmac_assist;
    // One SHA-256 block each, zero-filled so that the 8-byte password is padded to 64. A password
    // longer than that would overrun the arrays and would have to be hashed first under HMAC.
    uint8_t ipad[64] = {}, opad[64] = {};
    memcpy(ipad, kPassword, sizeof kPassword - 1);
    memcpy(opad, kPassword, sizeof kPassword - 1);
    // The padding is XORed too: the leading 'p' (0x70) becomes 0x46 in ipad and 0x2c in opad, and
    // the zero bytes become 0x36 and 0x5c.
    for (size_t i = 0; i < 64; i++) ipad[i] ^= 0x36, opad[i] ^= 0x5c;
    sha256State *inner = nullptr, *outer = nullptr;
    init(&inner);
    init(&outer);
    // After exactly one block each object holds the keyed starting point of its half of HMAC,
    // which does not change between iterations.
    update(inner, ipad, 64);
    update(outer, opad, 64);
    // 18 bytes of salt and a four-byte big-endian block index, 22 in all.
    uint8_t salt_index[sizeof kSalt - 1 + 4] = {};
    memcpy(salt_index, kSalt, sizeof kSalt - 1);
    // The index reads 00 00 00 01. Block one is the only block, as just 32 bytes are derived.
    salt_index[sizeof salt_index - 1] = 1;
    uint8_t u1[32], dk[32];
    unsigned len = 0;
    // U1 is computed outside the loop, so the row does not time it.
    HMAC(EVP_sha256(), kPassword, sizeof kPassword - 1, salt_index, sizeof salt_index, u1, &len);
    for (auto _ : state) {
        // The count is the full 100,000 with U1 included, as the comparison below expects. inner,
        // outer and u1 are passed again in each iteration and so have to come back unchanged.
        assist(inner, outer, u1, dk, kPbkdf2Iterations, 32);
        benchmark::DoNotOptimize(dk);
    }
    destroy(inner);
    destroy(outer);
    uint8_t want[32];
    // An untimed reference run with the same inputs; it checks the result of the last iteration.
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt, sizeof kSalt - 1,
                      int(kPbkdf2Iterations), EVP_sha256(), sizeof want, want);
    if (memcmp(dk, want, sizeof dk) != 0) state.SkipWithError("the assist's result differs from OpenSSL's");
    fcbench::set_bytes(state, 32);
}

void pbkdf2_openssl(benchmark::State &state) {
    // The returned seconds are only a value to keep alive. This row is timed by the benchmark's
    // own clock, which also covers the two clock reads.
    for (auto _ : state) benchmark::DoNotOptimize(openssl_pbkdf2_seconds());
    fcbench::set_bytes(state, 32);
}

void pbkdf2_openssl_nosha(benchmark::State &state) {
    for (auto _ : state) {
        const double s = child_pbkdf2_seconds();
        if (s < 0) {
            state.SkipWithError("child OpenSSL run failed");
            return;
        }
        // Reports the child's own CPU seconds, so spawning, loading and waiting do not count. It
        // takes effect through UseManualTime at registration.
        state.SetIterationTime(s);
    }
    fcbench::set_bytes(state, 32);
}

void reg(const char *group, const char *impl, void (*fn)(benchmark::State &, size_t)) {
    // Names have the form group_size/implementation, such as "sha256_16k/openssl". The ratio table
    // splits them at the last slash, so implementation names must not contain one.
    benchmark::RegisterBenchmark((std::string(group) + "_16k/" + impl).c_str(), fn, fcbench::kBig);
    benchmark::RegisterBenchmark((std::string(group) + "_64/" + impl).c_str(), fn, size_t(64));
}

// Runs during static initialization, so the rows exist before main looks for them. The
// implementation name "flatcrypt" must stay exact, as the ratio table searches for it.
[[maybe_unused]] const bool kRegistered = [] {
    reg("sha256", "flatcrypt", sha256_ours);
    reg("sha256", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_sha256()); });
    reg("sha256", "libsodium", sodium_sha256);
    reg("md5", "flatcrypt", md5_ours);
    reg("md5", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_md5()); });
    reg("md4", "flatcrypt", md4_ours);
    reg("md4", "openssl", openssl_md4);
    reg("md4", "nettle", nettle_md4);
    reg("md2", "flatcrypt", md2_ours);
    reg("md2", "nettle", nettle_md2);
    reg("ripemd160", "flatcrypt", ripemd160_ours);
    reg("ripemd160", "openssl", openssl_ripemd160);
    reg("ripemd160", "nettle", nettle_ripemd160);
#ifdef FC_BENCH_GCRYPT
    reg("ripemd160", "gcrypt", gcrypt_ripemd160);
#endif
    benchmark::RegisterBenchmark("pbkdf2_sha256_100k/flatcrypt", pbkdf2_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pbkdf2_sha256_100k/openssl", pbkdf2_openssl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pbkdf2_sha256_100k_assist/flatcrypt", pbkdf2_assist)->Unit(benchmark::kMillisecond);
    // The same OpenSSL function as above under a second group, since a peer is compared only with
    // the flatcrypt row of its own group.
    benchmark::RegisterBenchmark("pbkdf2_sha256_100k_assist/openssl", pbkdf2_openssl)->Unit(benchmark::kMillisecond);
    // The iteration count is fixed, so one run starts exactly eight children instead of a number
    // the library would work out from the reported times.
    benchmark::RegisterBenchmark("pbkdf2_sha256_100k/openssl_nosha", pbkdf2_openssl_nosha)
        ->UseManualTime()
        ->Iterations(8)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
