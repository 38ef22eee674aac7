#include "talmora/transfer/buf_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "talmora/util/memory_release.h"

namespace talmora {
namespace {

TEST(BufPool, ReusesReturnedBuffers) {
  BufPool pool;
  char* first;
  {
    auto a = pool.get();
    first = a.data();
    EXPECT_EQ(a.size(), 1u << 20);
  }
  EXPECT_EQ(pool.idle(), 1u);
  auto b = pool.get();
  EXPECT_EQ(b.data(), first);
  auto c = pool.get();
  EXPECT_NE(c.data(), first);
}

TEST(BufPool, CopiesPastTheFullSizedOnesGetSmallBuffers) {
  BufPool pool(2);
  std::vector<std::optional<BufPool::Lease>> held(4);
  for (auto& h : held) h.emplace(pool.get());
  const size_t want[] = {kCopyBufSize, kCopyBufSize, kSmallCopyBufSize, kSmallCopyBufSize};
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->size(), want[i]) << i;
    held[i]->data()[held[i]->size() - 1] = 'x';  // the whole lease is writable
  }
  // A full-sized buffer handed back is the next copy's, at full size.
  char* freed = held[0]->data();
  held[0].reset();
  auto next = pool.get();
  EXPECT_EQ(next.size(), kCopyBufSize);
  EXPECT_EQ(next.data(), freed);
  EXPECT_EQ(pool.get().size(), kSmallCopyBufSize);
}

// Waits until more than `than` memory releases have run, for at most 10 s.
bool releasedPast(size_t than) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (memoryReleases() <= than && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return memoryReleases() > than;
}

TEST(BufPool, IdleBuffersGiveTheirPagesBackOnlyWhileNoCopyRuns) {
  BufPool pool;
  char* buf;
  {
    auto a = pool.get();
    buf = a.data();
    std::memset(buf, 'x', 4096);
  }
  // The copy that starts before the quiet time is over keeps its bytes.
  size_t before = memoryReleases();
  {
    auto b = pool.get();
    ASSERT_EQ(b.data(), buf);
    ASSERT_TRUE(releasedPast(before));
    EXPECT_EQ(b.data()[0], 'x');
  }
  // Quiet with nothing leased: the pages go back and read as zero after.
  before = memoryReleases();
  ASSERT_TRUE(releasedPast(before));
  auto c = pool.get();
  ASSERT_EQ(c.data(), buf);
  EXPECT_EQ(c.data()[0], '\0');
}

}  // namespace
}  // namespace talmora
