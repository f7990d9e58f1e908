// Stream cipher, Poly1305 and scrypt rows: RC4, Salsa20, ChaCha20, HChaCha20
// and Poly1305 on 16 KiB and 64-byte messages, scrypt N=16384 r=8 p=1, each
// beside Nettle (the portable reference point) and the vector paths of
// libsodium and OpenSSL.
#include <nettle/arcfour.h>
#include <nettle/chacha.h>
#include <nettle/poly1305.h>
#include <nettle/salsa20.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "bench_common.hpp"
#include "flatcrypt/chacha20_stream.h"
#include "flatcrypt/poly1305_mac.h"
#include "flatcrypt/rc4_stream.h"
#include "flatcrypt/salsa20_stream.h"
#include "flatcrypt/scrypt_kdf.h"
#include "scrypt.hpp"

namespace {

const fcbench::Buffer kKey = fcbench::buffer(32, 7);
const fcbench::Buffer kNonce = fcbench::buffer(24, 9);

// ---- RC4 ----

void rc4_flatcrypt(benchmark::State &state, size_t n) {
    flatcrypt::Library lib;
    if (!fcbench::open_or_skip(state, lib, "rc4_stream")) return;
    arc4State *s = nullptr;
    FC_BIND(lib, ARC4_stream_init)(kKey.data(), 16, &s);
    auto enc = FC_BIND(lib, ARC4_stream_encrypt);
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        enc(s, buf.data(), buf.data(), n);
        benchmark::ClobberMemory();
    }
    FC_BIND(lib, ARC4_stream_destroy)(s);
    fcbench::set_bytes(state, n);
}

// OpenSSL 3 keeps RC4 in its legacy provider. Loading a provider by hand
// stops the default one from loading by itself, so both are loaded, once, and
// stay loaded for the other rows.
EVP_CIPHER *openssl_rc4() {
    static EVP_CIPHER *rc4 = [] {
        OSSL_PROVIDER_load(nullptr, "default");
        return OSSL_PROVIDER_load(nullptr, "legacy") != nullptr ? EVP_CIPHER_fetch(nullptr, "RC4", nullptr) : nullptr;
    }();
    return rc4;
}

void rc4_openssl(benchmark::State &state, size_t n) {
    EVP_CIPHER *rc4 = openssl_rc4();
    if (rc4 == nullptr) {
        state.SkipWithError("OpenSSL legacy provider (RC4) unavailable");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, rc4, kKey.data(), nullptr, nullptr);
    auto buf = fcbench::buffer(n);
    int outl = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    fcbench::set_bytes(state, n);
}

void rc4_nettle(benchmark::State &state, size_t n) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, 16, kKey.data());
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        arcfour_crypt(&ctx, n, buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

// ---- Salsa20 ----

void salsa20_flatcrypt(benchmark::State &state, size_t n) {
    flatcrypt::Library lib;
    if (!fcbench::open_or_skip(state, lib, "salsa20_stream")) return;
    salsa20State *s = nullptr;
    FC_BIND(lib, Salsa20_stream_init)(kKey.data(), 32, kNonce.data(), 8, &s);
    auto enc = FC_BIND(lib, Salsa20_stream_encrypt);
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        enc(s, buf.data(), buf.data(), n);
        benchmark::ClobberMemory();
    }
    FC_BIND(lib, Salsa20_stream_destroy)(s);
    fcbench::set_bytes(state, n);
}

void salsa20_libsodium(benchmark::State &state, size_t n) {
    auto buf = fcbench::buffer(n);
    uint64_t block = 0;
    for (auto _ : state) {
        crypto_stream_salsa20_xor_ic(buf.data(), buf.data(), n, kNonce.data(), block, kKey.data());
        block += (n + 63) / 64;
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

void salsa20_nettle(benchmark::State &state, size_t n) {
    salsa20_ctx ctx;
    salsa20_256_set_key(&ctx, kKey.data());
    salsa20_set_nonce(&ctx, kNonce.data());
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        salsa20_crypt(&ctx, n, buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

// ---- ChaCha20 ----

void chacha20_flatcrypt(benchmark::State &state, size_t n) {
    flatcrypt::Library lib;
    if (!fcbench::open_or_skip(state, lib, "chacha20_stream")) return;
    chacha20State *s = nullptr;
    FC_BIND(lib, chacha20_init)(&s, kKey.data(), 32, kNonce.data(), 8);
    auto enc = FC_BIND(lib, chacha20_encrypt);
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        enc(s, buf.data(), buf.data(), n);
        benchmark::ClobberMemory();
    }
    FC_BIND(lib, chacha20_destroy)(s);
    fcbench::set_bytes(state, n);
}

void chacha20_libsodium(benchmark::State &state, size_t n) {
    auto buf = fcbench::buffer(n);
    uint64_t block = 0;
    for (auto _ : state) {
        crypto_stream_chacha20_xor_ic(buf.data(), buf.data(), n, kNonce.data(), block, kKey.data());
        block += (n + 63) / 64;
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

void chacha20_openssl(benchmark::State &state, size_t n) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {0};
    memcpy(iv + 8, kNonce.data(), 8);
    if (EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, kKey.data(), iv) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("OpenSSL ChaCha20 unavailable");
        return;
    }
    auto buf = fcbench::buffer(n);
    int outl = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    fcbench::set_bytes(state, n);
}

void chacha20_nettle(benchmark::State &state, size_t n) {
    chacha_ctx ctx;
    chacha_set_key(&ctx, kKey.data());
    chacha_set_nonce(&ctx, kNonce.data());
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        chacha_crypt(&ctx, n, buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

// ---- HChaCha20: 32 bytes of subkey per call ----

void hchacha20_flatcrypt(benchmark::State &state) {
    flatcrypt::Library lib;
    if (!fcbench::open_or_skip(state, lib, "chacha20_stream")) return;
    auto h = FC_BIND(lib, hchacha20);
    uint8_t out[32];
    for (auto _ : state) {
        h(kKey.data(), kNonce.data(), out);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, 32);
}

void hchacha20_libsodium(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        crypto_core_hchacha20(out, kNonce.data(), kKey.data(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, 32);
}

// ---- Poly1305 (one key, one message per iteration) ----

void poly1305_flatcrypt(benchmark::State &state, size_t n) {
    flatcrypt::Library lib;
    if (!fcbench::open_or_skip(state, lib, "poly1305_mac")) return;
    auto init = FC_BIND(lib, poly1305_init);
    auto update = FC_BIND(lib, poly1305_update);
    auto digest = FC_BIND(lib, poly1305_digest);
    auto destroy = FC_BIND(lib, poly1305_destroy);
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        poly1305State *s = nullptr;
        init(&s, kKey.data(), 16, kKey.data() + 16, 16);
        update(s, msg.data(), n);
        digest(s, tag, 16);
        destroy(s);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

void poly1305_libsodium(benchmark::State &state, size_t n) {
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        crypto_onetimeauth_poly1305(tag, msg.data(), n, kKey.data());
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

void poly1305_openssl(benchmark::State &state, size_t n) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    size_t outl = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, kKey.data(), 32, nullptr);
        EVP_MAC_update(ctx, msg.data(), n);
        EVP_MAC_final(ctx, tag, &outl, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    fcbench::set_bytes(state, n);
}

// Nettle exposes Poly1305 with AES for s; the AES block at the end is a small
// fixed cost beside 16 KiB.
void poly1305_nettle(benchmark::State &state, size_t n) {
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        poly1305_aes_ctx ctx;
        poly1305_aes_set_key(&ctx, kKey.data());
        poly1305_aes_set_nonce(&ctx, kNonce.data());
        poly1305_aes_update(&ctx, n, msg.data());
        poly1305_aes_digest(&ctx, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

// ---- scrypt N=16384 r=8 p=1, 64-byte key; "bytes" are the 16 MiB table ----

constexpr uint64_t kN = 16384;
constexpr uint32_t kR = 8, kP = 1;
constexpr size_t kTable = size_t(128) * kR * kN;
const uint8_t kPassword[] = "password";
const uint8_t kSalt[] = "NaCl";

void scrypt_flatcrypt(benchmark::State &state) {
    uint8_t dk[64];
    try {
        flatcrypt::Scrypt scrypt;
        for (auto _ : state) {
            scrypt.derive(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt - 1, kN, kR, kP, dk, sizeof dk);
            benchmark::DoNotOptimize(dk);
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    fcbench::set_bytes(state, kTable);
}

void scrypt_libsodium(benchmark::State &state) {
    uint8_t dk[64];
    for (auto _ : state) {
        if (crypto_pwhash_scryptsalsa208sha256_ll(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt - 1, kN, kR,
                                                  kP, dk, sizeof dk) != 0) {
            state.SkipWithError("libsodium scrypt failed");
            return;
        }
        benchmark::DoNotOptimize(dk);
    }
    fcbench::set_bytes(state, kTable);
}

void scrypt_openssl(benchmark::State &state) {
    uint8_t dk[64];
    for (auto _ : state) {
        if (EVP_PBE_scrypt(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt, sizeof kSalt - 1,
                           kN, kR, kP, 64 * 1024 * 1024, dk, sizeof dk) != 1) {
            state.SkipWithError("OpenSSL scrypt failed");
            return;
        }
        benchmark::DoNotOptimize(dk);
    }
    fcbench::set_bytes(state, kTable);
}

}  // namespace

BENCHMARK_CAPTURE(rc4_flatcrypt, 16k, fcbench::kBig)->Name("rc4_16k/flatcrypt");
BENCHMARK_CAPTURE(rc4_openssl, 16k, fcbench::kBig)->Name("rc4_16k/openssl");
BENCHMARK_CAPTURE(rc4_nettle, 16k, fcbench::kBig)->Name("rc4_16k/nettle");
BENCHMARK_CAPTURE(rc4_flatcrypt, 64, 64)->Name("rc4_64/flatcrypt");
BENCHMARK_CAPTURE(rc4_openssl, 64, 64)->Name("rc4_64/openssl");

BENCHMARK_CAPTURE(salsa20_flatcrypt, 16k, fcbench::kBig)->Name("salsa20_16k/flatcrypt");
BENCHMARK_CAPTURE(salsa20_nettle, 16k, fcbench::kBig)->Name("salsa20_16k/nettle");
BENCHMARK_CAPTURE(salsa20_libsodium, 16k, fcbench::kBig)->Name("salsa20_16k/libsodium");
BENCHMARK_CAPTURE(salsa20_flatcrypt, 64, 64)->Name("salsa20_64/flatcrypt");
BENCHMARK_CAPTURE(salsa20_nettle, 64, 64)->Name("salsa20_64/nettle");
BENCHMARK_CAPTURE(salsa20_libsodium, 64, 64)->Name("salsa20_64/libsodium");

BENCHMARK_CAPTURE(chacha20_flatcrypt, 16k, fcbench::kBig)->Name("chacha20_16k/flatcrypt");
BENCHMARK_CAPTURE(chacha20_nettle, 16k, fcbench::kBig)->Name("chacha20_16k/nettle");
BENCHMARK_CAPTURE(chacha20_libsodium, 16k, fcbench::kBig)->Name("chacha20_16k/libsodium");
BENCHMARK_CAPTURE(chacha20_openssl, 16k, fcbench::kBig)->Name("chacha20_16k/openssl");
BENCHMARK_CAPTURE(chacha20_flatcrypt, 64, 64)->Name("chacha20_64/flatcrypt");
BENCHMARK_CAPTURE(chacha20_nettle, 64, 64)->Name("chacha20_64/nettle");
BENCHMARK_CAPTURE(chacha20_libsodium, 64, 64)->Name("chacha20_64/libsodium");
BENCHMARK_CAPTURE(chacha20_openssl, 64, 64)->Name("chacha20_64/openssl");

BENCHMARK(hchacha20_flatcrypt)->Name("hchacha20/flatcrypt");
BENCHMARK(hchacha20_libsodium)->Name("hchacha20/libsodium");

BENCHMARK_CAPTURE(poly1305_flatcrypt, 16k, fcbench::kBig)->Name("poly1305_16k/flatcrypt");
BENCHMARK_CAPTURE(poly1305_nettle, 16k, fcbench::kBig)->Name("poly1305_16k/nettle");
BENCHMARK_CAPTURE(poly1305_libsodium, 16k, fcbench::kBig)->Name("poly1305_16k/libsodium");
BENCHMARK_CAPTURE(poly1305_openssl, 16k, fcbench::kBig)->Name("poly1305_16k/openssl");
BENCHMARK_CAPTURE(poly1305_flatcrypt, 64, 64)->Name("poly1305_64/flatcrypt");
BENCHMARK_CAPTURE(poly1305_nettle, 64, 64)->Name("poly1305_64/nettle");
BENCHMARK_CAPTURE(poly1305_libsodium, 64, 64)->Name("poly1305_64/libsodium");
BENCHMARK_CAPTURE(poly1305_openssl, 64, 64)->Name("poly1305_64/openssl");

BENCHMARK(scrypt_flatcrypt)->Name("scrypt_n16384_r8_p1/flatcrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(scrypt_libsodium)->Name("scrypt_n16384_r8_p1/libsodium")->Unit(benchmark::kMillisecond);
BENCHMARK(scrypt_openssl)->Name("scrypt_n16384_r8_p1/openssl")->Unit(benchmark::kMillisecond);
