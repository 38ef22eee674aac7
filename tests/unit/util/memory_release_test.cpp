#include "talmora/util/memory_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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
  std::mutex mu;
  std::vector<Steady::time_point> ran;  // when the releaser ran
  const size_t id = addReleaser([&] {
    std::lock_guard lk(mu);
    ran.push_back(Steady::now());
  });
  auto runs = [&] {
    std::lock_guard lk(mu);
    return ran;
  };
  const size_t before = memoryReleases();
  Steady::time_point last;
  for (int i = 0; i < 1000; ++i) {
    releaseMemorySoon();
    last = Steady::now();
  }
  ASSERT_TRUE(releasedPast(before));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_GE(runs()[0] - last, kReleaseQuiet);

  // The next request is the next release's, and only its.
  releaseMemorySoon();
  ASSERT_TRUE(releasedPast(before + 1));
  EXPECT_EQ(memoryReleases(), before + 2);
  EXPECT_EQ(runs().size(), 2u);

  // A removed releaser is left out of the release after.
  removeReleaser(id);
  releaseMemorySoon();
  ASSERT_TRUE(releasedPast(before + 2));
  EXPECT_EQ(runs().size(), 2u);
}

}  // namespace
}  // namespace talmora
