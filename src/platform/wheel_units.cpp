#include "talmora/platform/wheel_units.h"

#include <cmath>

namespace talmora::platform {

int WheelUnits::add(double delta, double increment, bool vertical) {
  if (increment == 0 || !std::isfinite(delta) || !std::isfinite(increment)) return 0;
  double units = delta / increment * 120;
  double& acc = vertical ? accY_ : accX_;
  acc += vertical ? -units : units;
  // A runaway device must not overflow the conversion below.
  if (std::fabs(acc) > 1e6) acc = 0;
  int whole = int(std::trunc(acc));
  acc -= whole;
  return whole;
}

}  // namespace talmora::platform
