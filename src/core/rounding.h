// The two rounding rules the program uses, named where each is used. Both round
// a double and give a signed 32-bit result.
#pragma once

#include <cmath>
#include <cstdint>

// For x > 0 the floor of x + 0.5, otherwise the ceiling of x - 0.5: 2.5 -> 3, -2.5 -> -3.
inline int32_t RoundHalfAwayFromZero(double x) {
    return static_cast<int32_t>(x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5));
}

// The nearest integer, ties to even: 2.5 -> 2, 3.5 -> 4. Independent of the current rounding mode.
inline int32_t RoundNearestEven(double x) {
    const double down = std::floor(x);
    const double diff = x - down;
    if (diff < 0.5) return static_cast<int32_t>(down);
    if (diff > 0.5) return static_cast<int32_t>(down + 1);
    return static_cast<int32_t>(std::fmod(down, 2.0) == 0 ? down : down + 1);
}
