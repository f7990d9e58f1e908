// The scrypt parameters of the command line (-N, -r, -p) with the memory bound
// that guards them: --maxmem and --threads, which bounds the lanes mixed at once
// and so the memory.
#pragma once

#include <cstdint>
#include <string>

#include "args.hpp"

namespace flatcrypt::tool {

class ScryptOptions {
public:
    // OpenSSL's default ceiling: 1 GiB and room for the blocks besides, so that
    // the common N = 2^20, r = 8 (a 1 GiB table) passes.
    static constexpr uint64_t kDefaultMaxmem = uint64_t(1025) << 20;

    struct Params {
        uint64_t n;
        uint32_t r, p;
        unsigned threads;  // bound on lanes at once; 0: the hardware's thread count
        uint64_t maxmem;
        unsigned lanes;   // lanes mixed at once
        uint64_t memory;  // peak bytes of the derivation
    };

    void add_to(CLI::App &app);
    // Checks the values: UsageError for parameters RFC 7914 does not allow, and
    // for a derivation that would need more than --maxmem (so nothing is
    // allocated, and no password asked for, in vain).
    Params resolve() const;

    // The lines of --help that describe these options.
    static const char *help();

private:
    std::string n_ = "16384", r_ = "8", p_ = "1", maxmem_, threads_;
};

}  // namespace flatcrypt::tool
