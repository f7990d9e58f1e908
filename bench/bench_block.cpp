// AES through the cipher head, CBC and CTR, beside OpenSSL (and Nettle for ECB,
// libgcrypt for CTR), with floor rows where the hardware or a call shape bounds a row.
#include <immintrin.h>
#include <nettle/aes.h>
#include <openssl/evp.h>
#if __has_include(<gcrypt.h>)
#include <gcrypt.h>
#define FC_BENCH_GCRYPT 1
#endif

#include <cstdlib>
#include <cstring>

#include "api.hpp"
#include "bench_common.hpp"

namespace {

using fcbench::buffer;

BlockCipherObject *make_aes(benchmark::State &state, size_t key_len) {
    const auto *lib = fcbench::lib<flatcrypt::api::aes_ni_cipher>(state);
    if (lib == nullptr) return nullptr;
    const auto key = buffer(key_len, 7);
    BlockCipherObject *obj = nullptr;
    if (lib->AESNI_start_operation(key.data(), key_len, &obj) != STATUS_OK) state.SkipWithError("start failed");
    return obj;
}

// Our AES in calls of `chunk` bytes (16 KiB, or 128 bytes as CTR makes them).
void aes_ours(benchmark::State &state, size_t key_len, size_t chunk, bool enc) {
    BlockCipherObject *obj = make_aes(state, key_len);
    if (obj == nullptr) return;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += chunk)
            (enc ? obj->encrypt : obj->decrypt)(obj, in.data() + pos, out.data() + pos, chunk);
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    obj->destructor(obj);
}

void openssl_cipher(benchmark::State &state, const EVP_CIPHER *cipher, size_t chunk, bool enc) {
    const auto key = buffer(32, 7), iv = buffer(16, 9);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    auto in = buffer(fcbench::kBig), out(in);
    int n = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += chunk)
            EVP_CipherUpdate(ctx, out.data() + pos, &n, in.data() + pos, int(chunk));
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    EVP_CIPHER_CTX_free(ctx);
}

void nettle_aes(benchmark::State &state, size_t key_len) {
    const auto key = buffer(key_len, 7);
    auto in = buffer(fcbench::kBig), out(in);
    if (key_len == 16) {
        aes128_ctx ctx;
        aes128_set_encrypt_key(&ctx, key.data());
        for (auto _ : state) {
            aes128_encrypt(&ctx, in.size(), out.data(), in.data());
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        aes256_ctx ctx;
        aes256_set_encrypt_key(&ctx, key.data());
        for (auto _ : state) {
            aes256_encrypt(&ctx, in.size(), out.data(), in.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    fcbench::set_bytes(state, in.size());
}

void cbc_ours(benchmark::State &state, bool enc) {
    const auto *cbc = fcbench::lib<flatcrypt::api::cbc_mode>(state);
    BlockCipherObject *obj = cbc != nullptr ? make_aes(state, 16) : nullptr;
    if (obj == nullptr) return;
    const auto iv = buffer(16, 9);
    cbcState *st = nullptr;
    cbc->CBC_start_operation(obj, iv.data(), 16, &st);
    auto run = enc ? cbc->CBC_encrypt : cbc->CBC_decrypt;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        run(st, in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    cbc->CBC_stop_operation(st);
}

void ctr_ours(benchmark::State &state, size_t chunk) {
    const auto *ctr = fcbench::lib<flatcrypt::api::ctr_mode>(state);
    BlockCipherObject *obj = ctr != nullptr ? make_aes(state, 16) : nullptr;
    if (obj == nullptr) return;
    const auto icb = buffer(16, 9);
    ctrState *st = nullptr;
    ctr->CTR_start_operation(obj, icb.data(), 16, 0, 16, 0, &st);
    auto run = ctr->CTR_encrypt;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += chunk) run(st, in.data() + pos, out.data() + pos, chunk);
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    ctr->CTR_stop_operation(st);
}

// The floor of CBC encryption through a cipher object, with no library in the
// way: AES-128 rounds in a plain function that, like a cipher object's encrypt,
// takes the block by pointer and stores its result. The chain then crosses a call
// and two memory round trips per block (the XORed block in, the ciphertext back),
// which a fused loop holding the chain in a register does not pay.
// flatcrypt / this row shows how close the mode comes to that floor.
[[gnu::target("aes"), gnu::noipa]] void floor_encrypt_block(const __m128i *rk, const uint8_t *in, uint8_t *out) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), rk[0]);
    for (int r = 1; r < 10; r++) x = _mm_aesenc_si128(x, rk[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_aesenclast_si128(x, rk[10]));
}

void cbc_enc_call_floor(benchmark::State &state) {
    if (!__builtin_cpu_supports("aes")) {
        state.SkipWithError("no AES-NI");
        return;
    }
    alignas(16) __m128i rk[11];
    for (int r = 0; r < 11; r++) rk[r] = _mm_set1_epi32(0x01010101 * (r + 7));
    auto in = buffer(fcbench::kBig), out(in);
    alignas(16) uint8_t temp[16];
    for (auto _ : state) {
        __m128i chain = _mm_set1_epi32(9);
        for (size_t pos = 0; pos < in.size(); pos += 16) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in.data() + pos)), chain);
            _mm_store_si128(reinterpret_cast<__m128i *>(temp), x);
            floor_encrypt_block(rk, temp, out.data() + pos);
            chain = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out.data() + pos));
        }
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
}

#ifdef FC_BENCH_GCRYPT
// libgcrypt's AES-128-CTR (VAES on this CPU), with a reused handle.
void gcrypt_ctr(benchmark::State &state, size_t chunk) {
    const auto key = buffer(16, 7), icb = buffer(16, 9);
    gcry_check_version(nullptr);
    gcry_cipher_hd_t hd;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CTR, 0) != 0 ||
        gcry_cipher_setkey(hd, key.data(), 16) != 0 || gcry_cipher_setctr(hd, icb.data(), 16) != 0) {
        state.SkipWithError("libgcrypt AES-128-CTR unavailable");
        return;
    }
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += chunk)
            gcry_cipher_encrypt(hd, out.data() + pos, chunk, in.data() + pos, chunk);
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    gcry_cipher_close(hd);
}
#endif

// The zero-masking form with a full mask is the plain broadcast; GCC 12's
// unmasked intrinsic warns about an undefined source it never reads.
__attribute__((target("avx512f"))) inline __m512i bcast_key(__m128i k) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, k);
}

bool have_vaes512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vaes"); }

// Round keys that only have to be the right shape for a timing.
struct FloorKeys {
    alignas(16) __m128i rk[15];
    FloorKeys() {
        for (int r = 0; r < 15; r++) rk[r] = _mm_set1_epi32(0x01010101 * (r + 7));
    }
};

// The floor of AES on this CPU: VAES on 512-bit registers, eight registers
// (32 blocks) in flight, keys in registers, no call in the loop and no checks.
// It runs at the throughput of the AES units, which is the most any code can
// do; ECB at 16 KiB through the head stands beside it.
template <int kNr>
__attribute__((target("avx512f,vaes"), noipa)) void floor_aes_vaes512(const __m128i *rk, const uint8_t *in,
                                                                      uint8_t *out, size_t len) {
    __m512i k[kNr + 1];
#pragma GCC unroll 15
    for (int r = 0; r <= kNr; r++) k[r] = bcast_key(rk[r]);
    for (size_t pos = 0; pos < len; pos += 512) {
        __m512i b[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; j++) b[j] = _mm512_xor_si512(_mm512_loadu_si512(in + pos + 64 * j), k[0]);
#pragma GCC unroll 15
        for (int r = 1; r < kNr; r++)
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++) b[j] = _mm512_aesenc_epi128(b[j], k[r]);
#pragma GCC unroll 8
        for (int j = 0; j < 8; j++) _mm512_storeu_si512(out + pos + 64 * j, _mm512_aesenclast_epi128(b[j], k[kNr]));
    }
}

template <int kNr>
void aes_vaes_floor(benchmark::State &state) {
    if (!have_vaes512()) {
        state.SkipWithError("no VAES on 512-bit registers");
        return;
    }
    const FloorKeys keys;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        floor_aes_vaes512<kNr>(keys.rk, in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
}

// The floor of CTR through a cipher object, which gets eight counter blocks per
// call: a mode loop that steps the eight blocks in its own buffer, calls a plain
// function through a pointer that encrypts them with VAES on 512-bit registers
// into its keystream buffer, and XORs that with the input. Both buffers are
// 16-byte aligned allocations, as the mode's are; the counters are stepped with
// plain adds, without the carry test a mode needs. Eight blocks are only two
// 512-bit registers, so each call waits out the rounds' latency; code that is
// not tied to the call shape (libgcrypt's) keeps more blocks in flight.
__attribute__((target("avx512f,vaes"), noipa)) int floor_encrypt8(const __m128i *rk, const uint8_t *in, uint8_t *out) {
    __m512i k = bcast_key(rk[0]);
    __m512i a = _mm512_xor_si512(_mm512_loadu_si512(in), k), b = _mm512_xor_si512(_mm512_loadu_si512(in + 64), k);
    for (int r = 1; r < 10; r++) {
        k = bcast_key(rk[r]);
        a = _mm512_aesenc_epi128(a, k);
        b = _mm512_aesenc_epi128(b, k);
    }
    k = bcast_key(rk[10]);
    _mm512_storeu_si512(out, _mm512_aesenclast_epi128(a, k));
    _mm512_storeu_si512(out + 64, _mm512_aesenclast_epi128(b, k));
    return 0;
}

using Encrypt8 = int(const __m128i *, const uint8_t *, uint8_t *);

__attribute__((target("avx512f,vaes"))) void floor_ctr_loop(Encrypt8 *encrypt8, const __m128i *rk, uint8_t *blocks,
                                                            uint8_t *ks, const uint8_t *in, uint8_t *out, size_t len) {
    const __m512i eight = bcast_key(_mm_set_epi64x(int64_t(8) << 56, 0));
    for (size_t pos = 0; pos < len; pos += 128) {
        _mm512_storeu_si512(blocks, _mm512_add_epi64(_mm512_loadu_si512(blocks), eight));
        _mm512_storeu_si512(blocks + 64, _mm512_add_epi64(_mm512_loadu_si512(blocks + 64), eight));
        if (encrypt8(rk, blocks, ks) != 0) return;
        _mm512_storeu_si512(out + pos, _mm512_xor_si512(_mm512_loadu_si512(in + pos), _mm512_loadu_si512(ks)));
        _mm512_storeu_si512(out + pos + 64,
                            _mm512_xor_si512(_mm512_loadu_si512(in + pos + 64), _mm512_loadu_si512(ks + 64)));
    }
}

// 128 bytes at 16-byte alignment, as the mode allocates its buffers, but not
// where a 64-byte access would cut a page boundary (the mode keeps to 16-byte
// accesses there, and so would the best code).
void *floor_buffer() {
    void *rejected[4] = {}, *p = nullptr;
    for (void *&r : rejected) {
        if (posix_memalign(&p, 16, 128) != 0) {
            p = nullptr;
            break;
        }
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        if ((a & 63) == 0 || ((a ^ (a + 127)) >> 12) == 0) break;
        r = p;
        p = nullptr;
    }
    for (void *r : rejected) free(r);
    return p;
}

void ctr_call_floor(benchmark::State &state) {
    if (!have_vaes512()) {
        state.SkipWithError("no VAES on 512-bit registers");
        return;
    }
    const FloorKeys keys;
    void *blocks = floor_buffer(), *ks = floor_buffer();
    if (blocks == nullptr || ks == nullptr) {
        state.SkipWithError("out of memory");
        free(blocks);
        free(ks);
        return;
    }
    memset(blocks, 0, 128);
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        floor_ctr_loop(floor_encrypt8, keys.rk, static_cast<uint8_t *>(blocks), static_cast<uint8_t *>(ks), in.data(),
                       out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    free(blocks);
    free(ks);
}

}  // namespace

BENCHMARK_CAPTURE(aes_ours, flatcrypt, 16, fcbench::kBig, true)->Name("aes128_ecb_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ecb(), fcbench::kBig, true)->Name("aes128_ecb_16k/openssl");
BENCHMARK_CAPTURE(nettle_aes, nettle, 16)->Name("aes128_ecb_16k/nettle");
BENCHMARK(aes_vaes_floor<10>)->Name("aes128_ecb_16k/vaes_floor");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 32, fcbench::kBig, true)->Name("aes256_ecb_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_256_ecb(), fcbench::kBig, true)->Name("aes256_ecb_16k/openssl");
BENCHMARK_CAPTURE(nettle_aes, nettle, 32)->Name("aes256_ecb_16k/nettle");
BENCHMARK(aes_vaes_floor<14>)->Name("aes256_ecb_16k/vaes_floor");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 16, 128, true)->Name("aes128_ecb_128B_calls/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ecb(), 128, true)->Name("aes128_ecb_128B_calls/openssl");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 16, 64, true)->Name("aes128_ecb_64B_calls/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ecb(), 64, true)->Name("aes128_ecb_64B_calls/openssl");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 32, 128, true)->Name("aes256_ecb_128B_calls/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_256_ecb(), 128, true)->Name("aes256_ecb_128B_calls/openssl");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 32, 64, true)->Name("aes256_ecb_64B_calls/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_256_ecb(), 64, true)->Name("aes256_ecb_64B_calls/openssl");
BENCHMARK_CAPTURE(aes_ours, flatcrypt, 16, fcbench::kBig, false)->Name("aes128_ecb_dec_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ecb(), fcbench::kBig, false)->Name("aes128_ecb_dec_16k/openssl");
BENCHMARK_CAPTURE(cbc_ours, flatcrypt, true)->Name("aes128_cbc_enc_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_cbc(), fcbench::kBig, true)->Name("aes128_cbc_enc_16k/openssl");
BENCHMARK(cbc_enc_call_floor)->Name("aes128_cbc_enc_16k/call_floor");
// CBC decryption calls the cipher once per block, so it is serial like encryption:
// compare with OpenSSL's encryption, and report its parallel decryption beside.
BENCHMARK_CAPTURE(cbc_ours, flatcrypt, false)->Name("aes128_cbc_dec_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl_enc, EVP_aes_128_cbc(), fcbench::kBig, true)
    ->Name("aes128_cbc_dec_16k/openssl_enc");
BENCHMARK_CAPTURE(openssl_cipher, openssl_dec, EVP_aes_128_cbc(), fcbench::kBig, false)
    ->Name("aes128_cbc_dec_16k/openssl_dec");
BENCHMARK_CAPTURE(ctr_ours, flatcrypt, fcbench::kBig)->Name("aes128_ctr_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ctr(), fcbench::kBig, true)->Name("aes128_ctr_16k/openssl");
#ifdef FC_BENCH_GCRYPT
BENCHMARK_CAPTURE(gcrypt_ctr, gcrypt, fcbench::kBig)->Name("aes128_ctr_16k/gcrypt");
#endif
BENCHMARK(ctr_call_floor)->Name("aes128_ctr_16k/call_floor");
BENCHMARK_CAPTURE(ctr_ours, flatcrypt, 64)->Name("aes128_ctr_64B_calls/flatcrypt");
BENCHMARK_CAPTURE(openssl_cipher, openssl, EVP_aes_128_ctr(), 64, true)->Name("aes128_ctr_64B_calls/openssl");
#ifdef FC_BENCH_GCRYPT
BENCHMARK_CAPTURE(gcrypt_ctr, gcrypt, 64)->Name("aes128_ctr_64B_calls/gcrypt");
#endif
