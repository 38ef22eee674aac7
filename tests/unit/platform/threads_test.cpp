#include "connection_thread.h"
#include "task_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;

// A pipe standing in for a connection's socket.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

TEST(ConnectionThread, WaitEndsOnTheConnectionOrAWakeAndStopEndsTheLoop) {
  Pipe conn;
  ConnectionThread t;
  std::promise<void> sawWake, sawData;
  ASSERT_TRUE(t.start([&] {
    // Without limit: only a wake or the connection can end these waits.
    EXPECT_FALSE(t.wait(conn.fd[0], -1ms)) << "the wake is not the connection";
    sawWake.set_value();
    EXPECT_TRUE(t.wait(conn.fd[0], -1ms));
    char c;
    (void)!::read(conn.fd[0], &c, 1);
    sawData.set_value();
    while (!t.stopping()) EXPECT_FALSE(t.wait(conn.fd[0], -1ms));
  }));
  t.wake();
  sawWake.get_future().get();
  ASSERT_EQ(::write(conn.fd[1], "x", 1), 1);
  sawData.get_future().get();
  t.stop();  // must end a wait without limit, or this hangs
  EXPECT_TRUE(t.stopping());
}

TEST(ConnectionThread, AStoppedThreadNeverStarts) {
  ConnectionThread t;
  t.stop();
  bool ran = false;
  EXPECT_TRUE(t.start([&] { ran = true; }));
  t.stop();
  EXPECT_FALSE(ran);
}

TEST(TaskThreads, WaitWaitsForEveryRunningCallback) {
  TaskThreads g;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 3; i++) {
    g.run([&, gate] {
      gate.wait();
      done++;
    });
  }
  std::thread release([&] { go.set_value(); });
  g.wait();
  EXPECT_EQ(done.load(), 3);
  release.join();
  // The group goes on taking work after a wait; finished threads are
  // collected as new ones start.
  for (int i = 0; i < 50; i++) g.run([&] { done++; });
  g.wait();
  EXPECT_EQ(done.load(), 53);
}

}  // namespace
}  // namespace talmora::platform
