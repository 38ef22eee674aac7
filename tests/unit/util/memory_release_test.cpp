#include "talmora/util/memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace talmora {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Waits until more than `than` releases have run, for at most 10 s.
bool releasedPast(size_t than) {
  const auto deadline = Steady::now() + 10s;
  while (memoryReleases() <= than && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
  return memoryReleases() > than;
}

TEST(MemoryRelease, ARunOfRequestsCostsOneReleaseAfterTheQuietTime) {
  std::atomic<int> ran{0};
  const size_t id = addReleaser([&] { ++ran; });
  const size_t before = memoryReleases();
  Steady::time_point last;
  for (int i = 0; i < 4; ++i) {
    releaseMemorySoon();
    last = Steady::now();
    std::this_thread::sleep_for(kReleaseQuiet / 5);
  }
  // Requests kept coming faster than the quiet time: none has run yet.
  EXPECT_EQ(memoryReleases(), before);
  ASSERT_TRUE(releasedPast(before));
  EXPECT_GE(Steady::now() - last, kReleaseQuiet);
  EXPECT_EQ(ran.load(), 1);
  // Nothing more was asked, so nothing more runs; a removed releaser is
  // left out of the next release.
  std::this_thread::sleep_for(kReleaseQuiet * 2);
  EXPECT_EQ(memoryReleases(), before + 1);
  removeReleaser(id);
  releaseMemorySoon();
  ASSERT_TRUE(releasedPast(before + 1));
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace talmora
