#include "talmora/app/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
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
        for (int i = 0; i < 500 && consoleLines.size() > 0; ++i) ::usleep(2000);
        ::usleep(20000);
        std::exit(0);  // runs static destructors with the printer still waiting
      },
      ::testing::ExitedWithCode(0), "");
  auto text = readFile(Env::posix(), out);
  ::unlink(out.c_str());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "  first\n\n  New address:  x\n\n  last\n");
}

}  // namespace
}  // namespace talmora
