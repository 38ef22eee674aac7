#include "talmora/service/text/text_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace talmora {
namespace {

using namespace std::chrono_literals;

TEST(TextLimiter, BurstsThirtyThenRefillsTenPerSecond) {
  ManualClock clock;
  TextLimiter rl(clock);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(rl.allow("10.0.0.2", 1)) << i;
  EXPECT_FALSE(rl.allow("10.0.0.2", 1));
  EXPECT_TRUE(rl.allow("10.0.0.3", 1)) << "buckets are per client";
  clock.advance(100ms);
  EXPECT_TRUE(rl.allow("10.0.0.2", 1));
  EXPECT_FALSE(rl.allow("10.0.0.2", 1));
  clock.advance(1h);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(rl.allow("10.0.0.2", 1));
  EXPECT_FALSE(rl.allow("10.0.0.2", 1)) << "tokens are capped at 30";
}

TEST(TextLimiter, ARefusalTakesNothingAndCostsAreShared) {
  ManualClock clock;
  TextLimiter rl(clock);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(rl.allow("host", 3)) << i;
  EXPECT_FALSE(rl.allow("host", 3));
  clock.advance(100ms);
  EXPECT_FALSE(rl.allow("host", 3));
  EXPECT_TRUE(rl.allow("host", 1));
  clock.advance(200ms);
  EXPECT_TRUE(rl.allow("host", 1));
  EXPECT_TRUE(rl.allow("host", 1));
  EXPECT_FALSE(rl.allow("host", 1));
}

// A new client beyond 1024 buckets clears out the buckets idle for more than
// a minute, and only those: a drained client must not get a fresh bucket.
TEST(TextLimiter, PruningDropsOnlyBucketsIdleForMoreThanAMinute) {
  ManualClock clock;
  TextLimiter rl(clock);
  for (size_t i = 0; i <= kTextBuckets; ++i) ASSERT_TRUE(rl.allow("idle-" + std::to_string(i), 1));
  ASSERT_EQ(rl.size(), kTextBuckets + 1);

  clock.advance(kTextBucketIdle);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(rl.allow("busy", 1)) << i;
  EXPECT_EQ(rl.size(), kTextBuckets + 2) << "idle for exactly a minute: kept";

  clock.advance(50ms);
  EXPECT_TRUE(rl.allow("new", 1));
  EXPECT_EQ(rl.size(), 2u) << "the idle buckets went, busy and new stayed";
  EXPECT_FALSE(rl.allow("busy", 1)) << "half a token since it was drained";
  clock.advance(50ms);
  EXPECT_TRUE(rl.allow("busy", 1)) << "fractions of a token add up";
}

// Up to 1024 buckets nothing is pruned, however old.
TEST(TextLimiter, NoPruningUpTo1024Buckets) {
  ManualClock clock;
  TextLimiter rl(clock);
  for (size_t i = 0; i < kTextBuckets; ++i) ASSERT_TRUE(rl.allow("c" + std::to_string(i), 1));
  clock.advance(1h);
  EXPECT_TRUE(rl.allow("one more", 1));
  EXPECT_EQ(rl.size(), kTextBuckets + 1);
}

}  // namespace
}  // namespace talmora
