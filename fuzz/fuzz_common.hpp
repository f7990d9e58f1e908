// Shared by the libFuzzer harnesses: a reader that turns the fuzzer's bytes into
// choices (operations, lengths, keys), the deliverables opened once, and the
// check that turns any divergence from the peer into a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collection.hpp"
#include "loader.hpp"

namespace fcfuzz {

using Bytes = std::vector<uint8_t>;

// Consumes the fuzzer's input from the front; once it runs dry every read gives 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        n_--;
        return *p_++;
    }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    bool flag() { return u8() & 1; }
    // A value in [0, n); n must be > 0.
    size_t below(size_t n) { return n <= 256 ? u8() % n : u16() % n; }
    // Exactly n bytes (zero-padded when the input runs dry); data() never null.
    Bytes take(size_t n) {
        Bytes b(n);
        b.reserve(n + 1);
        const size_t k = n < n_ ? n : n_;
        if (k) memcpy(b.data(), p_, k);
        p_ += k;
        n_ -= k;
        return b;
    }
    // A length in [0, max] followed by that many bytes.
    Bytes bytes(size_t max) { return take(below(max + 1)); }

private:
    const uint8_t *p_;
    size_t n_;
};

// The deliverables, opened on first use from the build's lib/ folder. A
// deliverable that is not built (or that the CPU cannot run) is reported as
// absent and its operations are skipped.
inline const flatcrypt::Library *lib(const std::string &name) {
    static std::map<std::string, flatcrypt::Library> open;
    static std::map<std::string, bool> missing;
    // The CPU gate opens and closes cpu_features; an instrumented library must
    // never be unloaded while libFuzzer still writes its coverage counters, so
    // one handle stays open for the life of the process.
    static const bool probe_held = [] {
        try {
            open.emplace("cpu_features", flatcrypt::Library::open("cpu_features"));
        } catch (const std::exception &e) {
            fprintf(stderr, "fuzz: cpu_features is absent (%s)\n", e.what());
        }
        return true;
    }();
    (void)probe_held;
    if (auto it = open.find(name); it != open.end()) return &it->second;
    if (missing.count(name)) return nullptr;
    try {
        open.emplace(name, flatcrypt::open_gated(name));
        return &open.at(name);
    } catch (const std::exception &e) {
        fprintf(stderr, "fuzz: %s is absent (%s); its operations are skipped\n", name.c_str(), e.what());
        missing[name] = true;
        return nullptr;
    }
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
#define FUZZ_CHECK(cond)                                              \
    do {                                                              \
        if (!(cond)) ::fcfuzz::diverged(#cond, __FILE__, __LINE__);   \
    } while (0)

#define FUZZ_SAME(a, b, n)                                                                           \
    do {                                                                                             \
        if ((n) != 0 && memcmp((a), (b), (n)) != 0) {                                                            \
            fprintf(stderr, "ours : %s\npeer : %s\n", ::fcfuzz::hex((a), (n)).c_str(),               \
                    ::fcfuzz::hex((b), (n)).c_str());                                                \
            ::fcfuzz::diverged("output differs: " #a " vs " #b, __FILE__, __LINE__);                \
        }                                                                                            \
    } while (0)

#define FUZZ_BIND(name, fn) FC_BIND(*::fcfuzz::lib(name), fn)
