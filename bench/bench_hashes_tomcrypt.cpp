// LibTomCrypt's MD2 beside ours (rows md2_*/tomcrypt). A unit of its own, since
// LibTomCrypt declares md2_init and md2_done with the names our MD2 exports use.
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

[[maybe_unused]] const bool kRegistered = [] {
    benchmark::RegisterBenchmark("md2_16k/tomcrypt", tomcrypt_md2, fcbench::kBig);
    benchmark::RegisterBenchmark("md2_64/tomcrypt", tomcrypt_md2, size_t(64));
    return true;
}();

}  // namespace
