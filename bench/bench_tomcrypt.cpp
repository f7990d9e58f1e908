// LibTomCrypt's rows: MD2 (md2_*/tomcrypt) and its DES and triple DES ECB loop
// (des_ecb_16k, tdes_ecb_16k). A unit of its own, since LibTomCrypt declares
// md2_init, md4_init, blake2b_init and poly1305_init with the names of our exports.
#include <tomcrypt.h>

#include "bench_common.hpp"

namespace {

void tomcrypt_md2(benchmark::State &state, size_t len) {
    const auto msg = fcbench::buffer(len);
    hash_state md;
    uint8_t out[16];
    for (auto _ : state) {
        md2_init(&md);
        md2_process(&md, msg.data(), len);
        md2_done(&md, out);
        benchmark::DoNotOptimize(out);
    }
    fcbench::set_bytes(state, len);
}

void tomcrypt_ecb(benchmark::State &state, bool triple) {
    const ltc_cipher_descriptor &desc = triple ? des3_desc : des_desc;
    const int idx = register_cipher(&desc);
    const auto key = fcbench::buffer(24, 7);
    symmetric_ECB ecb;
    if (ecb_start(idx, key.data(), triple ? 24 : 8, 0, &ecb) != CRYPT_OK) {
        state.SkipWithError("ecb_start failed");
        return;
    }
    auto in = fcbench::buffer(fcbench::kBig), out(in);
    for (auto _ : state) {
        ecb_encrypt(in.data(), out.data(), in.size(), &ecb);
        benchmark::DoNotOptimize(out.data());
    }
    fcbench::set_bytes(state, in.size());
    ecb_done(&ecb);
}

[[maybe_unused]] const bool kRegistered = [] {
    benchmark::RegisterBenchmark("des_ecb_16k/tomcrypt", tomcrypt_ecb, false);
    benchmark::RegisterBenchmark("tdes_ecb_16k/tomcrypt", tomcrypt_ecb, true);
    benchmark::RegisterBenchmark("md2_16k/tomcrypt", tomcrypt_md2, fcbench::kBig);
    benchmark::RegisterBenchmark("md2_64/tomcrypt", tomcrypt_md2, size_t(64));
    return true;
}();

}  // namespace
