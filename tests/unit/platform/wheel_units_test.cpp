#include "talmora/platform/wheel_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talmora::platform {
namespace {

TEST(WheelUnits, ANotchIs120AwayFromTheUserAndToTheRight) {
  struct Case {
    double delta, increment;
    bool vertical;
    int want;
  } cases[] = {
      {15, 15, true, -120},   // X scrolls down for positive values
      {-15, 15, true, 120},   // up
      {30, 15, false, 240},   // right, two notches
      {-1, 1, false, -120},   // left
      {15, -15, true, 120},   // an inverted axis
      {0, 15, true, 0},
      {15, 0, true, 0},       // a device that names no increment
      {std::numeric_limits<double>::quiet_NaN(), 15, true, 0},
  };
  for (auto c : cases) {
    WheelUnits w;
    EXPECT_EQ(w.add(c.delta, c.increment, c.vertical), c.want) << c.delta << "/" << c.increment;
  }
}

TEST(WheelUnits, PartsOfANotchAddUpPerAxis) {
  WheelUnits w;
  EXPECT_EQ(w.add(1, 15, true), -8);   // 8 of 8.0
  EXPECT_EQ(w.add(0.5, 15, true), -4);
  EXPECT_EQ(w.add(0.0625, 1, false), 7);  // 7.5 units: the half stays
  EXPECT_EQ(w.add(0.0625, 1, false), 8);  // 7.5 + 0.5
  EXPECT_EQ(w.add(0.5 / 120, 1, false), 0);
  EXPECT_EQ(w.add(0.5 / 120, 1, false), 1);
  EXPECT_EQ(w.add(0.5 / 120, 1, false), 0);
  w.reset();
  EXPECT_EQ(w.add(0.5 / 120, 1, false), 0) << "the half before the reset is gone";
}

}  // namespace
}  // namespace talmora::platform
