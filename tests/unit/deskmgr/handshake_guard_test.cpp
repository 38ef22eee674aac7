#include "talmora/deskmgr/handshake_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "talmora/desk/mem_pipe.h"

namespace talmora {
namespace {

using namespace std::chrono;

TEST(HandshakeGuard, LockoutGrowsLikeTheLogin) {
  const struct {
    int fails;
    int64_t ms;
  } cases[] = {{1, 0}, {4, 0}, {5, 30'000}, {6, 60'000}, {7, 120'000}, {9, 480'000}, {10, 900'000}, {40, 900'000}};
  for (const auto& c : cases) EXPECT_EQ(handshakeLockout(c.fails).count(), c.ms) << c.fails;
}

TEST(HandshakeGuard, FifthFailureRefusesTheAddressUntilItsTimePasses) {
  ManualClock clock;
  handshakeGuard g({.clock = &clock});
  for (int i = 0; i < 4; i++) g.recordFail("10.0.0.9");
  EXPECT_NE(g.admit("10.0.0.9"), nullptr);
  g.recordFail("10.0.0.9");
  EXPECT_EQ(g.admit("10.0.0.9"), nullptr);
  EXPECT_NE(g.admit("10.0.0.10"), nullptr) << "other addresses are not touched";
  clock.advance(milliseconds(29'999));
  EXPECT_EQ(g.admit("10.0.0.9"), nullptr);
  clock.advance(milliseconds(1));
  EXPECT_NE(g.admit("10.0.0.9"), nullptr);
  // The count is kept: the next failure refuses at once for twice as long.
  g.recordFail("10.0.0.9");
  EXPECT_EQ(g.refusedFor("10.0.0.9"), milliseconds(60'000));
  // A good handshake forgets the address.
  clock.advance(milliseconds(60'000));
  g.recordOk("10.0.0.9");
  EXPECT_EQ(g.failures("10.0.0.9"), 0);
  for (int i = 0; i < 4; i++) g.recordFail("10.0.0.9");
  EXPECT_NE(g.admit("10.0.0.9"), nullptr);
}

TEST(HandshakeGuard, PendingConnectionsPerAddressAreCapped) {
  handshakeGuard g({.maxPendingPerAddr = 2});
  auto a = g.admit("10.0.0.1");
  auto b = g.admit("10.0.0.1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g.admit("10.0.0.1"), nullptr);
  EXPECT_NE(g.admit("10.0.0.2"), nullptr);
  a.reset();
  EXPECT_NE(g.admit("10.0.0.1"), nullptr);
}

TEST(HandshakeGuard, PendingConnectionsOfAllAddressesTogetherAreCapped) {
  handshakeGuard g({.maxPendingPerAddr = 2, .maxPending = 3});
  auto a1 = g.admit("10.0.0.1");
  auto b1 = g.admit("10.0.0.2");
  auto c1 = g.admit("10.0.0.3");
  ASSERT_TRUE(a1 && b1 && c1);
  EXPECT_EQ(g.pending(), 3);
  for (const char* addr : {"10.0.0.1", "10.0.0.4", "10.0.0.4"})
    EXPECT_EQ(g.admit(addr), nullptr) << addr << " is refused while all three places are taken";
  EXPECT_EQ(g.pending(), 3);
  // The refusals counted against nobody: 10.0.0.1 still has its second place
  // and 10.0.0.4 both of its own.
  b1.reset();
  auto a2 = g.admit("10.0.0.1");
  ASSERT_NE(a2, nullptr);
  a2.reset();
  c1.reset();
  auto d1 = g.admit("10.0.0.4");
  auto d2 = g.admit("10.0.0.4");
  EXPECT_TRUE(d1 && d2);
  EXPECT_EQ(g.failures("10.0.0.4"), 0);
  EXPECT_EQ(g.pending(), 3);
  a1.reset();
  EXPECT_EQ(g.admit("10.0.0.4"), nullptr) << "the per-address rule still holds below the overall cap";
}

TEST(HandshakeGuard, OneDerivationPerAddressAtATime) {
  handshakeGuard g;
  const auto soon = steady_clock::now() + milliseconds(50);
  ASSERT_TRUE(g.acquireSlot("10.0.0.1", soon));
  EXPECT_FALSE(g.acquireSlot("10.0.0.1", soon)) << "the second waits out its deadline";
  EXPECT_TRUE(g.acquireSlot("10.0.0.2", soon));
  std::thread t([&] { g.releaseSlot("10.0.0.1"); });
  EXPECT_TRUE(g.acquireSlot("10.0.0.1", steady_clock::now() + seconds(30)));
  t.join();
}

TEST(HandshakeGuard, SwitchedOffAdmitsEverything) {
  handshakeGuard g({.enabled = false, .maxPendingPerAddr = 1});
  for (int i = 0; i < 10; i++) g.recordFail("10.0.0.1");
  auto a = g.admit("10.0.0.1");
  auto b = g.admit("10.0.0.1");
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_TRUE(g.acquireSlot("10.0.0.1", steady_clock::now()));
  EXPECT_TRUE(g.acquireSlot("10.0.0.1", steady_clock::now()));
}

// A stream that hands out scripted bytes and records writes.
class scriptStream final : public desk::ByteStream {
 public:
  explicit scriptStream(std::string in) : in_(std::move(in)) {}
  Result<size_t> readSome(void* buf, size_t n) override {
    if (in_.empty()) return desk::makeError(desk::error::eof);
    n = std::min(n, std::min<size_t>(in_.size(), 10));
    std::memcpy(buf, in_.data(), n);
    in_.erase(0, n);
    return n;
  }
  Status writeAll(const void*, size_t n) override {
    written += n;
    return {};
  }
  size_t written = 0;

 private:
  std::string in_;
};

TEST(GuardedStream, HoldsTheSlotFromTheFirstMessageToTheAnswer) {
  handshakeGuard g;
  scriptStream s(std::string(65 + 32, 'x'));
  const auto soon = steady_clock::now() + milliseconds(50);
  {
    guardedStream gs(s, g, "10.0.0.1", soon, 65);
    char buf[65];
    ASSERT_TRUE(desk::readFull(gs, buf, 60));
    EXPECT_TRUE(g.acquireSlot("10.0.0.1", soon)) << "not held while the first message is incomplete";
    g.releaseSlot("10.0.0.1");
    ASSERT_TRUE(desk::readFull(gs, buf, 5));
    EXPECT_FALSE(g.acquireSlot("10.0.0.1", soon)) << "held once it is complete";
    EXPECT_FALSE(gs.answered());
    ASSERT_TRUE(gs.writeAll("a", 1));
    EXPECT_TRUE(gs.answered());
    EXPECT_TRUE(g.acquireSlot("10.0.0.1", soon)) << "given back with the answer";
    g.releaseSlot("10.0.0.1");
    ASSERT_TRUE(desk::readFull(gs, buf, 32));
    EXPECT_TRUE(g.acquireSlot("10.0.0.1", soon)) << "later reads take nothing";
    g.releaseSlot("10.0.0.1");
  }
  scriptStream s2(std::string(65, 'x'));
  {
    guardedStream gs(s2, g, "10.0.0.1", soon, 65);
    char buf[65];
    ASSERT_TRUE(desk::readFull(gs, buf, 65));
  }
  EXPECT_TRUE(g.acquireSlot("10.0.0.1", soon)) << "released when the handshake gives up";
}

}  // namespace
}  // namespace talmora
