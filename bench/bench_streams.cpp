// Stream cipher, Poly1305 and scrypt rows: RC4, Salsa20, ChaCha20, HChaCha20
// and Poly1305 on 16 KiB and 64-byte messages, the Salsa20/8 core chained as
// BlockMix calls it, scrypt N=16384 r=8 p=1, and the host's ChaCha20-Poly1305
// and XChaCha20-Poly1305 sealing 16 KiB and 64 bytes, each beside Nettle (the
// portable reference point) and the vector paths of libsodium and OpenSSL.
#include <nettle/arcfour.h>
#include <nettle/chacha.h>
#include <nettle/poly1305.h>
#include <nettle/salsa20.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aead.hpp"
#include "api.hpp"
#include "bench_common.hpp"
#include "scrypt.hpp"

namespace {

// libsodium picks its vector paths (AVX2 ChaCha20 and Salsa20, ...) only
// after sodium_init; without it every libsodium row runs portable C.
[[maybe_unused]] const int kSodiumReady = sodium_init();

// Rows with a 128-bit key read the first 16 bytes, the others all 32.
const fcbench::Buffer kKey = fcbench::buffer(32, 7);
// Sized for XChaCha20's 24-byte nonce. Rows with shorter nonces read the first 8, 12 or 16 bytes,
// so peers in one group start from the same values.
const fcbench::Buffer kNonce = fcbench::buffer(24, 9);

// ---- RC4, Salsa20 and ChaCha20: n bytes encrypted in place per iteration ----

namespace api = flatcrypt::api;

// Runs `crypt(buf, n)` over one buffer, in place, once per iteration.
template <class Crypt>
void in_place(benchmark::State &state, size_t n, const Crypt &crypt) {
    auto buf = fcbench::buffer(n);
    for (auto _ : state) {
        // Each iteration encrypts the output of the one before. These ciphers take the same time
        // for any data, so the buffer is never refilled.
        crypt(buf.data(), n);
        // Makes the compiler treat the buffer as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    fcbench::set_bytes(state, n);
}

// Ours: an object from the library's init, its encrypt in place, its destroy.
template <class Api, class S, class Init, class Encrypt, class Destroy>
void ours(benchmark::State &state, size_t n, Init init, Encrypt encrypt, Destroy destroy) {
    const Api *lib = fcbench::lib<Api>(state);
    if (lib == nullptr) return;
    S *s = nullptr;
    // The caller's lambda hides that the libraries' init functions take their arguments in
    // different orders.
    init(*lib, &s);
    // encrypt points to a data member holding a function pointer. It is read once here, so the
    // loop makes a plain indirect call.
    const auto enc = (*lib).*encrypt;
    // Input and output are the same buffer. The object lives across iterations, so the keystream
    // runs on and key set-up is not timed.
    in_place(state, n, [&](uint8_t *b, size_t len) { enc(s, b, b, len); });
    ((*lib).*destroy)(s);
}

// libsodium's _xor_ic form, moving its block counter on as a stream would.
using SodiumXorIc = int (*)(unsigned char *, const unsigned char *, unsigned long long, const unsigned char *, uint64_t,
                            const unsigned char *);
void sodium(benchmark::State &state, size_t n, SodiumXorIc xor_ic) {
    // Captured by reference below, so it survives from one iteration to the next.
    uint64_t block = 0;
    in_place(state, n, [&](uint8_t *b, size_t len) {
        xor_ic(b, b, len, kNonce.data(), block, kKey.data());
        // Rounds up to whole 64-byte blocks: 64 bytes add 1, 65 would add 2, and 16 KiB adds 256.
        // The next call thus starts on unused keystream.
        block += (len + 63) / 64;
    });
}

// Nettle's context with a key and, where the cipher has one, a nonce.
template <class Ctx>
void nettle(benchmark::State &state, size_t n, void (*set_key)(Ctx *, const uint8_t *),
            void (*set_nonce)(Ctx *, const uint8_t *), void (*crypt)(Ctx *, size_t, uint8_t *, const uint8_t *)) {
    Ctx ctx;
    set_key(&ctx, kKey.data());
    // RC4 has no nonce and passes null here.
    if (set_nonce != nullptr) set_nonce(&ctx, kNonce.data());
    // Nettle's order is length, destination, source; both pointers are the one buffer.
    in_place(state, n, [&](uint8_t *b, size_t len) { crypt(&ctx, len, b, b); });
}

// Fixes the key at 16 bytes and gives RC4 the two-argument form that nettle() expects, so all RC4
// rows use the same key length.
void arcfour_128_set_key(arcfour_ctx *ctx, const uint8_t *key) { arcfour_set_key(ctx, 16, key); }

// OpenSSL 3 keeps RC4 in its legacy provider. Loading a provider by hand
// stops the default one from loading by itself, so both are loaded, once, and
// stay loaded for the other rows.
EVP_CIPHER *openssl_rc4() {
    // The lambda runs on the first call only. A null result is kept as well, so a machine without
    // the legacy provider is not asked again.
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
    // RC4's default key length is 16 bytes, so the first half of kKey is used. There is no IV and
    // there are no extra parameters.
    EVP_EncryptInit_ex2(ctx, rc4, kKey.data(), nullptr, nullptr);
    auto buf = fcbench::buffer(n);
    int outl = 0;
    for (auto _ : state) {
        // No new init per iteration: the keystream runs on, as it does in the flatcrypt row.
        EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    fcbench::set_bytes(state, n);
}

void chacha20_openssl(benchmark::State &state, size_t n) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // OpenSSL's 16-byte IV starts with the block counter. Eight zero bytes followed by the 8-byte
    // nonce give the same start as the peers' 64-bit counter and 64-bit nonce.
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
        // The context moves its counter on by itself, so successive iterations continue one
        // stream.
        EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    fcbench::set_bytes(state, n);
}

using Row = void (*)(benchmark::State &, size_t);

// Each group's rows, run at 16 KiB and at 64 bytes.
const struct {
    // The two parts of the row's name; group is also what the registration loop below selects by.
    const char *group, *impl;
    Row run;
    bool small = true;  // also at 64 bytes
} kStreamRows[] = {
    {"rc4", "flatcrypt",
     [](benchmark::State &state, size_t n) {
         // RC4 is keyed with 16 of the 32 key bytes, like its two peers.
         ours<api::rc4_stream, arc4State>(
             state, n, [](const api::rc4_stream &l, arc4State **s) { l.ARC4_stream_init(kKey.data(), 16, s); },
             &api::rc4_stream::ARC4_stream_encrypt, &api::rc4_stream::ARC4_stream_destroy);
     }},
    {"rc4", "openssl", rc4_openssl},
    {"rc4", "nettle",
     [](benchmark::State &state, size_t n) {
         nettle<arcfour_ctx>(state, n, arcfour_128_set_key, nullptr, nettle_arcfour_crypt);
     },
     false},
    {"salsa20", "flatcrypt",
     [](benchmark::State &state, size_t n) {
         ours<api::salsa20_stream, salsa20State>(
             state, n,
             [](const api::salsa20_stream &l, salsa20State **s) {
                 // A 32-byte key and an 8-byte nonce, the sizes the Nettle and libsodium rows use
                 // as well.
                 l.Salsa20_stream_init(kKey.data(), 32, kNonce.data(), 8, s);
             },
             &api::salsa20_stream::Salsa20_stream_encrypt, &api::salsa20_stream::Salsa20_stream_destroy);
     }},
    {"salsa20", "nettle",
     [](benchmark::State &state, size_t n) {
         nettle<salsa20_ctx>(state, n, nettle_salsa20_256_set_key, nettle_salsa20_set_nonce, nettle_salsa20_crypt);
     }},
    {"salsa20", "libsodium", [](benchmark::State &state, size_t n) { sodium(state, n, crypto_stream_salsa20_xor_ic); }},
    {"chacha20", "flatcrypt",
     [](benchmark::State &state, size_t n) {
         ours<api::chacha20_stream, chacha20State>(
             state, n,
             [](const api::chacha20_stream &l, chacha20State **s) {
                 // This init takes the object's address first, where the Salsa20 one takes it
                 // last.
                 l.chacha20_init(s, kKey.data(), 32, kNonce.data(), 8);
             },
             &api::chacha20_stream::chacha20_encrypt, &api::chacha20_stream::chacha20_destroy);
     }},
    {"chacha20", "nettle",
     [](benchmark::State &state, size_t n) {
         nettle<chacha_ctx>(state, n, nettle_chacha_set_key, nettle_chacha_set_nonce, nettle_chacha_crypt);
     }},
    {"chacha20", "libsodium",
     [](benchmark::State &state, size_t n) { sodium(state, n, crypto_stream_chacha20_xor_ic); }},
    {"chacha20", "openssl", chacha20_openssl},
};

[[maybe_unused]] const bool kStreamsRegistered = [] {
    // Group outside, size next, implementation inside: rows to be compared run one after another,
    // for example every rc4_16k row before the first rc4_64 row.
    for (const char *group : {"rc4", "salsa20", "chacha20"})
        for (size_t n : {fcbench::kBig, size_t(64)})
            for (const auto &row : kStreamRows) {
                // The std::string makes this a comparison of text and not of pointers. Rows with
                // small set to false drop out at 64 bytes, which leaves that RC4 group without
                // Nettle.
                if (std::string(row.group) != group || (n == 64 && !row.small)) continue;
                // Any size other than 64 is labelled 16k, so a third size would need a label of
                // its own.
                const std::string name = std::string(group) + (n == 64 ? "_64/" : "_16k/") + row.impl;
                benchmark::RegisterBenchmark(name.c_str(), row.run, n);
            }
    return true;
}();

// ---- HChaCha20: 32 bytes of subkey per call ----

void hchacha20_flatcrypt(benchmark::State &state) {
    const auto *lib = fcbench::lib<flatcrypt::api::chacha20_stream>(state);
    if (lib == nullptr) return;
    auto h = lib->hchacha20;
    uint8_t out[32];
    for (auto _ : state) {
        // HChaCha20 reads 16 bytes of nonce, so only the first part of kNonce takes part.
        h(kKey.data(), kNonce.data(), out);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, 32);
}

void hchacha20_libsodium(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        // libsodium puts the output first. The null constant selects the standard ChaCha one.
        crypto_core_hchacha20(out, kNonce.data(), kKey.data(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, 32);
}

// ---- Salsa20/8 core: each output is the next call's input, as in BlockMix ----

void salsa20_8_core_flatcrypt(benchmark::State &state) {
    const auto *lib = fcbench::lib<flatcrypt::api::salsa20_stream>(state);
    if (lib == nullptr) return;
    auto core = lib->Salsa20_8_core;
    auto x = fcbench::buffer(64, 3), y = fcbench::buffer(64, 5);
    for (auto _ : state) {
        // x is both first input and output, while y stays the same. Each call has to wait for the
        // previous result, so the row measures latency and not overlapped calls.
        core(x.data(), y.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    fcbench::set_bytes(state, 64);
}

// libsodium's core takes the block's words as (in, k, c) arguments; here all
// three point into the previous output.
void salsa20_8_core_libsodium(benchmark::State &state) {
    auto x = fcbench::buffer(64, 3);
    for (auto _ : state) {
        // The three parts cover the block without a gap: 16 bytes at 0, 32 at 16 and 16 at 48. The
        // output replaces all 64, which chains the calls as in the row above.
        crypto_core_salsa208(x.data(), x.data(), x.data() + 16, x.data() + 48);
        benchmark::DoNotOptimize(x.data());
    }
    fcbench::set_bytes(state, 64);
}

// ---- Poly1305 (one key, one message per iteration) ----

void poly1305_flatcrypt(benchmark::State &state, size_t n) {
    const auto *lib = fcbench::lib<flatcrypt::api::poly1305_mac>(state);
    if (lib == nullptr) return;
    auto init = lib->poly1305_init;
    auto update = lib->poly1305_update;
    auto digest = lib->poly1305_digest;
    auto destroy = lib->poly1305_destroy;
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        // A Poly1305 key serves one message, so the object is made and destroyed inside the loop
        // and that cost is part of the row.
        poly1305State *s = nullptr;
        // The 32-byte key is passed as two halves, r from the first 16 bytes and s from the last
        // 16. The libsodium and OpenSSL rows take the same 32 bytes in one piece.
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
    // Fetching the algorithm and making the context stay outside the loop, so the row times
    // keying, update and final but no lookup.
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    size_t outl = 0;
    for (auto _ : state) {
        // Passing the key again starts a new message with full key set-up, as the other rows do.
        EVP_MAC_init(ctx, kKey.data(), 32, nullptr);
        EVP_MAC_update(ctx, msg.data(), n);
        EVP_MAC_final(ctx, tag, &outl, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    fcbench::set_bytes(state, n);
}

// The floor of a short message through this interface: the object is
// allocated zero-filled, wiped and freed around every message, so the fastest
// any implementation of it can be is libsodium's one-shot arithmetic plus that
// object's calloc, explicit_bzero and free. flatcrypt / this row shows how
// close the library comes.
void poly1305_alloc_floor(benchmark::State &state, size_t n) {
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        void *obj = calloc(1, 88);  // the object's size: 18 words, 16 bytes, a length
        // Lets the pointer escape, so the compiler cannot remove the allocation together with its
        // free.
        benchmark::DoNotOptimize(obj);
        crypto_onetimeauth_poly1305(tag, msg.data(), n, kKey.data());
        // An ordinary memset just before free could be removed as a dead store; this call is not.
        explicit_bzero(obj, 88);
        free(obj);
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

// Nettle exposes Poly1305 with AES for s; the AES block at the end is a small
// fixed cost beside 16 KiB.
void poly1305_nettle(benchmark::State &state, size_t n) {
    auto msg = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        poly1305_aes_ctx ctx;
        // Keying is done per message like in the other rows, but here it also expands the AES key
        // held in half of the 32 bytes.
        poly1305_aes_set_key(&ctx, kKey.data());
        // The nonce is 16 bytes, one AES block, taken from the start of kNonce.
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
// 128 * 8 * 16384 = 16,777,216 bytes. The rate is thus table bytes per second, a constant that
// cancels out in the ratios.
constexpr size_t kTable = size_t(128) * kR * kN;
// As arrays these include the terminating zero, so the calls pass sizeof - 1: 8 bytes of password
// and 4 of salt.
const uint8_t kPassword[] = "password";
const uint8_t kSalt[] = "NaCl";

void scrypt_flatcrypt(benchmark::State &state) {
    uint8_t dk[64];
    try {
        // Constructed once outside the loop, so its set-up is not timed. It sits inside the try
        // block because a failure there should also skip just this row.
        flatcrypt::Scrypt scrypt;
        for (auto _ : state) {
            scrypt.derive(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt - 1, kN, kR, kP, dk, sizeof dk);
            benchmark::DoNotOptimize(dk);
        }
    } catch (const std::exception &e) {
        // An exception becomes a skipped row and the other rows still run. Returning here leaves
        // the row without a rate.
        state.SkipWithError(e.what());
        return;
    }
    fcbench::set_bytes(state, kTable);
}

void scrypt_libsodium(benchmark::State &state) {
    uint8_t dk[64];
    for (auto _ : state) {
        // Returns nonzero on failure, for instance when the table cannot be allocated; the row
        // then stops instead of timing failed calls.
        if (crypto_pwhash_scryptsalsa208sha256_ll(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt - 1, kN, kR, kP,
                                                  dk, sizeof dk) != 0) {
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
        // The 64 MiB argument is OpenSSL's memory limit and not an amount to use. It has to exceed
        // the 16 MiB table plus its working blocks, or the call is refused. Success is 1 here,
        // unlike libsodium's 0.
        if (EVP_PBE_scrypt(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt, sizeof kSalt - 1, kN,
                           kR, kP, 64 * 1024 * 1024, dk, sizeof dk) != 1) {
            state.SkipWithError("OpenSSL scrypt failed");
            return;
        }
        benchmark::DoNotOptimize(dk);
    }
    fcbench::set_bytes(state, kTable);
}

// ---- ChaCha20-Poly1305 and XChaCha20-Poly1305: seal n bytes, no associated data ----

void aead_flatcrypt(benchmark::State &state, flatcrypt::AeadKind kind, size_t n) {
    try {
        // Loading the libraries and taking the key happen once, outside the loop; a failure in
        // either lands in the handler below.
        const flatcrypt::ChaChaPoly aead(flatcrypt::ChaChaLibraries::load(), kind, kKey.data(), 32);
        auto buf = fcbench::buffer(n);
        uint8_t tag[16];
        for (auto _ : state) {
            // The nonce length follows from the kind, so one row function serves both
            // constructions. The same nonce is used in each iteration, which is acceptable only
            // because nothing sealed here is kept. The buffer is sealed in place.
            aead.seal(kNonce.data(), aead.nonce_bytes(), nullptr, 0, buf.data(), n, buf.data(), tag, 16);
            benchmark::DoNotOptimize(tag);
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    fcbench::set_bytes(state, n);
}

void chacha20poly1305_openssl(benchmark::State &state, size_t n) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    auto buf = fcbench::buffer(n);
    uint8_t tag[16];
    int outl = 0;
    for (auto _ : state) {
        // Runs for each message, since an AEAD context has to be given its nonce anew. OpenSSL
        // reads its default 12 bytes from kNonce.
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, kKey.data(), kNonce.data());
        EVP_EncryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
        // The tag is computed here. The ciphertext is already complete after the update, so no
        // further bytes come out.
        EVP_EncryptFinal_ex(ctx, buf.data() + outl, &outl);
        // Must follow the final call, as no tag exists before it.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    fcbench::set_bytes(state, n);
}

void chacha20poly1305_libsodium(benchmark::State &state, size_t n) {
    auto buf = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        // The detached form writes the tag to its own array, so buf needs no 16 spare bytes. The
        // nulls stand for the unwanted tag length, the absent associated data and a secret nonce
        // the cipher does not use.
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(buf.data(), tag, nullptr, buf.data(), n, nullptr, 0, nullptr,
                                                           kNonce.data(), kKey.data());
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

// OpenSSL has no XChaCha20-Poly1305.
void xchacha20poly1305_libsodium(benchmark::State &state, size_t n) {
    auto buf = fcbench::buffer(n);
    uint8_t tag[16];
    for (auto _ : state) {
        // Same arguments as the row above, but all 24 bytes of kNonce are read.
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached(buf.data(), tag, nullptr, buf.data(), n, nullptr, 0,
                                                            nullptr, kNonce.data(), kKey.data());
        benchmark::DoNotOptimize(tag);
    }
    fcbench::set_bytes(state, n);
}

}  // namespace

// Name replaces the function's own name with the group/implementation form that the ratio table
// splits.
BENCHMARK(hchacha20_flatcrypt)->Name("hchacha20/flatcrypt");
BENCHMARK(hchacha20_libsodium)->Name("hchacha20/libsodium");

BENCHMARK(salsa20_8_core_flatcrypt)->Name("salsa20_8_core/flatcrypt");
BENCHMARK(salsa20_8_core_libsodium)->Name("salsa20_8_core/libsodium");

// The second argument is only a label, which Name then replaces. The value after it is what the
// function receives as n.
BENCHMARK_CAPTURE(poly1305_flatcrypt, 16k, fcbench::kBig)->Name("poly1305_16k/flatcrypt");
BENCHMARK_CAPTURE(poly1305_nettle, 16k, fcbench::kBig)->Name("poly1305_16k/nettle");
BENCHMARK_CAPTURE(poly1305_libsodium, 16k, fcbench::kBig)->Name("poly1305_16k/libsodium");
BENCHMARK_CAPTURE(poly1305_openssl, 16k, fcbench::kBig)->Name("poly1305_16k/openssl");
BENCHMARK_CAPTURE(poly1305_flatcrypt, 64, 64)->Name("poly1305_64/flatcrypt");
// At 64 bytes the AES work is a much larger share of the time than at 16 KiB, so this ratio says
// less about Poly1305 itself.
BENCHMARK_CAPTURE(poly1305_nettle, 64, 64)->Name("poly1305_64/nettle");
BENCHMARK_CAPTURE(poly1305_libsodium, 64, 64)->Name("poly1305_64/libsodium");
BENCHMARK_CAPTURE(poly1305_openssl, 64, 64)->Name("poly1305_64/openssl");
// Appears in the table as one more peer: a ratio near 1.00 means that flatcrypt is close to the
// floor.
BENCHMARK_CAPTURE(poly1305_alloc_floor, 64, 64)->Name("poly1305_64/alloc_floor");

// Milliseconds change only how the console shows the time, not the rate behind the ratios.
BENCHMARK(scrypt_flatcrypt)->Name("scrypt_n16384_r8_p1/flatcrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(scrypt_libsodium)->Name("scrypt_n16384_r8_p1/libsodium")->Unit(benchmark::kMillisecond);
BENCHMARK(scrypt_openssl)->Name("scrypt_n16384_r8_p1/openssl")->Unit(benchmark::kMillisecond);

// The enumerator is forwarded ahead of the size and selects the construction, and with it the
// nonce length.
BENCHMARK_CAPTURE(aead_flatcrypt, 16k, flatcrypt::AeadKind::chacha20_poly1305, fcbench::kBig)
    ->Name("chacha20poly1305_16k/flatcrypt");
BENCHMARK_CAPTURE(chacha20poly1305_openssl, 16k, fcbench::kBig)->Name("chacha20poly1305_16k/openssl");
BENCHMARK_CAPTURE(chacha20poly1305_libsodium, 16k, fcbench::kBig)->Name("chacha20poly1305_16k/libsodium");
BENCHMARK_CAPTURE(aead_flatcrypt, 64, flatcrypt::AeadKind::chacha20_poly1305, 64)
    ->Name("chacha20poly1305_64/flatcrypt");
BENCHMARK_CAPTURE(chacha20poly1305_openssl, 64, 64)->Name("chacha20poly1305_64/openssl");
BENCHMARK_CAPTURE(chacha20poly1305_libsodium, 64, 64)->Name("chacha20poly1305_64/libsodium");
BENCHMARK_CAPTURE(aead_flatcrypt, 16k, flatcrypt::AeadKind::xchacha20_poly1305, fcbench::kBig)
    ->Name("xchacha20poly1305_16k/flatcrypt");
// The only peer in the XChaCha20-Poly1305 groups.
BENCHMARK_CAPTURE(xchacha20poly1305_libsodium, 16k, fcbench::kBig)->Name("xchacha20poly1305_16k/libsodium");
BENCHMARK_CAPTURE(aead_flatcrypt, 64, flatcrypt::AeadKind::xchacha20_poly1305, 64)
    ->Name("xchacha20poly1305_64/flatcrypt");
BENCHMARK_CAPTURE(xchacha20poly1305_libsodium, 64, 64)->Name("xchacha20poly1305_64/libsodium");
