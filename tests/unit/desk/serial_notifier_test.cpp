#include "talmora/desk/serial_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace talmora::desk {
namespace {

TEST(SerialNotifier, DeliversInPostOrderOnOneThreadNeverUnderThePostersLock) {
  std::mutex posterMu;  // the observer takes it too, as the desk manager's does
  std::vector<int> got;
  std::set<std::thread::id> threads;
  {
    SerialNotifier n;
    std::vector<std::thread> posters;
    // One poster keeps its lock while posting; delivery must not wait for it.
    for (int p = 0; p < 3; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < 100; ++i) {
          std::lock_guard lk(posterMu);
          n.post([&, v = p * 1000 + i] {
            std::lock_guard olk(posterMu);
            got.push_back(v);
            threads.insert(std::this_thread::get_id());
          });
        }
      });
    for (auto& t : posters) t.join();
    n.flush();
    std::lock_guard lk(posterMu);
    EXPECT_EQ(got.size(), 300u);
  }
  // Each poster's reports arrive in the order it made them.
  int last[3] = {-1, -1, -1};
  for (int v : got) {
    EXPECT_GT(v % 1000, last[v / 1000]) << v;
    last[v / 1000] = v % 1000;
  }
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialNotifier, StopDeliversWhatIsQueuedAndDropsLaterPosts) {
  std::atomic<int> delivered{0};
  SerialNotifier n;
  // A call may post another, which comes after what was queued before it.
  std::vector<int> order;
  std::promise<void> thirdPosted;
  n.post([&] {
    order.push_back(1);
    thirdPosted.get_future().wait();
    n.post([&] {
      order.push_back(2);
      ++delivered;
    });
    ++delivered;
  });
  n.post([&] { order.push_back(3); });
  thirdPosted.set_value();
  n.flush();
  n.flush();  // the nested one was posted after the first flush began
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  for (int i = 0; i < 50; ++i) n.post([&] { ++delivered; });
  n.stop();
  EXPECT_EQ(delivered, 52);
  n.post([&] { ++delivered; });
  n.flush();  // returns: nothing is pending any more
  n.stop();   // again: nothing to do
  EXPECT_EQ(delivered, 52);
}

}  // namespace
}  // namespace talmora::desk
