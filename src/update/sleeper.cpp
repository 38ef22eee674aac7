#include "talmora/update/sleeper.h"

#include <thread>

namespace talmora::update {
namespace {

class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds d, const CancelSignal* stop) override {
    if (!stop) {
      std::this_thread::sleep_for(d);
      return true;
    }
    return !stop->waitFor(d);
  }
};

}  // namespace

Sleeper& realSleeper() {
  static RealSleeper s;
  return s;
}

}  // namespace talmora::update
