#include "talmora/service/recv/activity.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talmora {
namespace {

using namespace std::chrono_literals;

TEST(Activity, ChunksOfOneFileRiseInOneItemUntilDone) {
  ManualClock clock;
  activity act(clock);
  act.update("k1", "dir/a.bin", 300, 100, 100, false, "127.0.0.2");
  clock.advance(5ms);
  act.update("k1", "dir/a.bin", 300, 200, 100, false, "127.0.0.2");
  clock.advance(5ms);
  act.update("k1", "dir/a.bin", 300, 300, 100, false, "127.0.0.2");
  act.update("k1", "dir/a (1).bin", 300, 300, 0, true, "127.0.0.2");

  auto s = act.snapshot(30);
  EXPECT_EQ(s.total, 300);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].Name, "dir/a (1).bin");
  EXPECT_EQ(s.items[0].Got, 300);
  EXPECT_TRUE(s.items[0].Done);
  EXPECT_EQ(s.items[0].Updated, clock.nowMs());
}

TEST(Activity, DoneStaysTrueWhileTheSameFileIsSentAgain) {
  activity act;
  act.update("k", "a", 10, 10, 10, true, "h");
  act.update("k", "a", 10, 4, 4, false, "h");
  auto s = act.snapshot(30);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_TRUE(s.items[0].Done);
  EXPECT_EQ(s.items[0].Got, 4);
  // Bytes written again after a resume count again.
  EXPECT_EQ(s.total, 14);
}

TEST(Activity, ThreeHundredFirstUploadEvictsTheLeastRecentlyUpdated) {
  ManualClock clock;
  activity act(clock);
  for (int i = 0; i < 300; ++i) {
    act.update("k" + std::to_string(i), "f", 1, 1, 1, false, "h");
    clock.advance(1ms);
  }
  // Refreshing k0 makes k1 the oldest.
  act.update("k0", "f", 1, 1, 0, false, "h");
  clock.advance(1ms);
  act.update("k300", "new", 1, 1, 1, false, "h");

  auto s = act.snapshot(1000);
  EXPECT_EQ(s.items.size(), 300u);
  bool has0 = false, has1 = false, has300 = false;
  for (const auto& it : s.items) {
    has0 |= it.key == "k0";
    has1 |= it.key == "k1";
    has300 |= it.key == "k300";
  }
  EXPECT_TRUE(has0);
  EXPECT_FALSE(has1);
  EXPECT_TRUE(has300);
  EXPECT_EQ(s.total, 301);
}

TEST(Activity, SnapshotListsNewestFirstUpToTheLimit) {
  ManualClock clock;
  activity act(clock);
  for (int i = 0; i < 40; ++i) {
    act.update("k" + std::to_string(i), "f" + std::to_string(i), 1, 0, 0, false, "h");
    clock.advance(1ms);
  }
  auto s = act.snapshot(30);
  ASSERT_EQ(s.items.size(), 30u);
  EXPECT_EQ(s.items.front().Name, "f39");
  EXPECT_EQ(s.items.back().Name, "f10");
  for (size_t i = 1; i < s.items.size(); ++i) EXPECT_GE(s.items[i - 1].Updated, s.items[i].Updated);
}

TEST(Activity, ItemJSONKeepsFieldOrderAndLeavesOutTheKey) {
  ActivityItem it{"secret-key", "a<b>.txt", 5, 3, false, "127.0.0.2", 1234};
  EXPECT_EQ(encodeJSON(toJSON(it)),
            "{\"name\":\"a\\u003cb\\u003e.txt\",\"size\":5,\"got\":3,\"done\":false,\"from\":\"127.0.0.2\","
            "\"updated\":1234}\n");
}

}  // namespace
}  // namespace talmora
