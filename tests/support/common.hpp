// Helpers every suite uses: hex, a seeded generator, random splits, and typed
// access to the deliverables through the host loader.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "collection.hpp"
#include "library_set.hpp"
#include "loader.hpp"

// The binding tables (api.hpp), as api::sha256_hash and so on.
namespace flatcrypt::api {}
namespace api = flatcrypt::api;

namespace fctest {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string &hex);
std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// Seeded so that every failure reproduces; SCOPED_TRACE the seed in loops.
class Rng {
public:
    explicit Rng(uint64_t seed) : gen_(seed) {}
    uint64_t next() { return gen_(); }
    size_t below(size_t n) { return n == 0 ? 0 : size_t(gen_() % n); }
    size_t range(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }  // inclusive
    Bytes bytes(size_t n);
    // Cuts `total` into consecutive pieces of random lengths (some may be 0).
    std::vector<size_t> split(size_t total, size_t max_piece = 0);

private:
    std::mt19937_64 gen_;
};

// The deliverables of this build, each opened and bound once for the whole
// program (so objects may outlive a test's scope).
flatcrypt::LibrarySet &libraries();

// The binding table of a deliverable of this build. A missing library throws
// LoadError, which fails the test (naming it) rather than crashing it.
template <class Api>
const Api &lib() {
    return libraries().get<Api>();
}

// True where the CPU runs the deliverable (AES-NI, PCLMULQDQ).
bool cpu_allows(const std::string &name);

// Skips the current test when the CPU lacks what the deliverable needs.
#define FC_REQUIRE_CPU(name)                                                             \
    do {                                                                                 \
        if (!::fctest::cpu_allows(name)) GTEST_SKIP() << name << " needs a CPU feature"; \
    } while (0)

// Folder of the public suites in the tree (tests/vectors).
std::string vectors_dir();

// tests/vectors/wycheproof/<file>, parsed. A missing or unreadable file throws,
// which fails the test that asked for it.
nlohmann::json wycheproof(const std::string &file);

}  // namespace fctest
