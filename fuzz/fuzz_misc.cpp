// The support routines: pkcs1_decode against a plain (branching) decoder written
// from RFC 8017 7.2.2 with the sentinel convention, over blocks the fuzzer
// shapes (mostly well-formed, with one defect or none); strxor and strxor_c
// against a byte loop, in place and not; the CPU probe against the compiler's
// own CPUID reading.
#include <algorithm>
#include <climits>

#include "fuzz_common.hpp"

using namespace fcfuzz;

namespace {

// The reference: -1 for an argument error, else the index, with `out` filled.
int ref_pkcs1(const Bytes &em, const Bytes &sentinel, size_t expected, Bytes &out) {
    const size_t n = em.size();
    // A zero byte, the type byte, eight padding bytes and the separator take 11 bytes, hence n -
    // 11 as the longest message. The first test comes before that subtraction, which would
    // otherwise wrap around.
    if (n <= 11 || n < sentinel.size() || (expected != 0 && expected > n - 11)) return -1;
    bool good = em[0] == 0 && em[1] == 2;
    // The first eight padding bytes must be nonzero, which is why the search for the separator
    // starts at 10.
    for (size_t i = 2; i < 10; i++) good = good && em[i] != 0;
    size_t sep = n;
    for (size_t i = 10; i < n; i++)
        if (em[i] == 0) {
            sep = i;
            break;
        }
    // The message length is n - 1 - sep: with n = 20 and a separator at 14 it is 5 bytes, starting
    // at index 15.
    good = good && sep < n && (expected == 0 || n - 1 - sep == expected);
    out.assign(n, 0);
    if (good) {
        // On success the whole block is expected in the output, and the returned index says where
        // the message begins.
        out = em;
        return int(sep + 1);
    }
    // On bad padding the sentinel sits at the end after zeros, and the index points to its start:
    // 16 for a 4-byte sentinel in a 20-byte block.
    std::copy(sentinel.begin(), sentinel.end(), out.end() - long(sentinel.size()));
    return int(n - sentinel.size());
}

void run_pkcs1(FuzzedDataProvider &in) {
    if (!lib<api::pkcs1_unpad>()) return;
    Bytes em = bytes(in, in.ConsumeBool() ? 600 : 40);
    if (below(in, 4) != 0 && em.size() >= 2) {
        // well-formed unless the defect below breaks it
        em[0] = 0, em[1] = 2;
        // Setting the low bit makes each byte nonzero, so the zero placed next is the only
        // separator.
        for (size_t i = 2; i < em.size(); i++) em[i] |= 1;
        if (em.size() > 10) em[10 + below(in, em.size() - 10)] = 0;
        // Three of the six values cause a defect: a zero in the required padding, a wrong header
        // byte, or no separator. The others leave the block well-formed.
        switch (below(in, 6)) {
            case 0:
                if (em.size() > 2) em[2 + below(in, std::min<size_t>(8, em.size() - 2))] = 0;
                break;
            // The XOR value is at least 1, so the chosen byte really changes.
            case 1: em[below(in, 2)] ^= uint8_t(1 + below(in, 255)); break;
            case 2:
                for (size_t i = 10; i < em.size(); i++) em[i] |= 1;
                break;  // no separator
            default: break;
        }
    }
    const Bytes sentinel = bytes(in, in.ConsumeBool() ? 64 : 4);
    // Reaches em.size() + 1, so lengths too large for the block are tried too; 0 means that any
    // length is accepted.
    size_t expected = in.ConsumeBool() ? below(in, em.size() + 2) : 0;
    // The fill value makes stray writes visible, and the extra byte guards the end of the block.
    Bytes out(em.size() + 1, 0xa5), want;
    const int got =
        lib<api::pkcs1_unpad>()->pkcs1_decode(ptr(em), em.size(), ptr(sentinel), sentinel.size(), expected, out.data());
    const int ref = ref_pkcs1(em, sentinel, expected, want);
    if (got != ref) fprintf(stderr, "pkcs1_decode gave %d, expected %d\n", got, ref);
    FUZZ_CHECK(got == ref);
    if (ref == -1) {
        for (size_t i = 0; i < em.size(); i++) FUZZ_CHECK(out[i] == 0xa5);  // nothing written
    } else {
        FUZZ_SAME(out.data(), want.data(), em.size());
    }
    FUZZ_CHECK(out[em.size()] == 0xa5);  // nothing written past the block
}

void run_xor(FuzzedDataProvider &in) {
    if (!lib<api::xor_bytes>()) return;
    const Bytes a = bytes(in, 2000), b = take(in, a.size());
    const int c = int(in.ConsumeIntegral<uint32_t>());
    const size_t off = below(in, 8);  // unaligned starts
    // The output starts at off, and one guard byte follows its last byte.
    Bytes out(a.size() + off + 1, 0x5a), want(a.size());
    for (size_t i = 0; i < a.size(); i++) want[i] = a[i] ^ b[i];
    lib<api::xor_bytes>()->strxor(ptr(a), ptr(b), out.data() + off, a.size());
    FUZZ_SAME(out.data() + off, want.data(), a.size());
    FUZZ_CHECK(out[a.size() + off] == 0x5a);
    Bytes inplace = a;
    lib<api::xor_bytes>()->strxor(ptr(inplace), ptr(b), ptr(inplace), a.size());
    FUZZ_SAME(inplace.data(), want.data(), a.size());
    // The drawn constant has 32 random bits, so this also checks that only its low byte is used.
    for (size_t i = 0; i < a.size(); i++) want[i] = uint8_t(a[i] ^ (c & 0xff));
    lib<api::xor_bytes>()->strxor_c(ptr(a), c, out.data() + off, a.size());
    FUZZ_SAME(out.data() + off, want.data(), a.size());
    // Restored first, because the in-place strxor has overwritten it.
    inplace = a;
    lib<api::xor_bytes>()->strxor_c(ptr(inplace), c, ptr(inplace), a.size());
    FUZZ_SAME(inplace.data(), want.data(), a.size());
}

void run_cpu() {
    // The static initializer runs the probe once per process, since its answer does not depend on
    // the input.
    static const bool checked = [] {
        if (!lib<api::cpu_features>()) return false;
        __builtin_cpu_init();
        FUZZ_CHECK(lib<api::cpu_features>()->have_aes_ni() == (__builtin_cpu_supports("aes") ? 1 : 0));
        // have_clmul is expected to be 1 only if the CPU has SSSE3 as well as PCLMULQDQ.
        FUZZ_CHECK(lib<api::cpu_features>()->have_clmul() ==
                   (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? 1 : 0));
        return true;
    }();
    (void)checked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    run_cpu();
    switch (below(in, 2)) {
        case 0: run_pkcs1(in); break;
        case 1: run_xor(in); break;
        default: break;
    }
    return 0;
}
