#include "signal/signal_status.h"

namespace corvanth {
namespace {

// Exact IEEE equality: a NaN is never equal to the marker, so it counts as set.
bool isSet(double value) { return !(value == emptyValue); }

// +1 when only the plus value is set, -1 when only the minus value is, 0 when
// both are empty, and 2 when both are set (the caller's cue to look further).
int pairStatus(double plusValue, double minusValue) {
  const bool plusSet = isSet(plusValue);
  const bool minusSet = isSet(minusValue);
  if (plusSet && minusSet) return 2;
  if (plusSet) return 1;
  if (minusSet) return -1;
  return 0;
}

std::int32_t pairWithFallback(bool fallbackAsPrimary, double plusValue, double minusValue,
                              double plusFallback, double minusFallback) {
  const int primary = pairStatus(plusValue, minusValue);
  if (primary != 2) return primary;
  const int fallback = pairStatus(plusFallback, minusFallback);
  if (fallback == 2 || fallback == 0) return 0;
  return fallbackAsPrimary ? fallback : 2 * fallback;
}

}  // namespace

std::int32_t arrowStatus(std::int32_t enabled, double plusValue, double minusValue) {
  if (enabled == 0) return 0;
  if (isSet(plusValue) && plusValue > 0) return 1;
  if (isSet(minusValue) && minusValue > 0) return -1;
  return 0;
}

std::int32_t tcciStatus(std::int32_t fallbackAsPrimary, double plusValue, double minusValue,
                        double plusFallback, double minusFallback) {
  return pairWithFallback(fallbackAsPrimary != 0, plusValue, minusValue, plusFallback,
                          minusFallback);
}

std::int32_t utcciStatus(double plusValue, double minusValue, double plusFallback,
                         double minusFallback) {
  return pairWithFallback(false, plusValue, minusValue, plusFallback, minusFallback);
}

}  // namespace corvanth
