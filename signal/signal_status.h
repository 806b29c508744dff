#pragma once
// Direction codes from indicator-buffer values. A slot holding emptyValue has no
// value; every other value (zero, negatives, infinities, NaN) is set.
#include <cstdint>

#include "include/corvanth.h"

namespace corvanth {

// The marker hosts write, as the public header defines it.
inline constexpr double emptyValue = CORVANTH_EMPTY_VALUE;

// 1 when the plus side signals, -1 when the minus side does, 0 otherwise or when
// disabled. A side signals when its value is set and greater than 0.
std::int32_t arrowStatus(std::int32_t enabled, double plusValue, double minusValue);

// 1 or -1 when exactly one value of the first pair is set; when both are set the
// second pair decides the same way, reported as 1 or -1 if fallbackAsPrimary is
// nonzero and as 2 or -2 if it is 0.
std::int32_t tcciStatus(std::int32_t fallbackAsPrimary, double plusValue, double minusValue,
                        double plusFallback, double minusFallback);

// As tcciStatus, with a decision of the second pair always reported as 2 or -2.
std::int32_t utcciStatus(double plusValue, double minusValue, double plusFallback,
                         double minusFallback);

}  // namespace corvanth
