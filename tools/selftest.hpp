// Known-answer checks run by `flatcrypt selftest`, one per deliverable; the
// answers themselves are in known_answers.hpp, shared with the test suites.
// Each family's file registers its checks with FC_SELFTEST; a check returns an
// empty string when it passes, else what differed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api.hpp"
#include "known_answers.hpp"
#include "library_set.hpp"

namespace flatcrypt::tool {

// Takes the deliverable (and any it composes with) from the set; a LoadError
// it lets through fails the check with its message.
using KnownAnswer = std::string (*)(LibrarySet &libs);

struct SelftestRegistrar {
    SelftestRegistrar(const char *deliverable, KnownAnswer check);
};

// The check registered for a deliverable, or null.
KnownAnswer find_known_answer(const std::string &deliverable);

std::vector<uint8_t> unhex(const char *hex);
std::string hex(const uint8_t *p, size_t n);
// "" when equal, else "expected <hex>, got <hex>" prefixed with `what`.
std::string expect_bytes(const char *what, const char *expected_hex, const uint8_t *got, size_t n);
std::string expect_status(const char *what, int expected, int got);

// The AES object a mode check runs over, or null if the key is refused
// (LoadError where the CPU may not run AES-NI).
BlockCipherObject *make_aes(LibrarySet &libs, const char *key_hex);

int run_selftest();

}  // namespace flatcrypt::tool

#define FC_SELFTEST_CAT2(a, b) a##b
#define FC_SELFTEST_CAT(a, b) FC_SELFTEST_CAT2(a, b)
#define FC_SELFTEST(deliverable, fn) \
    static ::flatcrypt::tool::SelftestRegistrar FC_SELFTEST_CAT(fc_selftest_, __LINE__)(deliverable, fn)
