// The CPU probe against the kernel's view of the processor and against chosen
// feature bits, the load-time path selection, and XOR of byte strings against a
// byte-by-byte loop.
#include <asm/prctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "api.hpp"
#include "common.hpp"
#include "flatcrypt/cpu_features.h"
#include "flatcrypt/xor_bytes.h"
#include "internal/dispatch.hpp"

#include <valgrind/valgrind.h>

namespace {

using fctest::Bytes;

// The feature flags of the first processor in /proc/cpuinfo.
std::set<std::string> cpuinfo_flags() {
    std::ifstream f("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        break;
    }
    return flags;
}

TEST(CpuFeatures, AgreesWithProcCpuinfo) {
    const auto flags = cpuinfo_flags();
    if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    const auto &lib = fctest::lib<api::cpu_features>();
    const auto aes = lib.have_aes_ni;
    const auto clmul = lib.have_clmul;
    const int want_aes = flags.count("aes") ? 1 : 0,
              want_clmul = flags.count("pclmulqdq") && flags.count("ssse3") ? 1 : 0;
    // Exactly 0 or 1, the same on every call (nothing is cached, so each call asks the CPU).
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(aes(), want_aes);
        ASSERT_EQ(clmul(), want_clmul);
    }
    // The host gate follows the same answers.
    EXPECT_EQ(fctest::cpu_allows("aes_ni_cipher"), want_aes == 1);
    EXPECT_EQ(fctest::cpu_allows("ghash_carryless"), want_clmul == 1);
}

// The load-time path selection reads the same CPUID bits the kernel shows, and
// each cap takes away exactly the wider paths above it.
TEST(PathSelection, AgreesWithProcCpuinfoAndCaps) {
    const auto flags = cpuinfo_flags();
    if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    // valgrind's virtual CPU answers CPUID with fewer features than the kernel saw.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "CPUID under valgrind is not the processor's";
    const auto has = [&](const char *name) { return flags.count(name) == 1; };
    const fc::isa::Features f = fc::isa::features(2);
    EXPECT_EQ(f.ssse3, has("ssse3"));
    EXPECT_EQ(f.sse41, has("sse4_1"));
    EXPECT_EQ(f.aesni, has("aes"));
    EXPECT_EQ(f.pclmul, has("pclmulqdq"));
    EXPECT_EQ(f.avx2, has("avx2"));
    EXPECT_EQ(f.bmi2, has("bmi2"));
    EXPECT_EQ(f.sha, has("sha_ni"));
    EXPECT_EQ(f.vaes, has("vaes") && has("avx2"));
    EXPECT_EQ(f.vpclmul, has("vpclmulqdq") && has("avx2"));
    const bool avx512 = has("avx512f") && has("avx512dq") && has("avx512bw") && has("avx512vl");
    EXPECT_EQ(f.avx512, avx512);
    EXPECT_EQ(f.avx512ifma, avx512 && has("avx512ifma"));
    EXPECT_EQ(f.vaes512, avx512 && has("vaes"));
    EXPECT_EQ(f.vpclmul512, avx512 && has("vpclmulqdq"));

    const fc::isa::Features a = fc::isa::features(1), b = fc::isa::features(0);
    EXPECT_TRUE(!a.avx512 && !a.avx512ifma && !a.vaes512 && !a.vpclmul512);
    EXPECT_EQ(a.avx2, f.avx2);
    EXPECT_EQ(a.sha, f.sha);
    EXPECT_EQ(a.vaes, f.vaes);
    EXPECT_TRUE(!b.avx2 && !b.bmi2 && !b.sha && !b.vaes && !b.vpclmul && !b.avx512);
    EXPECT_EQ(b.aesni, f.aesni);
    EXPECT_EQ(b.pclmul, f.pclmul);
    EXPECT_EQ(b.ssse3, f.ssse3);
    EXPECT_EQ(b.sse41, f.sse41);
}

// A processor that reports other features than this one: CPUID is made to fault
// (arch_prctl ARCH_SET_CPUID, where kernel and processor offer it) and a SIGSEGV
// handler answers it with a chosen highest leaf and leaf 1 ECX, in a child process.
namespace fake_cpuid {

uint32_t max_leaf, leaf1_ecx;

void answer(int, siginfo_t *, void *context) {
    greg_t *r = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
    const auto *ip = reinterpret_cast<const uint8_t *>(r[REG_RIP]);
    if (ip[0] != 0x0F || ip[1] != 0xA2) _exit(98);  // a real fault, not CPUID
    const uint32_t leaf = uint32_t(r[REG_RAX]);
    r[REG_RAX] = leaf == 0 ? max_leaf : 0;
    r[REG_RBX] = r[REG_RDX] = 0;
    r[REG_RCX] = leaf == 1 ? leaf1_ecx : 0;
    r[REG_RIP] += 2;
}

constexpr int kUnavailable = 77;

// have_aes_ni() * 2 + have_clmul() as the child saw them, kUnavailable, or a
// failure code; the answers must be 0 or 1.
int probe(int (*aes)(), int (*clmul)(), uint32_t max, uint32_t ecx) {
    max_leaf = max;
    leaf1_ecx = ecx;
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction sa = {};
        sa.sa_sigaction = answer;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &sa, nullptr);
        if (syscall(SYS_arch_prctl, ARCH_SET_CPUID, 0) != 0) _exit(kUnavailable);
        const int a = aes(), c = clmul();
        _exit((a | c) & ~1 ? 99 : 2 * a + c);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace fake_cpuid

// have_clmul answers 1 only with PCLMULQDQ (bit 1) and SSSE3 (bit 9) both
// reported, since ghash_carryless executes PSHUFB too; a highest basic leaf of
// 0 means no features at all.
TEST(CpuFeatures, AnswersFromFeatureBits) {
    const auto &lib = fctest::lib<api::cpu_features>();
    const auto aes = lib.have_aes_ni;
    const auto clmul = lib.have_clmul;
    constexpr uint32_t kClmul = 1u << 1, kSsse3 = 1u << 9, kAes = 1u << 25;
    static const struct {
        uint32_t max_leaf, ecx;
        int aes, clmul;
    } cases[] = {
        {1, kClmul, 0, 0},  // PCLMULQDQ without SSSE3
        {1, kSsse3, 0, 0},        {1, kClmul | kSsse3, 0, 1},
        {1, kAes, 1, 0},          {1, kAes | kClmul | kSsse3, 1, 1},
        {1, ~0u & ~kSsse3, 1, 0}, {13, ~0u, 1, 1},
        {0, ~0u, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "max leaf " << c.max_leaf << ", ecx " << std::hex << c.ecx);
        const int got = fake_cpuid::probe(aes, clmul, c.max_leaf, c.ecx);
        if (got == fake_cpuid::kUnavailable)
            GTEST_SKIP() << "CPUID faulting is not available here (kernel, processor or valgrind)";
        EXPECT_EQ(got, 2 * c.aes + c.clmul);
    }
}

struct Xor {
    decltype(&strxor) x = fctest::lib<api::xor_bytes>().strxor;
    decltype(&strxor_c) xc = fctest::lib<api::xor_bytes>().strxor_c;
};

TEST(XorBytes, FixedCases) {
    Xor f;
    // len 0 touches nothing, not even null pointers.
    f.x(nullptr, nullptr, nullptr, 0);
    f.xc(nullptr, 0x55, nullptr, 0);

    const Bytes a = fctest::unhex("00ff0f f05a a5 0123456789abcdef 0011223344556677 8899"),
                b = fctest::unhex("ffff00 0f5a 5a fedcba9876543210 ffeeddccbbaa9988 7766");
    Bytes out(a.size());
    f.x(a.data(), b.data(), out.data(), a.size());
    EXPECT_EQ(fctest::hex(out), "ff000fff00ff" + std::string(36, 'f'));
    f.x(a.data(), a.data(), out.data(), a.size());  // in1 == in2: all zero
    EXPECT_EQ(out, Bytes(a.size(), 0));

    f.xc(a.data(), 0, out.data(), a.size());  // c 0 copies
    EXPECT_EQ(out, a);
    Bytes lo(a.size()), hi(a.size());
    f.xc(a.data(), 0xFF, lo.data(), a.size());
    f.xc(a.data(), 0x1FF, hi.data(), a.size());  // only the low 8 bits of c count
    EXPECT_EQ(lo, hi);
    EXPECT_EQ(fctest::hex(lo), "ff00f00fa55afedcba9876543210ffeeddccbbaa99887766");
    f.xc(a.data(), -1, hi.data(), a.size());
    EXPECT_EQ(lo, hi);
}

// Random lengths around the 16- and 64-byte steps, odd offsets, in place on
// either input, against a byte loop; bytes past len stay untouched.
TEST(XorBytes, MatchesByteLoopOverRandomInputs) {
    Xor f;
    fctest::Rng rng(0x0a);
    for (int round = 0; round < 2000; round++) {
        SCOPED_TRACE(round);
        const size_t len = round < 200 ? size_t(round) : rng.below(5000);
        const size_t oa = rng.below(16), ob = rng.below(16), oo = rng.below(16);
        const Bytes a = rng.bytes(len + 16), b = rng.bytes(len + 16);
        const int c = int(rng.next());
        Bytes want(len), want_c(len);
        for (size_t i = 0; i < len; i++) {
            want[i] = uint8_t(a[oa + i] ^ b[ob + i]);
            want_c[i] = uint8_t(a[oa + i] ^ uint8_t(c));
        }

        Bytes out = rng.bytes(len + 32);
        const Bytes guard = out;
        f.x(a.data() + oa, b.data() + ob, out.data() + oo, len);
        ASSERT_EQ(Bytes(out.begin() + long(oo), out.begin() + long(oo + len)), want);
        ASSERT_EQ(Bytes(out.begin(), out.begin() + long(oo)), Bytes(guard.begin(), guard.begin() + long(oo)));
        ASSERT_EQ(Bytes(out.begin() + long(oo + len), out.end()), Bytes(guard.begin() + long(oo + len), guard.end()));

        Bytes in_place = a;  // out == in1
        f.x(in_place.data() + oa, b.data() + ob, in_place.data() + oa, len);
        ASSERT_EQ(Bytes(in_place.begin() + long(oa), in_place.begin() + long(oa + len)), want);
        in_place = b;  // out == in2
        f.x(a.data() + oa, in_place.data() + ob, in_place.data() + ob, len);
        ASSERT_EQ(Bytes(in_place.begin() + long(ob), in_place.begin() + long(ob + len)), want);

        f.xc(a.data() + oa, c, out.data() + oo, len);
        ASSERT_EQ(Bytes(out.begin() + long(oo), out.begin() + long(oo + len)), want_c);
        in_place = a;  // out == in
        f.xc(in_place.data() + oa, c, in_place.data() + oa, len);
        ASSERT_EQ(Bytes(in_place.begin() + long(oa), in_place.begin() + long(oa + len)), want_c);
    }
}

}  // namespace
