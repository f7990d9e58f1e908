// Shared pieces of flatcrypt-bench. Rows are registered as "GROUP/IMPL"; the
// implementation named "flatcrypt" is ours, the others are peers, and the
// report ends with ours divided by each peer (throughput ratio, >1 = faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "library_set.hpp"

namespace fcbench {

inline constexpr size_t kBig = 16 * 1024;

// Buffers start on a cache line, as a throughput-minded caller's do, so that
// ours and the peers see the same, repeatable alignment in every row.
template <class T>
struct LineAligned {
    using value_type = T;
    LineAligned() = default;
    template <class U>
    LineAligned(const LineAligned<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(64))); }
    void deallocate(T *p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    bool operator==(const LineAligned &) const { return true; }
};
using Buffer = std::vector<uint8_t, LineAligned<uint8_t>>;

inline Buffer buffer(size_t n, uint8_t seed = 1) {
    Buffer b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 131);
    return b;
}

// The deliverables, each opened and bound once for the whole run.
flatcrypt::LibrarySet &libraries();

// The binding table of a deliverable; null where it cannot be loaded (the row
// then reports why and is skipped).
template <class Api>
const Api *lib(benchmark::State &state) {
    try {
        return &libraries().get<Api>();
    } catch (const flatcrypt::LoadError &e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

inline void set_bytes(benchmark::State &state, size_t per_iteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(per_iteration));
}

}  // namespace fcbench
