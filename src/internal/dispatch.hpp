// Paths chosen once, by the dynamic loader. A unit with wider paths declares one
// hidden indirect function (GNU ifunc) per dispatched routine:
//
//   using xor_fn = void(const uint8_t *, const uint8_t *, uint8_t *, size_t);
//   FC_IFUNC(xor_impl, xor_fn, f.avx512bw ? xor_avx512 : f.avx2 ? xor_avx2 : xor_sse2)
//
// The loader runs the resolver while it relocates the library and patches the
// address in, so no code of ours writes global data, no call pays for CPUID, and
// every thread sees the same path for the life of the process. The resolver runs
// before the library is usable: it may only read the CPU (CPUID, XGETBV) and must
// call nothing. __builtin_cpu_supports is not used, as it links libgcc's writable
// __cpu_model and its constructor into the library.
//
// A path's code sits between FC_TARGET_BEGIN("avx2") and FC_TARGET_END, which
// compile every function in between for those instructions. Code shared by the
// paths is a template outside the regions whose signatures carry no vector type
// (pointers and integers only), instantiated with a per-path struct of steps;
// the path's entry point is [[gnu::flatten]] so that all of it is inlined there.
//
// FC_ISA_CAP caps what the resolvers may pick, so every path can be run on this
// machine: 0 = baseline (SSE2, SSSE3, SSE4.1 and the instructions the unit is built for),
// 1 = AVX2 (adds AVX2, BMI2, the SHA extensions, VAES and VPCLMULQDQ on 256-bit
// registers), 2 = everything the CPU and the OS support (AVX-512 and its
// extensions on 512-bit registers).
#pragma once

#include <cpuid.h>

#include <cstdint>

#ifndef FC_ISA_CAP
#define FC_ISA_CAP 2
#endif

#if defined(__clang__)
#define FC_RESOLVER_ATTRS        \
    [[gnu::visibility("hidden"), \
      gnu::used]] __attribute__((no_sanitize("address", "memory", "thread", "undefined", "coverage")))
#else
#define FC_RESOLVER_ATTRS [[gnu::visibility("hidden"), gnu::used, gnu::no_sanitize("address", "thread", "undefined")]]
#endif

#define FC_PRAGMA_STR(x) #x
#if defined(__clang__)
#define FC_TARGET_BEGIN(t) _Pragma(FC_PRAGMA_STR(clang attribute push(__attribute__((target(t))), apply_to = function)))
#define FC_TARGET_END _Pragma("clang attribute pop")
#else
#define FC_TARGET_BEGIN(t) _Pragma("GCC push_options") _Pragma(FC_PRAGMA_STR(GCC target(t)))
#define FC_TARGET_END _Pragma("GCC pop_options")
#endif

namespace fc::isa {

struct Features {
    bool ssse3;
    bool sse41;  // SSE4.1
    bool aesni;
    bool pclmul;
    bool avx2;  // AVX and AVX2 with the YMM state enabled by the OS
    bool bmi2;
    bool sha;         // SHA-256 extensions (SHA256RNDS2, SHA256MSG1/2)
    bool vaes;        // VAES with at least 256-bit registers (needs avx2)
    bool vpclmul;     // VPCLMULQDQ with at least 256-bit registers (needs avx2)
    bool avx512;      // AVX-512 F, BW, VL and DQ with the ZMM state enabled by the OS
    bool avx512ifma;  // AVX-512 IFMA52 (needs avx512)
    bool vaes512;     // VAES on 512-bit registers (needs avx512)
    bool vpclmul512;  // VPCLMULQDQ on 512-bit registers (needs avx512)
};

[[gnu::always_inline]] inline uint64_t xgetbv0() {
    uint32_t lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

// What this CPU and OS support, limited by `cap` (see FC_ISA_CAP). Reads the CPU only.
[[gnu::always_inline]] inline Features features(int cap = FC_ISA_CAP) {
    Features f{};
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned max_leaf = eax;
    if (max_leaf < 1) return f;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned ecx1 = ecx;
    f.ssse3 = (ecx1 >> 9) & 1;
    f.sse41 = (ecx1 >> 19) & 1;
    f.pclmul = (ecx1 >> 1) & 1;
    f.aesni = (ecx1 >> 25) & 1;
    const bool osxsave = (ecx1 >> 27) & 1, avx = (ecx1 >> 28) & 1;
    const uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    const bool ymm_state = (xcr0 & 0x6) == 0x6;
    const bool zmm_state = (xcr0 & 0xe6) == 0xe6;
    unsigned ebx7 = 0, ecx7 = 0;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        ebx7 = ebx;
        ecx7 = ecx;
    }
    f.sha = (ebx7 >> 29) & 1;
    f.avx2 = avx && ymm_state && ((ebx7 >> 5) & 1);
    f.bmi2 = (ebx7 >> 8) & 1;
    f.vaes = f.avx2 && ((ecx7 >> 9) & 1);
    f.vpclmul = f.avx2 && ((ecx7 >> 10) & 1);
    f.avx512 = f.avx2 && zmm_state && ((ebx7 >> 16) & 1) /* F */ && ((ebx7 >> 17) & 1) /* DQ */ &&
               ((ebx7 >> 30) & 1) /* BW */ && ((ebx7 >> 31) & 1) /* VL */;
    f.avx512ifma = f.avx512 && ((ebx7 >> 21) & 1);
    f.vaes512 = f.avx512 && f.vaes;
    f.vpclmul512 = f.avx512 && f.vpclmul;
    if (cap < 2) f.avx512 = f.avx512ifma = f.vaes512 = f.vpclmul512 = false;
    if (cap < 1) f.avx2 = f.bmi2 = f.sha = f.vaes = f.vpclmul = false;
    return f;
}

}  // namespace fc::isa

// Declares the hidden function `name` of function type `type`, bound at load
// time to the path the expression picks; the expression sees the Features as `f`.
#define FC_IFUNC(name, type, ...)                                             \
    extern "C" FC_RESOLVER_ATTRS type *name##_resolver() {                    \
        [[maybe_unused]] const ::fc::isa::Features f = ::fc::isa::features(); \
        return __VA_ARGS__;                                                   \
    }                                                                         \
    [[gnu::visibility("hidden")]] type name __attribute__((ifunc(#name "_resolver")))
