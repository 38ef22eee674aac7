#include "talmora/desk/task_group.h"

#include <gtest/gtest.h>

#include "talmora/util/stop_wake.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "talmora/testing/process_counts.h"

namespace talmora::desk {
namespace {

TEST(TaskGroup, StopReachesEveryTaskAndWaitJoinsThemAll) {
  using talmora::testing::processCounts;
  const auto before = processCounts();
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> stopped{0};
  std::atomic<int> children{0};
  {
    TaskGroup g;
    for (int i = 0; i < 4; ++i)
      // Move-only state goes along with the task.
      ASSERT_TRUE(g.run([&, tag = std::make_unique<int>(i)](std::stop_token st) {
        std::condition_variable cvStop;
        StopWake wake(st, mu, cvStop);
        std::unique_lock lk(mu);
        ++started;
        cv.notify_all();
        cvStop.wait(lk, [&] { return st.stop_requested(); });
        ++stopped;
        lk.unlock();
        // A task started by a task is waited for too.
        (void)g.run([&](std::stop_token) { ++children; });
      }));
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return started == 4; });
    }
    EXPECT_EQ(g.running(), 4u);
    EXPECT_EQ(processCounts().threads, before.threads + 4);
    g.requestStop();
    g.wait();
    EXPECT_EQ(stopped, 4);
    EXPECT_EQ(children, 4);
    EXPECT_EQ(g.running(), 0u);
  }
  EXPECT_EQ(talmora::testing::countsSettledAt(before), before);
}

}  // namespace
}  // namespace talmora::desk
