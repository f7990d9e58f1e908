// scrypt = PBKDF2-HMAC-SHA-256(P, S, 1, p * 128 r), ROMix on each of the p
// blocks, PBKDF2-HMAC-SHA-256(P, B, 1, dkLen) (RFC 7914 section 6).
#include "scrypt.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "hmac.hpp"
#include "secret.hpp"
#include "status.hpp"

namespace flatcrypt {

// Both libraries load here once for repeated derive() calls; dir_ is kept because pbkdf2_hmac
// takes the directory on each call.
Scrypt::Scrypt(const std::string &dir) : dir_(dir), salsa_(dir), kdf_(dir) {}

// hardware_concurrency() may return 0, which the inner max turns into one thread; the outer max
// covers p = 0. With p = 16 and a bound of 4 the result is 4.
unsigned Scrypt::lanes_for(uint32_t p, unsigned max_threads) {
    const unsigned threads = max_threads != 0 ? max_threads : std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, std::min<unsigned>(p, threads));
}

// A lane takes N + 1 blocks, and the p blocks count twice for b0 and B in derive(). For N = 16384,
// r = 8, p = 1 and one lane: 1024 * 16385 + 2048 = 16780288 bytes.
uint64_t Scrypt::memory_needed(uint64_t N, uint32_t r, uint32_t p, unsigned lanes) {
    const unsigned __int128 block = (unsigned __int128)128 * r;
    const unsigned __int128 total = block * (N + 1) * lanes + 2 * block * p;
    return total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
}

void Scrypt::romix(const uint8_t *in, uint8_t *out, size_t len, uint64_t N) const {
    // Checked before the cast below, which would narrow N = 2^32 + 2 to 2.
    if (N > UINT32_MAX) throw std::invalid_argument("scrypt: N must fit 32 bits");
    const int rc = kdf_.scryptROMix(in, out, len, uint32_t(N), salsa_.Salsa20_8_core);
    check_status(rc, "scryptROMix");
}

void Scrypt::derive(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len, uint64_t N,
                    uint32_t r, uint32_t p, uint8_t *dk, size_t dk_len) const {
    if (N < 2 || (N & (N - 1)) != 0) throw std::invalid_argument("scrypt: N must be a power of two above 1");
    if (r == 0 || p == 0) throw std::invalid_argument("scrypt: r and p must be positive");
    // Widened first, since 65536 * 65536 wraps to 0 in 32 bits.
    if (uint64_t(r) * p >= (uint64_t(1) << 30)) throw std::invalid_argument("scrypt: r * p must be below 2^30");
    // N < 2^(128 r / 8); for r >= 4 every 64-bit N passes.
    if (r < 4 && N >= (uint64_t(1) << (16 * r))) throw std::invalid_argument("scrypt: N must be below 2^(16 r)");
    // 2^31 is the largest power of two that survives the uint32_t cast in the lane loop.
    if (N > (uint64_t(1) << 31)) throw std::invalid_argument("scrypt: N above 2^31 is not supported");
    // PBKDF2 numbers its 32-byte SHA-256 blocks with a 32-bit counter, hence the upper limit.
    if (dk_len == 0 || uint64_t(dk_len) > (uint64_t(0xffffffff) * 32))
        throw std::invalid_argument("scrypt: bad derived key length");
    if (dk == nullptr || (password == nullptr && password_len != 0) || (salt == nullptr && salt_len != 0))
        throw std::invalid_argument("scrypt: null buffer");

    static const uint8_t empty[1] = {0};
    if (password == nullptr) password = empty;
    if (salt == nullptr) salt = empty;

    const size_t block = size_t(128) * r;
    const std::vector<uint8_t> b0 =
        pbkdf2_hmac(PrfHash::sha256, password, password_len, salt, salt_len, 1, block * p, dir_);
    SecretBytes B(b0.data(), b0.size());
    wipe(const_cast<uint8_t *>(b0.data()), b0.size());

    const auto core = salsa_.Salsa20_8_core;
    const auto romix_fn = kdf_.scryptROMix;
    // Each lane mixes its own block in place; lanes share nothing else.
    const unsigned threads = lanes_at_once(p);
    // Each thread writes only its own slot, so no lock is needed. An exception leaving a thread
    // would end the process, so failures travel as codes.
    std::vector<int> status(threads, STATUS_OK);
    auto run = [&](unsigned t) {
        // Thread t steps by the thread count: with p = 5 and 2 threads, thread 0 mixes lanes 0, 2,
        // 4 and thread 1 mixes 1, 3.
        for (uint64_t lane = t; lane < p; lane += threads) {
            uint8_t *blk = B.data() + lane * block;
            const int rc = romix_fn(blk, blk, block, uint32_t(N), core);
            if (rc != STATUS_OK) {
                status[t] = rc;
                return;
            }
        }
    };
    if (threads == 1) {
        run(0);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; t++) pool.emplace_back(run, t);
        run(0);
        // Joined before status is read and B is used, because the threads reach both by reference.
        for (auto &th : pool) th.join();
    }
    for (int rc : status) check_status(rc, "scryptROMix");

    std::vector<uint8_t> out =
        pbkdf2_hmac(PrfHash::sha256, password, password_len, B.data(), B.size(), 1, dk_len, dir_);
    std::copy(out.begin(), out.end(), dk);
    wipe(out.data(), out.size());
}

std::vector<uint8_t> scrypt(const uint8_t *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                            uint64_t N, uint32_t r, uint32_t p, size_t dk_len, const std::string &dir) {
    std::vector<uint8_t> dk(dk_len);
    Scrypt(dir).derive(password, password_len, salt, salt_len, N, r, p, dk.data(), dk.size());
    return dk;
}

}  // namespace flatcrypt
