/*
 * Turns the text of the scrypt options into checked numbers and the memory they will cost. add_to
 * only stores strings, so resolve must run after parsing; it goes from single ranges to rules that
 * join two values, then to the memory bound, and throws at the first breach.
 */
#include "scrypt_options.hpp"

#include "scrypt.hpp"

namespace flatcrypt::tool {

void ScryptOptions::add_to(CLI::App &app) {
    app.add_option("-N", n_);
    app.add_option("-r", r_);
    app.add_option("-p", p_);
    app.add_option("--maxmem", maxmem_);
    app.add_option("--threads", threads_);
}

const char *ScryptOptions::help() {
    return "  -N N                 CPU/memory cost, a power of two (default 16384)\n"
           "  -r R                 block size (default 8)\n"
           "  -p P                 parallelization: P independent lanes (default 1)\n"
           "      --threads T      mix at most T lanes at once (default: one per CPU)\n"
           "      --maxmem SIZE    refuse parameters that need more memory (default 1025M,\n"
           "                       room for N=2^20 with r=8; K, M, G, T: powers of 1024).\n"
           "                       Each lane mixing at once holds 128 * r * (N + 1) bytes,\n"
           "                       so scrypt needs about min(P, T) * 128 * r * N bytes\n";
}

ScryptOptions::Params ScryptOptions::resolve() const {
    Params q{};
    q.n = parse_count(n_, "N", 2, uint64_t(1) << 62);
    // A power of two has a single bit set: 16384 & 16383 is 0, while 24 & 23 is 16.
    if ((q.n & (q.n - 1)) != 0) throw UsageError("N must be a power of two");
    q.r = uint32_t(parse_count(r_, "r", 1, (1u << 30) - 1));
    q.p = uint32_t(parse_count(p_, "p", 1, (1u << 30) - 1));
    // The product is taken in 64 bits, because two values near 2^30 would overflow 32.
    if (uint64_t(q.r) * q.p >= (uint64_t(1) << 30)) throw UsageError("r * p must be below 2^30 (RFC 7914)");
    // With r = 1, N must stay below 65536. From r = 4 on the shift would be 64 or more, which is
    // undefined, and the range of N already keeps it under that bound.
    if (q.r < 4 && q.n >= (uint64_t(1) << (16 * q.r))) throw UsageError("N must be below 2^(16 r) (RFC 7914)");
    q.threads = threads_.empty() ? 0 : unsigned(parse_count(threads_, "thread count", 1, 4096));
    q.maxmem = maxmem_.empty() ? kDefaultMaxmem : parse_size(maxmem_, "--maxmem", 1);
    // The lane count comes first because the memory depends on it. By the help text's formula the
    // defaults need 128 * 8 * 16385 bytes for their one lane, about 16 MiB.
    q.lanes = Scrypt::lanes_for(q.p, q.threads);
    q.memory = Scrypt::memory_needed(q.n, q.r, q.p, q.lanes);
    if (q.memory > q.maxmem)
        throw UsageError("scrypt with N=" + std::to_string(q.n) + ", r=" + std::to_string(q.r) + " and " +
                         std::to_string(q.lanes) + (q.lanes == 1 ? " lane" : " lanes") + " at once needs " +
                         format_size(q.memory) + ", more than --maxmem " + format_size(q.maxmem) +
                         ": raise --maxmem, or lower N, r" + (q.lanes > 1 ? " or --threads" : ""));
    if (q.n > (uint64_t(1) << 31)) throw UsageError("N above 2^31 is not supported");
    return q;
}

}  // namespace flatcrypt::tool
