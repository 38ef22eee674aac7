#include "talmora/util/clock.h"

namespace talmora {
namespace {
class SystemClock final : public Clock {
 public:
  int64_t nowMs() const override { return unixMs(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

int64_t unixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace talmora
