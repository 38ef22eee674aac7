#include "windows/win32_inhibitor.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "talmora/platform/keep_awake.h"

namespace talmora::platform {
namespace {

// Stands in for SetThreadExecutionState: records each call and the thread
// it came from.
struct Calls {
  struct Call {
    DWORD thread;
    uint32_t flags;
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::atomic<bool> refuse{false};

  Win32Inhibitor::SetState fn() {
    return [this](uint32_t f) -> uint32_t {
      std::lock_guard lk(mu);
      calls.push_back({::GetCurrentThreadId(), f});
      return refuse ? 0 : 0x80000000;
    };
  }
  std::vector<uint32_t> flags() {
    std::lock_guard lk(mu);
    std::vector<uint32_t> out;
    for (auto& c : calls) out.push_back(c.flags);
    return out;
  }
};

TEST(Win32Inhibitor, EveryCallIsMadeOnItsOwnThreadWhoeverHoldsOrReleases) {
  Calls calls;
  auto inh = Win32Inhibitor::open(calls.fn());
  ASSERT_TRUE(inh);
  ASSERT_TRUE((*inh)->hold());
  EXPECT_TRUE((*inh)->hold()) << "holding again succeeds";
  EXPECT_TRUE((*inh)->held());
  std::thread([&] { (*inh)->release(); }).join();
  EXPECT_FALSE((*inh)->held());
  (*inh)->release();  // without a hold: nothing
  ASSERT_TRUE((*inh)->hold());
  EXPECT_EQ(calls.flags(), (std::vector<uint32_t>{0x80000001, 0x80000000, 0x80000001}));
  std::lock_guard lk(calls.mu);
  for (auto& c : calls.calls) {
    EXPECT_EQ(c.thread, calls.calls[0].thread) << "Windows keeps the request per thread";
    EXPECT_NE(c.thread, ::GetCurrentThreadId());
  }
}

TEST(Win32Inhibitor, ARefusedHoldFailsAndIsAskedAgainNextTime) {
  Calls calls;
  calls.refuse = true;
  auto inh = Win32Inhibitor::open(calls.fn());
  ASSERT_TRUE(inh);
  EXPECT_FALSE((*inh)->hold());
  EXPECT_FALSE((*inh)->held());
  (*inh)->release();  // nothing held, nothing to give back
  calls.refuse = false;
  EXPECT_TRUE((*inh)->hold());
  EXPECT_EQ(calls.flags(), (std::vector<uint32_t>{0x80000001, 0x80000001}));
}

TEST(Win32Inhibitor, GoingAwayGivesTheHoldBack) {
  Calls calls;
  {
    auto inh = Win32Inhibitor::open(calls.fn());
    ASSERT_TRUE(inh);
    ASSERT_TRUE((*inh)->hold());
  }
  EXPECT_EQ(calls.flags(), (std::vector<uint32_t>{0x80000001, 0x80000000}));
}

TEST(Win32Inhibitor, TheKeepAwakeLoopDrivesTheSystemCall) {
  auto inh = Win32Inhibitor::open();
  ASSERT_TRUE(inh);
  std::atomic<int64_t> last{0};
  ManualClock clock;
  KeepAwake ka(**inh, last, clock);
  last = clock.nowMs();
  ka.check();
  EXPECT_TRUE(ka.awake()) << "SetThreadExecutionState accepted the request";
  EXPECT_TRUE((*inh)->held());
  clock.advance(KeepAwake::kIdleAfter);
  ka.check();
  EXPECT_FALSE((*inh)->held());
}

}  // namespace
}  // namespace talmora::platform
