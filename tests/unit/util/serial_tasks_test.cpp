#include "talmora/util/serial_tasks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace talmora {
namespace {

// Jobs run one at a time in their order; the stop lets the job under way
// finish, drops the queued ones and refuses later posts.
TEST(SerialTasks, RunsJobsInOrderAndStopDropsWhatIsQueued) {
  std::mutex mu;
  std::condition_variable cv;
  std::string ran;
  bool release = false, blocked = false;
  SerialTasks tasks;
  for (char c : std::string("abc")) ASSERT_TRUE(tasks.post([&, c] {
    std::lock_guard lk(mu);
    ran += c;
    cv.notify_all();
  }));
  ASSERT_TRUE(tasks.post([&] {
    std::unique_lock lk(mu);
    blocked = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  }));
  ASSERT_TRUE(tasks.post([&] { ran += "dropped"; }));
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return blocked; });
  }
  std::jthread stopper([&] { tasks.stop(); });
  // A refused post shows the stop has begun and dropped the queue.
  while (tasks.post([] {})) std::this_thread::yield();
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  stopper.join();
  EXPECT_EQ(ran, "abc");
  EXPECT_FALSE(tasks.post([&] { ran += "late"; }));
  EXPECT_EQ(ran, "abc");
}

}  // namespace
}  // namespace talmora
