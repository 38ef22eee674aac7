#include "talmora/desk/tcp.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "talmora/desk/channel.h"

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<TcpListener> ln;
  std::unique_ptr<TcpStream> server, client;
  Pair() {
    auto l = TcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(l.ok());
    ln = std::move(l).value();
    auto acc = std::async(std::launch::async, [&] { return ln->accept(); });
    auto c = dialTcp("127.0.0.1", ln->port(), 5s);
    EXPECT_TRUE(c.ok());
    client = std::move(c).value();
    auto s = acc.get();
    EXPECT_TRUE(s.ok());
    server = std::move(s).value();
  }
};

TEST(Tcp, SilentPeerHitsTheHandshakeDeadline) {
  Pair p;
  p.server->setDeadline(std::chrono::steady_clock::now() + 150ms);
  auto r = ServerHandshake(*p.server, "1234");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ec, error::timeout);
}

TEST(Tcp, ShutdownWakesAPendingRead) {
  Pair p;
  auto rd = std::async(std::launch::async, [&] {
    char c;
    return p.server->readSome(&c, 1);
  });
  std::this_thread::sleep_for(20ms);
  p.server->shutdown();
  auto r = rd.get();
  EXPECT_FALSE(r.ok());
}

TEST(Tcp, PeerCloseIsEndOfInput) {
  Pair p;
  ASSERT_TRUE(p.client->writeAll("ab", 2).ok());
  p.client.reset();
  char buf[4];
  EXPECT_FALSE(readFull(*p.server, buf, 4).ok());
  auto again = p.server->readSome(buf, 4);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().ec, error::eof);
}

TEST(Tcp, DialTakesANameOrADottedAddress) {
  auto l = TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(l.ok());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto acc = std::async(std::launch::async, [&] { return (*l)->accept(); });
    auto c = dialTcp(host, (*l)->port(), 5s);
    EXPECT_TRUE(c.ok()) << host << ": " << (c.ok() ? "" : c.error().text);
    EXPECT_TRUE(acc.get().ok()) << host;
  }
}

TEST(Tcp, ClosedListenerStopsAccepting) {
  auto l = TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(l.ok());
  auto acc = std::async(std::launch::async, [&] { return (*l)->accept(); });
  (*l)->close();
  EXPECT_FALSE(acc.get().ok());
}

}  // namespace
}  // namespace talmora::desk
