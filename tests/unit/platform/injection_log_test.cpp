#include "talmora/platform/injection_log.h"

#include <gtest/gtest.h>

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = InjectionLog::Clock;

TEST(InjectionLog, EachInjectionHidesExactlyOneMatchingEcho) {
  InjectionLog log;
  auto t = Clock::now();
  log.add({InjKind::Key, 38, true}, t);
  log.add({InjKind::Key, 38, false}, t);
  EXPECT_TRUE(log.take({InjKind::Key, 38, false}, t));
  EXPECT_FALSE(log.take({InjKind::Key, 38, false}, t));
  EXPECT_TRUE(log.take({InjKind::Key, 38, true}, t));
  EXPECT_FALSE(log.take({InjKind::Key, 38, true}, t)) << "a second press is someone else's";
  EXPECT_EQ(log.size(), 0u);
}

TEST(InjectionLog, OnlyTheSameKindCodeAndDirectionMatch) {
  InjectionLog log;
  auto t = Clock::now();
  log.add({InjKind::Button, 1, true}, t);
  EXPECT_FALSE(log.take({InjKind::Button, 1, false}, t));
  EXPECT_FALSE(log.take({InjKind::Button, 3, true}, t));
  EXPECT_FALSE(log.take({InjKind::Key, 1, true}, t));
  EXPECT_FALSE(log.take({InjKind::Motion, 0, false}, t));
  EXPECT_TRUE(log.take({InjKind::Button, 1, true}, t));
}

TEST(InjectionLog, AnEchoPastTheTimeLimitCountsAsLocalInput) {
  InjectionLog log(500ms);
  auto t = Clock::now();
  log.add({InjKind::Motion, 0, false}, t);
  log.add({InjKind::Motion, 0, false}, t + 400ms);
  EXPECT_TRUE(log.take({InjKind::Motion, 0, false}, t + 800ms)) << "the second is still fresh";
  EXPECT_FALSE(log.take({InjKind::Motion, 0, false}, t + 800ms)) << "the first has expired";
}

TEST(InjectionLog, ACapDropsTheOldestEntries) {
  InjectionLog log(10s, 3);
  auto t = Clock::now();
  for (uint16_t k = 10; k < 15; k++) log.add({InjKind::Key, k, true}, t);
  EXPECT_EQ(log.size(), 3u);
  EXPECT_FALSE(log.take({InjKind::Key, 11, true}, t));
  EXPECT_TRUE(log.take({InjKind::Key, 14, true}, t));
}

}  // namespace
}  // namespace talmora::platform
