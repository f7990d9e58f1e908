// Constant-time helpers: masks are all-ones or zero, and the value barrier keeps
// the compiler from turning mask arithmetic back into branches.
#pragma once

#include <cstdint>
#include <type_traits>

namespace fc {

template <class T>
inline T value_barrier(T x) {
    static_assert(std::is_unsigned_v<T>);
    __asm__("" : "+r"(x));
    return x;
}

// All-ones if x == 0, else zero.
template <class T>
inline T ct_is_zero_mask(T x) {
    static_assert(std::is_unsigned_v<T>);
    constexpr unsigned bits = sizeof(T) * 8;
    // (~x & (x - 1)) has its top bit set exactly when x == 0.
    return T(T(0) - T(value_barrier(T(~x & (x - 1))) >> (bits - 1)));
}

template <class T>
inline T ct_eq_mask(T a, T b) { return ct_is_zero_mask(T(a ^ b)); }

template <class T>
inline T ct_ne_mask(T a, T b) { return T(~ct_eq_mask(a, b)); }

// All-ones if a < b (unsigned), else zero.
template <class T>
inline T ct_lt_mask(T a, T b) {
    static_assert(std::is_unsigned_v<T>);
    constexpr unsigned bits = sizeof(T) * 8;
    T r = T(a ^ ((a ^ b) | (T(a - b) ^ b)));
    return T(T(0) - T(value_barrier(r) >> (bits - 1)));
}

// mask ? a : b, for an all-ones or zero mask.
template <class T>
inline T ct_select(T mask, T a, T b) { return T((mask & a) | (~mask & b)); }

}  // namespace fc
