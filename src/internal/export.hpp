// The export and assertion macros of every deliverable.
#pragma once

#include <assert.h>

// Goes on every exported definition; everything else stays hidden.
#define FC_API extern "C" [[gnu::visibility("default")]]

// Assertions are part of the interface: always on, whatever NDEBUG says, and
// reported with the plain function name (not the C++ pretty signature).
#define FC_ASSERT(expr) ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, __func__))
