// Export and assertion helpers shared by every deliverable.
#pragma once

#include <assert.h>
#include <string.h>

// Goes on every exported definition; everything else stays hidden.
#define FC_API extern "C" __attribute__((visibility("default")))

// Assertions are part of the interface: always on, whatever NDEBUG says, and
// reported with the plain function name (not the C++ pretty signature).
#define FC_ASSERT(expr) \
    ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, __func__))

namespace fc {

// Wipes secret material before it is released; the call is never optimised away.
inline void wipe(void *p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace fc
