#include "talmora/app/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "talmora/util/fs.h"

namespace talmora {
namespace {

TEST(ConsoleQueue, DropsLinesWhenFullAndKeepsOrder) {
  ConsoleQueue q(512);
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(q.push("  line " + std::to_string(i)));
  EXPECT_FALSE(q.push("  dropped"));
  EXPECT_EQ(q.size(), 512u);
  EXPECT_EQ(q.pop(), "  line 0");
  EXPECT_TRUE(q.push("  after"));
  for (int i = 1; i < 512; ++i) ASSERT_EQ(q.pop(), "  line " + std::to_string(i));
  EXPECT_EQ(q.pop(), "  after");
  EXPECT_FALSE(q.tryPop());
}

TEST(ConsoleQueue, ProducersNeverWaitForAStalledConsumer) {
  ConsoleQueue q(512);
  std::atomic<int> accepted{0}, dropped{0};
  {
    // Nobody consumes: every producer must still finish all its pushes.
    std::vector<std::jthread> producers;
    for (int t = 0; t < 8; ++t)
      producers.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) (q.push("  x") ? accepted : dropped)++;
      });
  }
  EXPECT_EQ(accepted.load(), 512);
  EXPECT_EQ(dropped.load(), 8 * 5000 - 512);
}

TEST(ConsoleQueue, PopWakesWhenALineArrives) {
  ConsoleQueue q(4);
  std::string got;
  std::jthread consumer([&] { got = q.pop(); });
  q.push("  hello");
  consumer.join();
  EXPECT_EQ(got, "  hello");
  EXPECT_EQ(consoleLines.capacity(), 512u);
}

}  // namespace
}  // namespace talmora

namespace talmora {
namespace {

TEST(ConsolePrinter, WritesQueuedLinesToStdoutInOrder) {
  char tmpl[] = "/tmp/talmora-console-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string out = tmpl;
  EXPECT_EXIT(
      {
        int o = ::open(out.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(o, 1);
        consoleLines.push("  first");
        consoleLines.push("\n  New address:  x\n");
        startConsolePrinter();
        startConsolePrinter();  // a second call starts no second printer
        consoleLines.push("  last");
        if (!consoleLines.waitEmpty(std::chrono::seconds(10))) std::exit(3);
        std::exit(0);  // runs static destructors with the printer still waiting
      },
      ::testing::ExitedWithCode(0), "");
  auto text = readFile(Env::posix(), out);
  ::unlink(out.c_str());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "  first\n\n  New address:  x\n\n  last\n");
}

// Stopping prints every line still queued, in order, and then the printer
// is gone: a line pushed afterwards stays queued.
TEST(ConsolePrinter, StopPrintsTheLinesStillQueued) {
  char tmpl[] = "/tmp/talmora-console-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string out = tmpl;
  EXPECT_EXIT(
      {
        int o = ::open(out.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(o, 1);
        startConsolePrinter();
        for (int i = 0; i < 300; ++i) consoleLines.push("  line " + std::to_string(i));
        stopConsolePrinter();
        if (consoleLines.size() != 0) std::exit(3);
        consoleLines.push("  after the stop");
        stopConsolePrinter();  // a second stop does nothing
        std::exit(consoleLines.size() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  auto text = readFile(Env::posix(), out);
  ::unlink(out.c_str());
  ASSERT_TRUE(text.ok());
  std::string want;
  for (int i = 0; i < 300; ++i) want += "  line " + std::to_string(i) + "\n";
  EXPECT_EQ(*text, want);
}

// waitEmpty counts the line the printer holds until it is written, and
// gives up at its time-out while nothing consumes.
TEST(ConsoleQueue, WaitEmptyWaitsForTheLineBeingPrinted) {
  ConsoleQueue q(8);
  EXPECT_TRUE(q.waitEmpty(std::chrono::milliseconds(0)));
  q.push("  a");
  EXPECT_FALSE(q.waitEmpty(std::chrono::milliseconds(20)));
  auto line = q.take();
  ASSERT_TRUE(line);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.waitEmpty(std::chrono::milliseconds(20)));  // still in hand
  std::atomic<bool> emptied{false};
  std::jthread waiter([&] { emptied = q.waitEmpty(std::chrono::seconds(10)); });
  q.done();
  waiter.join();
  EXPECT_TRUE(emptied);
}

TEST(ConsoleQueue, WakeEndsAWaitingTakeAndKeepsTheLines) {
  ConsoleQueue q(8);
  std::optional<std::string> got = "unset";
  std::jthread taker([&] { got = q.take(); });
  q.wake();
  taker.join();
  EXPECT_FALSE(got);
  q.push("  kept");
  EXPECT_EQ(q.take(false), "  kept");
  q.done();
  EXPECT_FALSE(q.take(false));
}

}  // namespace
}  // namespace talmora
