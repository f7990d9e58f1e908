// Keccak and BLAKE2 rows on 16 KiB and 64-byte messages: SHA3-256 and SHAKE128
// (32 bytes of output) beside OpenSSL, BLAKE2b-512 beside OpenSSL and libsodium,
// BLAKE2s-256 beside OpenSSL.
#include <openssl/evp.h>
#include <sodium.h>

#include <string>

#include "api.hpp"
#include "bench_common.hpp"

namespace {

// Ours: a fresh object made once and copied over the working one per message,
// as the peers reuse their contexts.
void sponge_ours(benchmark::State &state, size_t len, size_t capacity, uint8_t pad, bool digest) {
    // capacity is in bytes, and the sponge's rate is the rest of its 200-byte state. pad carries
    // the domain bits, and digest picks which of the two output calls is timed.
    const auto *lib = fcbench::lib<flatcrypt::api::keccak_sponge>(state);
    if (lib == nullptr) return;
    auto init = lib->keccak_init;
    auto copy = lib->keccak_copy;
    auto absorb = lib->keccak_absorb;
    auto squeeze = lib->keccak_squeeze;
    auto finish = lib->keccak_digest;
    auto destroy = lib->keccak_destroy;
    const auto msg = fcbench::buffer(len);
    keccakState *fresh = nullptr, *work = nullptr;
    // Both objects get the same capacity and 24 rounds, since one is copied over the other. The
    // test stops at the first failure, and the destroy calls below run on either path.
    if (init(&fresh, capacity, 24) != STATUS_OK || init(&work, capacity, 24) != STATUS_OK) {
        state.SkipWithError("keccak_init failed");
    } else {
        uint8_t out[32];
        for (auto _ : state) {
            // Puts work back to the empty sponge, which also undoes the padding and squeezing of
            // the previous message.
            copy(fresh, work);
            absorb(work, msg.data(), len);
            // Both calls pad the message and produce 32 bytes. The fixed-length hash goes through
            // the digest export and the extendable one through squeeze, as callers of each would.
            if (digest)
                finish(work, out, 32, pad);
            else
                squeeze(work, out, 32, pad);
            benchmark::DoNotOptimize(out);
        }
        fcbench::set_bytes(state, len);
    }
    destroy(fresh);
    destroy(work);
}

template <class State, class Init, class Update, class Copy, class Digest, class Destroy>
void blake2_ours(benchmark::State &state, size_t len, Init init, Update update, Copy copy, Digest digest,
                 Destroy destroy, size_t digest_len) {
    const auto msg = fcbench::buffer(len);
    // Gives init a valid address to go with key length 0, so the hash is unkeyed without passing a
    // null pointer.
    const uint8_t no_key = 0;
    State *fresh = nullptr, *work = nullptr;
    // digest_len is fixed here, which is why the digest call below takes no length.
    if (init(&fresh, &no_key, 0, digest_len) != STATUS_OK || init(&work, &no_key, 0, digest_len) != STATUS_OK) {
        state.SkipWithError("init failed");
    } else {
        // Sized for BLAKE2b's 64 bytes; BLAKE2s fills only the first 32.
        uint8_t out[64];
        for (auto _ : state) {
            copy(fresh, work);
            update(work, msg.data(), len);
            digest(work, out);
            benchmark::DoNotOptimize(out);
        }
        fcbench::set_bytes(state, len);
    }
    destroy(fresh);
    destroy(work);
}

void blake2b_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::blake2b_hash>(state);
    if (lib == nullptr) return;
    // 64 bytes match the EVP_blake2b512 and libsodium rows. BLAKE2s below asks for 32 to match
    // EVP_blake2s256.
    blake2_ours<blake2bState>(state, len, lib->blake2b_init, lib->blake2b_update, lib->blake2b_copy,
                              lib->blake2b_digest, lib->blake2b_destroy, 64);
}

void blake2s_ours(benchmark::State &state, size_t len) {
    const auto *lib = fcbench::lib<flatcrypt::api::blake2s_hash>(state);
    if (lib == nullptr) return;
    blake2_ours<blake2sState>(state, len, lib->blake2s_init, lib->blake2s_update, lib->blake2s_copy,
                              lib->blake2s_digest, lib->blake2s_destroy, 32);
}

void evp(benchmark::State &state, size_t len, const EVP_MD *md) {
    const auto msg = fcbench::buffer(len);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    // Read once before the loop, so the timed part only tests a bool. It is true for SHAKE128 and
    // false for the fixed-length digests.
    const bool xof = EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF;
    unsigned out_len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), len);
        // An extendable hash needs its length stated. 32 bytes match what the flatcrypt row
        // squeezes; the ordinary final call has no parameter to ask for them.
        if (xof)
            EVP_DigestFinalXOF(ctx, out, 32);
        else
            EVP_DigestFinal_ex(ctx, out, &out_len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    fcbench::set_bytes(state, len);
}

void sodium_blake2b(benchmark::State &state, size_t len) {
    // Initialization selects the vector code. It returns 1 when already done, so repeated calls
    // are fine and only a negative value is a failure.
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const auto msg = fcbench::buffer(len);
    crypto_generichash_state st;
    uint8_t out[64];
    for (auto _ : state) {
        // No key, and a 64-byte output. BLAKE2 mixes the output length into its starting state, so
        // init and final have to be given the same size.
        crypto_generichash_init(&st, nullptr, 0, sizeof out);
        crypto_generichash_update(&st, msg.data(), len);
        crypto_generichash_final(&st, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, len);
}

// The third part of each name is the implementation, and "flatcrypt" is the one that the ratio
// table divides by its peers.
void reg(const char *group, const char *impl, void (*fn)(benchmark::State &, size_t)) {
    benchmark::RegisterBenchmark((std::string(group) + "_16k/" + impl).c_str(), fn, fcbench::kBig);
    benchmark::RegisterBenchmark((std::string(group) + "_64/" + impl).c_str(), fn, size_t(64));
}

[[maybe_unused]] const bool kRegistered = [] {
    // Capacity 64 leaves a rate of 136 bytes: 16 KiB is 120 full blocks and 64 bytes over, so 121
    // permutations. The 64-byte message takes one.
    reg("sha3_256", "flatcrypt", [](benchmark::State &s, size_t n) { sponge_ours(s, n, 64, 0x06, true); });
    reg("sha3_256", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_sha3_256()); });
    // Capacity 32 leaves a rate of 168 bytes: 97 full blocks and 88 bytes over, so 98 permutations
    // for 16 KiB. The 32 output bytes need no further one.
    reg("shake128", "flatcrypt", [](benchmark::State &s, size_t n) { sponge_ours(s, n, 32, 0x1F, false); });
    reg("shake128", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_shake128()); });
    reg("blake2b", "flatcrypt", blake2b_ours);
    reg("blake2b", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_blake2b512()); });
    reg("blake2b", "libsodium", sodium_blake2b);
    reg("blake2s", "flatcrypt", blake2s_ours);
    reg("blake2s", "openssl", [](benchmark::State &s, size_t n) { evp(s, n, EVP_blake2s256()); });
    return true;
}();

}  // namespace
