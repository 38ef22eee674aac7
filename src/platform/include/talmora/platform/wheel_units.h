#pragma once
// Scroll-valuator motion as wheel units: 120 per notch, positive away from
// the user and to the right; parts of a unit carry over to the next motion.
// Not thread-safe.
namespace talmora::platform {

class WheelUnits {
 public:
  // delta in the valuator's own units, increment = its units per notch (a
  // negative increment inverts the axis). X counts positive down and right.
  // Returns the whole wheel units of this axis now due.
  int add(double delta, double increment, bool vertical);
  void reset() { accX_ = accY_ = 0; }

 private:
  double accX_ = 0, accY_ = 0;
};

}  // namespace talmora::platform
