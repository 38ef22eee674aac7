#include "talmora/platform/keep_awake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;

// An inhibitor that records what it was asked and can refuse.
class FakeInhibitor final : public Inhibitor {
 public:
  Status hold() override {
    log.push_back("hold");
    if (refuse) return Error{"refused"};
    held_ = true;
    return {};
  }
  void release() override {
    log.push_back("release");
    held_ = false;
  }
  bool held() const override { return held_; }
  std::vector<std::string> log;
  bool refuse = false;

 private:
  bool held_ = false;
};

TEST(KeepAwake, HeldFromTheFirstLookAfterActivityUntilTheFirstLookTwoMinutesAfterTheLast) {
  FakeInhibitor inh;
  std::atomic<int64_t> last{0};
  ManualClock clock;
  KeepAwake ka(inh, last, clock);
  auto tick = [&] {
    clock.advance(KeepAwake::kEvery);
    ka.check();
  };

  tick();
  EXPECT_FALSE(ka.awake()) << "no activity yet";
  // One upload chunk every minute keeps it held.
  for (int minute = 0; minute < 5; minute++) {
    last = clock.nowMs();
    for (int i = 0; i < 6; i++) tick();
    EXPECT_TRUE(ka.awake()) << "minute " << minute;
  }
  // After the last chunk: held through 120 s, given back at the first look
  // past it, so within 130 s.
  int64_t lastChunk = clock.nowMs() - 60'000;
  while (ka.awake()) tick();
  int64_t released = clock.nowMs() - lastChunk;
  EXPECT_GE(released, 120'000);
  EXPECT_LE(released, 130'000);
  EXPECT_EQ(inh.log, (std::vector<std::string>{"hold", "release"})) << "one hold for the whole run";
}

TEST(KeepAwake, ARefusedHoldIsTriedAgainAtTheNextLook) {
  FakeInhibitor inh;
  inh.refuse = true;
  std::atomic<int64_t> last{0};
  ManualClock clock;
  KeepAwake ka(inh, last, clock);
  last = clock.nowMs();
  ka.check();
  EXPECT_FALSE(ka.awake());
  inh.refuse = false;
  clock.advance(KeepAwake::kEvery);
  ka.check();
  EXPECT_TRUE(ka.awake());
  EXPECT_EQ(inh.log, (std::vector<std::string>{"hold", "hold"}));
}

TEST(KeepAwake, TheLoopLooksAtOnceAndGivesTheHoldBackWhenItEnds) {
  FakeInhibitor inh;
  std::atomic<int64_t> last{0};
  ManualClock clock;
  last = clock.nowMs();
  {
    KeepAwake ka(inh, last, clock);
    ka.start();
    for (int i = 0; i < 500 && !ka.awake(); i++) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ka.awake());
  }  // must end its 10 s wait at once
  EXPECT_FALSE(inh.held());
}

}  // namespace
}  // namespace talmora::platform
