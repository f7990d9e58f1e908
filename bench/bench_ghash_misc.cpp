// GHASH (both libraries), AES-GCM through the host, XOR of byte strings and
// PKCS#1 v1.5 decoding, beside their peers. OpenSSL's GHASH is measured as GCM
// over associated data only (a few AES blocks per message besides).
#include <nettle/gcm.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <immintrin.h>

#include <cstring>

#include "api.hpp"
#include "bench_common.hpp"
#include "gcm.hpp"

namespace {

using fcbench::buffer;

// Times only the hashing: the table is expanded from h before the loop, as the peers set their key
// once. len should be a whole number of 16-byte blocks, here 16384 / 16 = 1024.
void ghash_tables_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::ghash_tables>(state);
    if (lib == nullptr) return;
    const auto h = buffer(16, 3), data = buffer(len);
    ghashTable *t = nullptr;
    lib->ghash_expand_portable(h.data(), &t);
    auto hash = lib->ghash_portable;
    uint8_t y[16] = {};
    for (auto _ : state) {
        // y is passed both as the chaining value going in and as the result, so each iteration
        // continues from the last. That dependency also keeps the calls from being treated as
        // repeats of one another.
        hash(y, data.data(), data.size(), y, t);
        benchmark::DoNotOptimize(y);
    }
    fcbench::set_bytes(state, len);
    lib->ghash_destroy_portable(t);
}

// The same measurement as ghash_tables_ours with the same h and data, but on the other library,
// whose expanded key is a ghashPowers. The two rows therefore differ only in the implementation.
void ghash_clmul_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::ghash_carryless>(state);
    if (lib == nullptr) return;
    const auto h = buffer(16, 3), data = buffer(len);
    ghashPowers *p = nullptr;
    lib->ghash_expand_clmul(h.data(), &p);
    auto hash = lib->ghash_clmul;
    uint8_t y[16] = {};
    for (auto _ : state) {
        hash(y, data.data(), data.size(), y, p);
        benchmark::DoNotOptimize(y);
    }
    fcbench::set_bytes(state, len);
    lib->ghash_destroy_clmul(p);
}

// AES-128-GCM over `aad_len` bytes of associated data and `len` of plaintext.
void gcm_openssl(benchmark::State &state, size_t aad_len, size_t len) {
    // One spare byte keeps aad and pt from being empty vectors, so data() is a real pointer even
    // in the rows where one of the lengths is 0.
    const auto key = buffer(16, 7), iv = buffer(12, 9), aad = buffer(aad_len + 1), pt = buffer(len + 1);
    std::vector<uint8_t> ct(len + 16);
    uint8_t tag[16];
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
    int n = 0;
    for (auto _ : state) {
        // Only the IV is given, so the key schedule and hash key set before the loop are kept and
        // a new message starts. Twelve bytes is OpenSSL's default IV length for GCM.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        // A null output pointer is how EVP is told that the input is associated data. It must come
        // before the plaintext.
        if (aad_len != 0) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), int(aad_len));
        if (len != 0) EVP_EncryptUpdate(ctx, ct.data(), &n, pt.data(), int(len));
        // GCM encrypts as a stream, so Final writes no ciphertext; it finishes the tag, which can
        // be fetched only afterwards.
        EVP_EncryptFinal_ex(ctx, ct.data() + len, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    // One of the two lengths is 0 in each registered row, so the rate counts hashed bytes in the
    // GHASH groups and encrypted bytes in the GCM groups.
    fcbench::set_bytes(state, aad_len + len);
    EVP_CIPHER_CTX_free(ctx);
}

void gcm_nettle(benchmark::State &state, size_t aad_len, size_t len) {
    const auto key = buffer(16, 7), iv = buffer(12, 9), aad = buffer(aad_len + 1), pt = buffer(len + 1);
    std::vector<uint8_t> ct(len + 1);
    uint8_t tag[16];
    gcm_aes128_ctx ctx;
    gcm_aes128_set_key(&ctx, key.data());
    for (auto _ : state) {
        // Setting the IV begins a new message under the same key. The order below is fixed:
        // associated data, then plaintext, then the digest. Zero lengths pass through as calls
        // that process nothing, so no tests are needed as in gcm_openssl.
        gcm_aes128_set_iv(&ctx, 12, iv.data());
        gcm_aes128_update(&ctx, aad_len, aad.data());
        gcm_aes128_encrypt(&ctx, len, ct.data(), pt.data());
        gcm_aes128_digest(&ctx, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, aad_len + len);
}

void gcm_ours(benchmark::State &state, size_t len) {
    std::shared_ptr<const flatcrypt::GcmLibraries> libs;
    // The host loads its own set of libraries here instead of going through fcbench::lib, so the
    // load error has to be caught here too; uncaught, it would end the whole run instead of
    // skipping this row.
    try {
        libs = flatcrypt::GcmLibraries::load();
    } catch (const flatcrypt::LoadError &e) {
        state.SkipWithError(e.what());
        return;
    }
    const auto key = buffer(16, 7), iv = buffer(12, 9), pt = buffer(len + 1);
    std::vector<uint8_t> ct(len + 1);
    uint8_t tag[16];
    flatcrypt::AesGcm gcm(libs, key.data(), 16);
    for (auto _ : state) {
        // No associated data is passed, to match the peers' rows with aad_len 0.
        gcm.seal(iv.data(), 12, nullptr, 0, pt.data(), len, ct.data(), tag, 16);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, len);
}

// constant selects strxor_c, which XORs one buffer with a single byte, over strxor, which reads
// two buffers. Both write to a separate output.
void strxor_ours(benchmark::State &state, bool constant) {
    const auto *lib = fcbench::lib<flatcrypt::api::xor_bytes>(state);
    if (lib == nullptr) return;
    auto a = buffer(fcbench::kBig, 1), b = buffer(fcbench::kBig, 2), out = buffer(fcbench::kBig, 3);
    auto x = lib->strxor;
    auto xc = lib->strxor_c;
    for (auto _ : state) {
        if (constant)
            xc(a.data(), 0x5c, out.data(), out.size());
        else
            x(a.data(), b.data(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume that all reachable memory is read and changed here, so the
        // stores to out cannot be dropped or merged across iterations.
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, fcbench::kBig);
}

// The floor for strxor's call shape: two 16 KiB inputs and a 16 KiB output
// (48 KiB, more than this CPU's L1 data cache, where memcpy's 32 KiB fits), XORed
// by the plainest 512-bit loop. It shows what the three buffers cost by themselves.
[[gnu::target("avx512f"), gnu::noipa]] void floor_xor512(const uint8_t *a, const uint8_t *b, uint8_t *out, size_t n) {
    // Stops at the last full 64 bytes: a length of 100 would XOR 64 and leave 36 untouched. The
    // caller's 16384 bytes are exactly 256 passes, so there is no tail.
    for (size_t i = 0; i + 64 <= n; i += 64) {
        const __m512i x = _mm512_loadu_si512(a + i), y = _mm512_loadu_si512(b + i);
        _mm512_storeu_si512(out + i, _mm512_xor_si512(x, y));
    }
}

void strxor_floor(benchmark::State &state) {
    // Must come before the call: floor_xor512 is compiled for AVX-512F whatever the build targets,
    // and would stop with an illegal instruction on a CPU that lacks it.
    if (!__builtin_cpu_supports("avx512f")) {
        state.SkipWithError("the floor needs AVX-512F");
        return;
    }
    auto a = buffer(fcbench::kBig, 1), b = buffer(fcbench::kBig, 2), out = buffer(fcbench::kBig, 3);
    for (auto _ : state) {
        floor_xor512(a.data(), b.data(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, fcbench::kBig);
}

// A yardstick, not an XOR: one buffer read and one written. That is the memory traffic of
// strxor_c, while strxor has to read a second input as well.
void memcpy_peer(benchmark::State &state) {
    auto a = buffer(fcbench::kBig, 1), out = buffer(fcbench::kBig, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        memcpy(out.data(), a.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, fcbench::kBig);
}

// A well-formed 256-byte block with a 32-byte message.
fcbench::Buffer pkcs1_block() {
    fcbench::Buffer em = buffer(256, 5);
    // Setting the low bit makes every byte odd and so nonzero. A stray zero in the padding would
    // be taken for the separator and move the start of the message.
    for (auto &b : em) b = uint8_t(b | 1);
    em[0] = 0x00;
    em[1] = 0x02;
    // Index 223 is the separator. The message fills 224 to 255, 32 bytes, and the padding 2 to
    // 222, 221 bytes, well over the minimum of 8 that PKCS#1 v1.5 asks for.
    em[256 - 33] = 0x00;
    return em;
}

void pkcs1_ours(benchmark::State &state) {
    const auto *lib = fcbench::lib<flatcrypt::api::pkcs1_unpad>(state);
    if (lib == nullptr) return;
    const auto em = pkcs1_block(), sentinel = buffer(32, 8);
    std::vector<uint8_t> out(256);
    auto decode = lib->pkcs1_decode;
    // Passing the return value to DoNotOptimize keeps the call alive though nothing else uses it.
    for (auto _ : state) benchmark::DoNotOptimize(decode(em.data(), em.size(), sentinel.data(), 32, 0, out.data()));
    fcbench::set_bytes(state, em.size());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// OpenSSL's own constant-time check (it takes the block without its leading zero).
void pkcs1_openssl(benchmark::State &state) {
    const auto em = pkcs1_block();
    std::vector<uint8_t> out(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(RSA_padding_check_PKCS1_type_2(out.data(), 256, em.data() + 1, 255, 256));
    // Counts all 256 bytes although OpenSSL is handed 255, so that the rate is on the same basis
    // as pkcs1_ours.
    fcbench::set_bytes(state, em.size());
}
#pragma GCC diagnostic pop

}  // namespace

BENCHMARK_CAPTURE(ghash_clmul_ours, flatcrypt, fcbench::kBig)->Name("ghash_carryless_16k/flatcrypt");
// The final 0 is the plaintext length: everything goes in as associated data, which GCM hashes but
// does not encrypt.
BENCHMARK_CAPTURE(gcm_openssl, openssl, fcbench::kBig, 0)->Name("ghash_carryless_16k/openssl");
BENCHMARK_CAPTURE(gcm_nettle, nettle, fcbench::kBig, 0)->Name("ghash_carryless_16k/nettle");
// At 64 bytes the peers' rows carry their per-message work (IV, one block
// encryption, the length block and tag) beside four blocks of GHASH.
BENCHMARK_CAPTURE(ghash_clmul_ours, flatcrypt, 64)->Name("ghash_carryless_64B/flatcrypt");
BENCHMARK_CAPTURE(gcm_openssl, openssl, 64, 0)->Name("ghash_carryless_64B/openssl");
BENCHMARK_CAPTURE(gcm_nettle, nettle, 64, 0)->Name("ghash_carryless_64B/nettle");
BENCHMARK_CAPTURE(ghash_tables_ours, flatcrypt, fcbench::kBig)->Name("ghash_tables_16k/flatcrypt");
// OpenSSL chooses its GHASH by CPU features, so where carry-less multiply is available this row
// sets our tables against hardware.
BENCHMARK_CAPTURE(gcm_openssl, openssl, fcbench::kBig, 0)->Name("ghash_tables_16k/openssl");

BENCHMARK_CAPTURE(gcm_ours, flatcrypt, fcbench::kBig)->Name("aes128_gcm_16k/flatcrypt");
BENCHMARK_CAPTURE(gcm_openssl, openssl, 0, fcbench::kBig)->Name("aes128_gcm_16k/openssl");
BENCHMARK_CAPTURE(gcm_nettle, nettle, 0, fcbench::kBig)->Name("aes128_gcm_16k/nettle");
BENCHMARK_CAPTURE(gcm_ours, flatcrypt, 64)->Name("aes128_gcm_64B/flatcrypt");
BENCHMARK_CAPTURE(gcm_openssl, openssl, 0, 64)->Name("aes128_gcm_64B/openssl");
BENCHMARK_CAPTURE(gcm_nettle, nettle, 0, 64)->Name("aes128_gcm_64B/nettle");

BENCHMARK_CAPTURE(strxor_ours, flatcrypt, false)->Name("strxor_16k/flatcrypt");
BENCHMARK(memcpy_peer)->Name("strxor_16k/memcpy");
BENCHMARK(strxor_floor)->Name("strxor_16k/xor_floor");
BENCHMARK_CAPTURE(strxor_ours, flatcrypt, true)->Name("strxor_c_16k/flatcrypt");
// The same function is registered again under this group's name, since the report divides ours
// only by peers in the same group.
BENCHMARK(memcpy_peer)->Name("strxor_c_16k/memcpy");

BENCHMARK(pkcs1_ours)->Name("pkcs1_decode_256B/flatcrypt");
BENCHMARK(pkcs1_openssl)->Name("pkcs1_decode_256B/openssl");
