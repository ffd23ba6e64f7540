#pragma once
// How many representable floats apart two results are: the measure for values that must agree
// to f32 rounding rather than to a fixed tolerance.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qd::test {

// Units in the last place between two floats of the same sign; equal values (including +0 and
// -0) are 0 apart, and values of opposite sign are as far apart as can be.
inline int64_t ulpDistance(float a, float b) {
  if (a == b) return 0;
  if (std::signbit(a) != std::signbit(b)) return std::numeric_limits<int64_t>::max();
  return std::llabs(static_cast<int64_t>(std::bit_cast<int32_t>(a)) -
                    static_cast<int64_t>(std::bit_cast<int32_t>(b)));
}

}  // namespace qd::test
