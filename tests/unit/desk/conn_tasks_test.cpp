#include "talmora/desk/conn_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;

// Connections whose server ends, as accepted, are handed to tasks that each
// wait for a byte that never comes.
TEST(ConnTasks, SilentConnectionsWaitSideBySideAndShutdownEndsThemBeforeTheOwnerGoes) {
  auto ln = TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(ln);
  constexpr int kConns = 4;
  std::vector<std::unique_ptr<TcpStream>> clients;
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  std::atomic<int> ended{0};
  std::atomic<bool> readFailed{true};
  {
    ConnTasks tasks;
    for (int i = 0; i < kConns; i++) {
      auto c = dialTcp("127.0.0.1", (*ln)->port(), 5s);
      ASSERT_TRUE(c);
      clients.push_back(std::move(*c));
      auto s = (*ln)->accept();
      ASSERT_TRUE(s);
      // Move-only state goes along with the task.
      tasks.spawn(std::move(*s), [&, tag = std::make_unique<int>(i)](TcpStream& sock) {
        {
          std::lock_guard lk(mu);
          waiting++;
        }
        cv.notify_all();
        char b;
        if (sock.readSome(&b, 1)) readFailed = false;
        ended++;
      });
    }
    // Every task waits at once: none holds up another.
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return waiting == kConns; }));
    EXPECT_EQ(ended, 0);
  }
  // The destructor shut the connections down and waited for every task.
  EXPECT_EQ(ended, kConns);
  EXPECT_TRUE(readFailed);
  // The server side is closed: each client reads the end.
  for (auto& c : clients) {
    char b;
    auto r = c->readSome(&b, 1);
    EXPECT_TRUE(!r || *r == 0);
  }
}

}  // namespace
}  // namespace talmora::desk
