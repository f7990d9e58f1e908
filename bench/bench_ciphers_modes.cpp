// DES, triple DES and RC2 through the cipher head beside Nettle and OpenSSL
// (LibTomCrypt's ECB loop is in bench_tomcrypt.cpp); CFB-8, CFB-128, OFB and OCB over AES-128 beside
// OpenSSL (OCB also beside OpenSSL's CBC encryption, since both are bound by the
// latency of one AES call per block).
#include <nettle/arctwo.h>
#include <nettle/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "api.hpp"
#include "bench_common.hpp"

namespace {

using fcbench::buffer;

// Picks the same algorithm for our row and Nettle's. A new value needs a case in both make and
// nettle_cipher: without one, make leaves rc at -1 and the row is skipped, while nettle_cipher
// would time a loop that encrypts nothing.
enum class Cipher { des, tdes, rc2 };

BlockCipherObject *make(benchmark::State &state, Cipher c) {
    namespace api = flatcrypt::api;
    // One 24-byte buffer serves all three: DES reads the first 8 bytes, RC2 the first 16, triple
    // DES all of them. Byte i is 7 + 131 * i mod 256, so the three DES keys start with 7, 31 and
    // 55; they differ, and triple DES does not collapse into single DES.
    const auto key = buffer(24, 7);
    BlockCipherObject *obj = nullptr;
    // Starts as a failure, so a library that did not load reaches the same test below as a start
    // call that was refused.
    int rc = -1;
    switch (c) {
        case Cipher::des:
            if (const auto *lib = fcbench::lib<api::des_cipher>(state))
                rc = lib->DES_start_operation(key.data(), 8, &obj);
            break;
        case Cipher::tdes:
            if (const auto *lib = fcbench::lib<api::tdes_cipher>(state))
                rc = lib->DES3_start_operation(key.data(), 24, &obj);
            break;
        case Cipher::rc2:
            if (const auto *lib = fcbench::lib<api::rc2_cipher>(state))
                rc = lib->ARC2_start_operation(key.data(), 16, 128, &obj);
            break;
    }
    if (rc != STATUS_OK) state.SkipWithError("start failed");
    return obj;
}

void cipher_ours(benchmark::State &state, Cipher c) {
    BlockCipherObject *obj = make(state, c);
    if (obj == nullptr) return;
    // Copying in gives out the same size and writes its pages before the clock starts, so the
    // first iteration does not pay for page faults.
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        // The whole 16 KiB goes through in one call, 2048 blocks of 8 bytes, so the cost of the
        // indirect call is spread thin. The key was set up in make, outside the timed loop.
        obj->encrypt(obj, in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    obj->destructor(obj);
}

void nettle_cipher(benchmark::State &state, Cipher c) {
    const auto key = buffer(24, 7);
    auto in = buffer(fcbench::kBig), out(in);
    des_ctx d;
    des3_ctx d3;
    arctwo_ctx a;
    // All three key schedules are built whichever cipher was asked for. That happens before
    // timing, so it does not reach the result.
    des_set_key(&d, key.data());
    des3_set_key(&d3, key.data());
    arctwo_set_key_ekb(&a, 16, key.data(), 128);
    for (auto _ : state) {
        // The switch stays inside the loop because it costs one predictable branch per 16 KiB, too
        // little to show beside 2048 block encryptions.
        switch (c) {
            case Cipher::des: des_encrypt(&d, in.size(), out.data(), in.data()); break;
            case Cipher::tdes: des3_encrypt(&d3, in.size(), out.data(), in.data()); break;
            case Cipher::rc2: arctwo_encrypt(&a, in.size(), out.data(), in.data()); break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
}

// OpenSSL over 16 KiB in one call; DES and RC2 come from its legacy provider.
void openssl_run(benchmark::State &state, const char *name, size_t key_len, int rc2_bits) {
    // Function-local statics, so the providers are loaded once per process, however many rows call
    // this function and however often the library reruns each one.
    static OSSL_PROVIDER *const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once any provider is loaded explicitly, OpenSSL no longer loads the default one by itself.
    // Without this line the AES and triple DES fetches would fail after the legacy load.
    static OSSL_PROVIDER *const fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)fallback;
    // Fetched by name once, so no lookup is timed. The result is a reference of our own, which is
    // why EVP_CIPHER_free is called at the end.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        state.SkipWithError("OpenSSL lacks the cipher");
        return;
    }
    const auto key = buffer(key_len, 7), iv = buffer(16, 9);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first and the key only in the second init call, because the key length and
    // RC2's effective bits must be known before the key is expanded.
    EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key_len));
    // Zero marks a cipher other than RC2, which has no such setting.
    if (rc2_bits != 0) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2_bits, nullptr);
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
    // 16384 is a multiple of both 8 and 16, so Update alone yields the whole output and no Final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const auto in = buffer(fcbench::kBig);
    std::vector<uint8_t> out(in.size() + 32);
    int n = 0;
    for (auto _ : state) {
        // The IV is not set again, so in the CBC, CFB and OFB rows the chain runs on from one
        // iteration into the next. The work per block is the same whatever the chain holds.
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// OpenSSL's AES-128-OCB sealing 16 KiB with a 12-byte nonce, as one message per iteration.
void openssl_ocb(benchmark::State &state) {
    const auto key = buffer(16, 7), nonce = buffer(12, 9);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Only the cipher and key are set here. Twelve bytes is OpenSSL's default nonce length for
    // OCB, so no length has to be set.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ocb(), nullptr, key.data(), nullptr);
    const auto in = buffer(fcbench::kBig);
    std::vector<uint8_t> out(in.size() + 16);
    uint8_t tag[16];
    int n = 0;
    for (auto _ : state) {
        // Passing only the nonce keeps the key schedule and starts a new message. The nonce
        // repeats in every iteration, which is acceptable for a timing but never for real data
        // under one key.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        // On entry n is the count Update wrote, so Final continues right after it; then n is
        // overwritten. 16384 bytes are 1024 whole blocks, so no partial block is left for Final to
        // write.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        // The tag can be read only after Final has completed it.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, in.size());
    EVP_CIPHER_CTX_free(ctx);
}

// Uses the same length and seed as the AES rows of openssl_run and as openssl_ocb, so both sides
// work under the same key.
BlockCipherObject *make_aes(benchmark::State &state) {
    const auto *lib = fcbench::lib<flatcrypt::api::aes_ni_cipher>(state);
    if (lib == nullptr) return nullptr;
    const auto key = buffer(16, 7);
    BlockCipherObject *obj = nullptr;
    if (lib->AESNI_start_operation(key.data(), 16, &obj) != STATUS_OK) state.SkipWithError("start failed");
    return obj;
}

// segment_len is in bytes: 1 gives CFB-8 and 16 gives CFB-128. CFB-8 spends a whole AES call on
// each byte, so 16 KiB takes 16384 calls against 1024 for CFB-128; the two groups' rates are not
// comparable with each other.
void cfb_ours(benchmark::State &state, size_t segment_len) {
    const auto *cfb = fcbench::lib<flatcrypt::api::cfb_mode>(state);
    // The cipher object is made only if the mode's library loaded, so one null test covers both
    // failures and nothing is left to release.
    BlockCipherObject *obj = cfb != nullptr ? make_aes(state) : nullptr;
    if (obj == nullptr) return;
    const auto iv = buffer(16, 9);
    cfbState *st = nullptr;
    cfb->CFB_start_operation(obj, iv.data(), 16, segment_len, &st);
    auto run = cfb->CFB_encrypt;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        run(st, in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    cfb->CFB_stop_operation(st);
}

// In OFB each keystream block is the encryption of the one before, so blocks cannot overlap and
// the row is bound by the latency of AES, not its throughput.
void ofb_ours(benchmark::State &state) {
    const auto *ofb = fcbench::lib<flatcrypt::api::ofb_mode>(state);
    BlockCipherObject *obj = ofb != nullptr ? make_aes(state) : nullptr;
    if (obj == nullptr) return;
    const auto iv = buffer(16, 9);
    ofbState *st = nullptr;
    ofb->OFB_start_operation(obj, iv.data(), 16, &st);
    auto run = ofb->OFB_encrypt;
    auto in = buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        run(st, in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    ofb->OFB_stop_operation(st);
}

// One 16 KiB message per iteration on one object: the mode's per-block cost
// (the host's per-message work, a key schedule and Offset_0, is left out).
void ocb_ours(benchmark::State &state) {
    const auto *ocb = fcbench::lib<flatcrypt::api::ocb_mode>(state);
    BlockCipherObject *obj = ocb != nullptr ? make_aes(state) : nullptr;
    if (obj == nullptr) return;
    // Arbitrary bytes stand in for Offset_0, which OCB proper derives from the key and nonce. The
    // cost per block is the same, but the tag will not match the one openssl_ocb computes.
    const auto offset = buffer(16, 9);
    ocbState *st = nullptr;
    ocb->OCB_start_operation(obj, offset.data(), 16, &st);
    auto run = ocb->OCB_encrypt;
    auto digest = ocb->OCB_digest;
    auto in = buffer(fcbench::kBig), out(in);
    uint8_t tag[16];
    for (auto _ : state) {
        run(st, in.data(), out.data(), in.size());
        // Taken inside the loop because openssl_ocb also produces a tag per iteration.
        digest(st, tag, 16);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, in.size());
    ocb->OCB_stop_operation(st);
}

}  // namespace

BENCHMARK_CAPTURE(cipher_ours, flatcrypt, Cipher::des)->Name("des_ecb_16k/flatcrypt");
BENCHMARK_CAPTURE(nettle_cipher, nettle, Cipher::des)->Name("des_ecb_16k/nettle");
BENCHMARK_CAPTURE(openssl_run, openssl, "DES-ECB", 8, 0)->Name("des_ecb_16k/openssl");
BENCHMARK_CAPTURE(cipher_ours, flatcrypt, Cipher::tdes)->Name("tdes_ecb_16k/flatcrypt");
BENCHMARK_CAPTURE(nettle_cipher, nettle, Cipher::tdes)->Name("tdes_ecb_16k/nettle");
BENCHMARK_CAPTURE(openssl_run, openssl, "DES-EDE3-ECB", 24, 0)->Name("tdes_ecb_16k/openssl");
BENCHMARK_CAPTURE(cipher_ours, flatcrypt, Cipher::rc2)->Name("rc2_ecb_16k/flatcrypt");
BENCHMARK_CAPTURE(nettle_cipher, nettle, Cipher::rc2)->Name("rc2_ecb_16k/nettle");
BENCHMARK_CAPTURE(openssl_run, openssl, "RC2-ECB", 16, 128)->Name("rc2_ecb_16k/openssl");
BENCHMARK_CAPTURE(cfb_ours, flatcrypt, 1)->Name("aes128_cfb8_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_run, openssl, "AES-128-CFB8", 16, 0)->Name("aes128_cfb8_16k/openssl");
BENCHMARK_CAPTURE(cfb_ours, flatcrypt, 16)->Name("aes128_cfb128_16k/flatcrypt");
// OpenSSL's name without a number means the full-block form, CFB-128, which matches a segment of
// 16 bytes above.
BENCHMARK_CAPTURE(openssl_run, openssl, "AES-128-CFB", 16, 0)->Name("aes128_cfb128_16k/openssl");
BENCHMARK(ofb_ours)->Name("aes128_ofb_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_run, openssl, "AES-128-OFB", 16, 0)->Name("aes128_ofb_16k/openssl");
BENCHMARK(ocb_ours)->Name("aes128_ocb_16k/flatcrypt");
BENCHMARK_CAPTURE(openssl_run, openssl_cbc_enc, "AES-128-CBC", 16, 0)->Name("aes128_ocb_16k/openssl_cbc_enc");
BENCHMARK(openssl_ocb)->Name("aes128_ocb_16k/openssl_ocb");
