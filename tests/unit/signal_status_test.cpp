#include "signal/signal_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using corvanth::arrowStatus;
using corvanth::emptyValue;
using corvanth::tcciStatus;
using corvanth::utcciStatus;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const double belowEmpty = std::nextafter(emptyValue, 0.0);
const double aboveEmpty = std::nextafter(emptyValue, inf);

struct ArrowCase {
  int enabled;
  double plus;
  double minus;
  int expected;
};

TEST(ArrowStatus, FirstRuleThatAppliesDecides) {
  const ArrowCase cases[] = {
      {0, 1.0, 1.0, 0},  // disabled even when both qualify
      {1, emptyValue, 1.2345, -1},
      {1, 1.2345, 1.2345, 1},   // plus is tested first
      {1, 0.0, emptyValue, 0},  // zero does not signal
      {1, -0.0, 5.0, -1},
      {1, -0.5, emptyValue, 0},  // nor does a negative value
      {1, inf, emptyValue, 1},
      {1, -inf, inf, -1},
      {1, nan, 3.0, -1},  // NaN is set but never greater than 0
      {1, nan, nan, 0},
      {1, emptyValue, emptyValue, 0},  // the marker is greater than 0, but empty
      {1, belowEmpty, emptyValue, 1},
      {1, emptyValue, aboveEmpty, -1},
      {-7, 2.0, emptyValue, 1},  // any nonzero flag enables
  };
  for (const ArrowCase& c : cases) {
    EXPECT_EQ(arrowStatus(c.enabled, c.plus, c.minus), c.expected)
        << "enabled " << c.enabled << " plus " << c.plus << " minus " << c.minus;
  }
}

struct PairCase {
  double plus, minus, plusFallback, minusFallback;
  int withPrimaryFlag, withoutPrimaryFlag, unprefixed;
};

TEST(TcciStatus, WholeTableForEveryFlag) {
  constexpr double e = emptyValue;
  const PairCase cases[] = {
      // first pair decides; the second pair is never consulted
      {1.0, e, e, 1.0, 1, 1, 1},
      {0.0, e, 1.0, e, 1, 1, 1},  // zero is set
      {nan, e, e, e, 1, 1, 1},    // NaN is set
      {-3.0, e, e, e, 1, 1, 1},
      {e, 1.0, 1.0, e, -1, -1, -1},
      {e, -inf, e, e, -1, -1, -1},
      {e, e, 5.0, e, 0, 0, 0},
      {e, e, e, 5.0, 0, 0, 0},
      // both first values set: the second pair decides
      {1.0, 2.0, 5.0, e, 1, 2, 2},
      {nan, -0.0, e, belowEmpty, -1, -2, -2},
      {1.0, 2.0, 5.0, 6.0, 0, 0, 0},
      {1.0, 2.0, e, e, 0, 0, 0},
      {belowEmpty, aboveEmpty, inf, e, 1, 2, 2},
  };
  for (const PairCase& c : cases) {
    for (int flag : {7, 1, -1}) {
      EXPECT_EQ(tcciStatus(flag, c.plus, c.minus, c.plusFallback, c.minusFallback),
                c.withPrimaryFlag);
    }
    EXPECT_EQ(tcciStatus(0, c.plus, c.minus, c.plusFallback, c.minusFallback),
              c.withoutPrimaryFlag);
    EXPECT_EQ(utcciStatus(c.plus, c.minus, c.plusFallback, c.minusFallback), c.unprefixed);
  }
}

}  // namespace
