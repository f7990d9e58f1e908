// Shared by the libFuzzer harnesses: the fuzzer's bytes as choices (operations,
// lengths, keys) through FuzzedDataProvider, the deliverables bound once, and
// the check that turns any divergence from the peer into a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "api.hpp"
#include "collection.hpp"
#include "library_set.hpp"

namespace fcfuzz {

using Bytes = std::vector<uint8_t>;
namespace api = flatcrypt::api;

// The fuzzer's input as choices: libFuzzer's own FuzzedDataProvider, and the
// two shapes the harnesses ask of it. below(in, n) is a value in [0, n) (n > 0);
// take(in, n) is exactly n bytes, zero-padded once the input runs dry, whose
// data() is never null; bytes(in, max) is a length in [0, max], then that many bytes.
inline size_t below(FuzzedDataProvider &in, size_t n) { return in.ConsumeIntegralInRange<size_t>(0, n - 1); }
inline Bytes take(FuzzedDataProvider &in, size_t n) {
    Bytes b = in.ConsumeBytes<uint8_t>(n);
    b.resize(n);
    b.reserve(n + 1);
    return b;
}
inline Bytes bytes(FuzzedDataProvider &in, size_t max) { return take(in, below(in, max + 1)); }

// The deliverables of the build's lib/ folder. The CPU gate opens and closes
// cpu_features; an instrumented library must never be unloaded while libFuzzer
// still writes its coverage counters, so the set keeps one handle open for the
// life of the process.
inline flatcrypt::LibrarySet &libraries() {
    static flatcrypt::LibrarySet *const set = [] {
        auto *s = new flatcrypt::LibrarySet;
        s->get("cpu_features");
        return s;
    }();
    return *set;
}

// The binding table of a deliverable, bound on first use; null where this CPU
// lacks its instructions (its operations are then skipped). A deliverable
// missing from the build stops the run.
template <class Api>
const Api *lib() {
    static const Api *const table = []() -> const Api * {
        try {
            const auto *info = flatcrypt::find_deliverable(Api::kName);
            if (info != nullptr && !flatcrypt::gate_passes(info->gate)) {
                fprintf(stderr, "fuzz: this CPU cannot run %s; its operations are skipped\n", Api::kName);
                return nullptr;
            }
            return &libraries().get<Api>();
        } catch (const std::exception &e) {
            fprintf(stderr, "fuzz: %s\n", e.what());
            abort();
        }
    }();
    return table;
}

// A pointer to the bytes that is never null, even for an empty vector (the
// deliverables refuse a null input pointer whatever the length).
inline const uint8_t *ptr(const Bytes &b) {
    static const uint8_t none[1] = {0};
    return b.empty() ? none : b.data();
}
inline uint8_t *ptr(Bytes &b) {
    static uint8_t none[1];
    return b.empty() ? none : b.data();
}

inline std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n && i < 256; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
    if (n > 256) s += "...";
    return s;
}

[[noreturn]] inline void diverged(const char *what, const char *file, int line) {
    fprintf(stderr, "DIVERGENCE at %s:%d: %s\n", file, line, what);
    abort();
}

}  // namespace fcfuzz

// Any divergence from the peer (or from the one-call run) is a crash.
#define FUZZ_CHECK(cond)                                            \
    do {                                                            \
        if (!(cond)) ::fcfuzz::diverged(#cond, __FILE__, __LINE__); \
    } while (0)

#define FUZZ_SAME(a, b, n)                                                             \
    do {                                                                               \
        if ((n) != 0 && memcmp((a), (b), (n)) != 0) {                                  \
            fprintf(stderr, "ours : %s\npeer : %s\n", ::fcfuzz::hex((a), (n)).c_str(), \
                    ::fcfuzz::hex((b), (n)).c_str());                                  \
            ::fcfuzz::diverged("output differs: " #a " vs " #b, __FILE__, __LINE__);   \
        }                                                                              \
    } while (0)
