#include "talmora/util/heap_trim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace talmora {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(HeapTrim, ARunOfRequestsCostsOneTrimAfterTheQuietTime) {
  const size_t before = heapTrims();
  Steady::time_point last;
  for (int i = 0; i < 4; ++i) {
    trimHeapSoon();
    last = Steady::now();
    std::this_thread::sleep_for(kHeapTrimQuiet / 5);
  }
  // Requests kept coming faster than the quiet time: none has run yet.
  EXPECT_EQ(heapTrims(), before);
  const auto deadline = Steady::now() + 10s;
  while (heapTrims() == before && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(heapTrims(), before + 1);
  EXPECT_GE(Steady::now() - last, kHeapTrimQuiet);
  // Nothing more was asked, so nothing more runs.
  std::this_thread::sleep_for(kHeapTrimQuiet * 2);
  EXPECT_EQ(heapTrims(), before + 1);
}

}  // namespace
}  // namespace talmora
