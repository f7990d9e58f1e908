/*
 * Runs the known-answer check of each entry in kDeliverables, printing a row for each and then a
 * summary. Registrar objects fill a map from name to function; run_selftest looks a name up there
 * once the library is found and its CPU gate passes, and all checks share one LibrarySet. A check
 * reports through a string that is empty on success, and the helpers here build the strings for
 * mismatches.
 */
#include "selftest.hpp"

#include <cstdio>
#include <iterator>
#include <map>

#include "collection.hpp"

namespace flatcrypt::tool {
namespace {

// A static inside a function is built on first use. Registrars are static objects in other source
// files, whose order of construction is not fixed, so a plain global map might not exist yet when
// they run.
std::map<std::string, KnownAnswer> &registry() {
    static std::map<std::string, KnownAnswer> checks;
    return checks;
}

}  // namespace

SelftestRegistrar::SelftestRegistrar(const char *deliverable, KnownAnswer check) { registry()[deliverable] = check; }

KnownAnswer find_known_answer(const std::string &deliverable) {
    auto it = registry().find(deliverable);
    return it == registry().end() ? nullptr : it->second;
}

// Decoding ends quietly at the first pair that is not hex, and an odd last digit is dropped: "0a1"
// and "0azz" both give the single byte 0x0a.
std::vector<uint8_t> unhex(const char *hex) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
        const int hi = nibble(p[0]), lo = nibble(p[1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The comparison is made on text, so expected_hex must be lower case without spaces: "0A" would
// not match the byte 0x0a. A difference in length fails too.
std::string expect_bytes(const char *what, const char *expected_hex, const uint8_t *got, size_t n) {
    const std::string h = hex(got, n);
    if (h == expected_hex) return "";
    return std::string(what) + ": expected " + expected_hex + ", got " + h;
}

std::string expect_status(const char *what, int expected, int got) {
    if (expected == got) return "";
    return std::string(what) + ": status " + std::to_string(got) + ", expected " + std::to_string(expected);
}

// On success the caller holds the object and must either destroy it or hand it to a mode.
BlockCipherObject *make_aes(LibrarySet &libs, const char *key_hex) {
    const auto &aes = libs.get<api::aes_ni_cipher>();
    const auto key = unhex(key_hex);
    BlockCipherObject *obj = nullptr;
    return aes.AESNI_start_operation(key.data(), key.size(), &obj) == STATUS_OK ? obj : nullptr;
}

int run_selftest() {
    const std::string dir = library_dir();
    LibrarySet libs(dir);
    int failures = 0, not_run = 0;
    std::string missing;
    bool probe_ok = true;
    for (const DeliverableInfo &d : kDeliverables) {
        std::string cpu = "-", result;
        bool ok = true;
        if (!Library::present(d.name, dir)) {
            ok = false;
            result = "FAILED (missing: " + library_path(d.name, dir) + " does not exist)";
            missing += missing.empty() ? d.name : std::string(" ") + d.name;
        } else {
            bool allowed = true;
            // The gate is asked before the check is called, since executing instructions the CPU
            // lacks would end the whole process.
            if (d.gate != Gate::none) {
                try {
                    allowed = gate_passes(d.gate, dir);
                    cpu = allowed ? "yes" : "no";
                } catch (const LoadError &) {
                    // When the probe itself cannot be loaded the answer is unknown, so the row is
                    // skipped; the failure is counted once after the loop, not for each gated row.
                    allowed = false;
                    probe_ok = false;
                    cpu = "unknown";
                }
            }
            if (!allowed) {
                // ok stays true here, so a CPU without the instructions does not change the exit
                // status.
                not_run++;
                result = "not run (this CPU lacks the instructions)";
            } else if (KnownAnswer check = find_known_answer(d.name); check == nullptr) {
                ok = false;
                result = "FAILED (no known-answer check)";
            } else {
                try {
                    if (std::string why = check(libs); why.empty()) {
                        result = "passed";
                    } else {
                        ok = false;
                        result = "FAILED (" + why + ")";
                    }
                } catch (const LoadError &e) {
                    // A load error fails this row alone and the loop goes on to the next
                    // deliverable.
                    ok = false;
                    result = std::string("FAILED (") + e.what() + ")";
                }
            }
        }
        if (!ok) failures++;
        std::printf("%-16s gate %-9s cpu %-7s known answer %s\n", d.name, gate_name(d.gate), cpu.c_str(),
                    result.c_str());
    }
    if (!probe_ok) {
        std::printf("cpu_features could not be loaded from %s: gated deliverables were not run\n", dir.c_str());
        failures++;
    }
    std::printf("selftest: %zu deliverables, %d failed, %d not run (libraries from %s)\n", std::size(kDeliverables),
                failures, not_run, dir.c_str());
    if (!missing.empty()) std::printf("selftest: missing deliverables: %s\n", missing.c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace flatcrypt::tool
