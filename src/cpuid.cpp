// CPU feature probe: reads CPUID leaf 1 ECX on every call; nothing is cached.
#include <cpuid.h>

#include <cstdint>

#include "flatcrypt/cpu_features.h"
#include "internal/export.hpp"

namespace {

uint32_t leaf1_ecx() {
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax == 0) return 0;  // no feature leaf: report nothing
    __cpuid(1, eax, ebx, ecx, edx);
    return ecx;
}

}  // namespace

FC_API int have_aes_ni(void) { return int((leaf1_ecx() >> 25) & 1); }

// ghash_carryless runs PSHUFB (SSSE3, bit 9) beside PCLMULQDQ (bit 1): both must be there.
FC_API int have_clmul(void) {
    const uint32_t ecx = leaf1_ecx();
    return int((ecx >> 1) & (ecx >> 9) & 1);
}
