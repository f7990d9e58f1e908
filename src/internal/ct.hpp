// The constant-time vocabulary of the units (and, through host/secret.cpp, of
// the host's tag comparison). A mask is all-ones or zero; every mask passes a
// value barrier, so the compiler cannot see it as a boolean and turn mask
// arithmetic back into branches.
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

// All-ones if bit (0 or 1) is 1, else zero.
template <class T>
inline T ct_bit_mask(T bit) {
    static_assert(std::is_unsigned_v<T>);
    return T(T(0) - value_barrier(bit));
}

// All-ones if x == 0, else zero.
template <class T>
inline T ct_is_zero_mask(T x) {
    static_assert(std::is_unsigned_v<T>);
    constexpr unsigned bits = sizeof(T) * 8;
    // (~x & (x - 1)) has its top bit set exactly when x == 0.
    return ct_bit_mask(T(T(~x & T(x - 1)) >> (bits - 1)));
}

template <class T>
inline T ct_eq_mask(T a, T b) {
    return ct_is_zero_mask(T(a ^ b));
}

template <class T>
inline T ct_ne_mask(T a, T b) {
    return T(~ct_eq_mask(a, b));
}

// mask ? a : b, for an all-ones or zero mask.
template <class T>
inline T ct_select(T mask, T a, T b) {
    return T((mask & a) | (~mask & b));
}

}  // namespace fc
