// Floods of connections that do nothing useful: at the cap they give way to
// new ones, the machine itself keeps a reserve, and large unfinished heads
// share one bounded allowance of buffer memory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/server.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

using testing::eventually;

// Larger than what the socket buffers of a client with a small window hold.
constexpr size_t kPage = 4 << 20;
constexpr int kSmallWindow = 4096;

// One page shared by every answer, as the program's own page is.
std::string_view page() {
  static const std::string bytes(kPage, 'h');
  return bytes;
}

// Reads a body when there is one and answers "ok"; "/hold" waits in the
// handler until released, which is useful work that never gives way.
// "/page" sends the shared page whole; "/zip" streams a long answer from a
// small buffer of its own, as the archive does.
struct Handlers {
  Signal release;
  void operator()(Request& req, Response& res) {
    if (req.path() == "/page") return res.send(200, "text/html", page());
    if (req.path() == "/zip") {
      std::string block(64 << 10, 'z');
      for (int i = 0; i < 256 && res.write(block); ++i) {
      }
      return;
    }
    if (req.path() == "/hold") req.wait(release, 60s);
    if (req.contentLength().value_or(0) > 0 && !req.readBody(1 << 20)) return;
    res.send(200, "text/plain", "ok");
  }
};

std::string attacker(int i) { return "127.1.0." + std::to_string(1 + i % 30); }

// The ways a flooding connection does nothing useful.
constexpr int kKinds = 6;
const char* const kKindNames[kKinds] = {"idle",           "unfinished head",      "idle keep-alive",
                                        "body that never comes", "page never read", "archive never read"};

// What a flooding connection sends after it opens.
std::string opening(int kind) {
  switch (kind % kKinds) {
    case 0: return "";                                                      // idle
    case 1: return "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: aaaa";             // a head that never ends
    case 2: return testing::get("/");                                       // then idle keep-alive
    case 3: return "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 50\r\n\r\n";  // a body that never comes
    case 4: return testing::get("/page");
    default: return testing::get("/zip");
  }
}

// The kinds that never read their answer keep their window small.
std::unique_ptr<Client> flooder(int port, const std::string& from, int kind) {
  const bool unread = kind % kKinds >= 4;
  return std::make_unique<Client>(port, from.c_str(), unread ? kSmallWindow : 0);
}

TEST(Flood, ConnectionsDoingNothingUsefulGiveWayAtTheCap) {
  for (int kind = 0; kind < kKinds; ++kind) {
    SCOPED_TRACE(kKindNames[kind]);
    ServerOptions opts;
    opts.maxConnections = 8;
    auto h = std::make_shared<Handlers>();
    TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 8; ++i) {
      flood.push_back(flooder(srv.port(), "127.1.0.1", kind));
      ASSERT_TRUE(flood.back()->send(opening(kind)));
      if (kind == 2) {
        ASSERT_EQ(flood.back()->read().status, 200);
      }
    }
    ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 8; }));
    if (kind >= 4) {
      // A writer gives way once it has made no progress for a moment; until
      // then the device is told to come back, as a browser would.
      EXPECT_TRUE(eventually([&] {
        Client device(srv.port(), "127.0.0.2");
        return device.send(testing::get("/")) && device.read().body == "ok";
      }));
    } else {
      Client device(srv.port(), "127.0.0.2");
      ASSERT_TRUE(device.send(testing::get("/")));
      EXPECT_EQ(device.read().body, "ok");
    }
    // One of them made room; one that was cut off mid-answer can tell.
    bool closed = false;
    for (size_t i = 0; i < flood.size() && !closed; ++i) {
      if (kind < 4) {
        closed = flood[i]->closedByPeer(100ms);
      } else {
        closed = !flood[i]->read(false, 100ms).complete && !flood[i]->timedOut();
      }
    }
    EXPECT_TRUE(closed);
  }
}

// A device with few connections is not pushed out by an address that holds
// more, and the last slots stay for the machine itself.
TEST(Flood, FewerConnectionsAreNotPushedOutAndThePCKeepsItsReserve) {
  ServerOptions opts;
  opts.maxConnections = 8;
  opts.reserve = 2;
  opts.reservedPeers = {"127.0.0.1"};
  auto h = std::make_shared<Handlers>();
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
  // One idle connection of a device, then five busy ones of another.
  Client device(srv.port(), "127.0.0.2");
  ASSERT_TRUE(device.send(testing::get("/")));
  ASSERT_EQ(device.read().status, 200);
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 5; ++i) {
    busy.push_back(std::make_unique<Client>(srv.port(), "127.1.0.1"));
    ASSERT_TRUE(busy.back()->send(testing::get("/hold")));
  }
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 6; }));
  // The busy address wants more: the device's idle connection does not give
  // way to it, and the reserve is not its to take.
  Client more(srv.port(), "127.1.0.1");
  ASSERT_TRUE(more.send(testing::get("/")));
  EXPECT_EQ(more.read().status, 503);
  ASSERT_TRUE(device.send(testing::get("/")));
  EXPECT_EQ(device.read().body, "ok");
  // The machine itself gets in.
  Client pc1(srv.port()), pc2(srv.port());
  ASSERT_TRUE(pc1.send(testing::get("/")));
  ASSERT_TRUE(pc2.send(testing::get("/")));
  EXPECT_EQ(pc1.read().body, "ok");
  EXPECT_EQ(pc2.read().body, "ok");
  h->release.notify();
  for (auto& c : busy) EXPECT_EQ(c->read().body, "ok");
}

// 3,000 connections held by 30 addresses in every useless way at once, far
// more than the cap: the machine itself and another device are answered.
TEST(Flood, ThreeThousandHeldConnectionsLeaveThePCAndADeviceServed) {
  constexpr int kFlood = 3000;
  // The clients' sockets and the server's two descriptors per connection.
  const size_t need = kFlood + 3 * 512 + 200;
  testing::sys::OpenFiles raised(need);
  ASSERT_FALSE(raised.failed());
  if (!raised.ok()) GTEST_SKIP() << "the hard open-file limit is below " << need;
  {
    ServerOptions opts;
    opts.maxConnections = 512;
    opts.maxPerAddress = 128;
    opts.reserve = 16;
    opts.reservedPeers = {"127.0.0.1"};
    auto h = std::make_shared<Handlers>();
    TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < kFlood; ++i) {
      flood.push_back(flooder(srv.port(), attacker(i), i / 30));
      if (flood.back()->connected()) flood.back()->send(opening(i / 30));
    }
    ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() >= 400; }));
    for (int round = 0; round < 3; ++round) {
      Client pc(srv.port());
      ASSERT_TRUE(pc.send(testing::get("/")));
      EXPECT_EQ(pc.read().body, "ok");
      Client device(srv.port(), "127.0.0.3");
      ASSERT_TRUE(device.send(testing::get("/")));
      EXPECT_EQ(device.read().body, "ok");
    }
    EXPECT_LE(srv.server().activeConnections(), 512u + 64u);
    flood.clear();
  }
}

// Answers the client does not read hold no copy of a body that the handler
// passed as a view: a hundred of them cost what one costs.
TEST(Flood, UnreadPagesShareOneBuffer) {
  constexpr int kReaders = 4;
  auto h = std::make_shared<Handlers>();
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); });
  page();
  size_t before = 0;
  if (!testing::sys::allocatedBytes(&before)) GTEST_SKIP() << "this allocator reports no totals";
  std::vector<std::unique_ptr<Client>> unread;
  for (int i = 0; i < kReaders; ++i) {
    unread.push_back(flooder(srv.port(), attacker(i), 4));
    ASSERT_TRUE(unread.back()->send(opening(4)));
  }
  // Each answer has started, so whatever it holds is held now.
  for (auto& c : unread) ASSERT_TRUE(eventually([&] { return c->queued() > 0; }));
  size_t after = 0;
  testing::sys::allocatedBytes(&after);
  EXPECT_LT(after - std::min(after, before), kPage);
}

// Large unfinished heads draw on one shared allowance; when it is used up a
// head that needs more is told to come back, and small requests still pass.
TEST(Flood, LargeUnfinishedHeadsShareOneBoundedAllowance) {
  ServerOptions opts;
  opts.maxHeaderBytes = 256 << 10;
  opts.maxBufferMemory = 512 << 10;
  auto h = std::make_shared<Handlers>();
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
  std::vector<std::unique_ptr<Client>> big;
  const std::string part = "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(200 << 10, 'a');
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    big.push_back(std::make_unique<Client>(srv.port(), attacker(i).c_str()));
    big.back()->send(part);
  }
  for (auto& c : big) {
    auto r = c->read(false, 2s);
    if (r.status == 503) {
      ++refused;
      EXPECT_EQ(r.headers.get("Retry-After"), std::to_string(kRetryAfterSeconds));
    }
  }
  // 512 KiB holds at most two heads of 200 KiB beyond the free share.
  EXPECT_GE(refused, 5);
  Client small(srv.port(), "127.0.0.2");
  ASSERT_TRUE(small.send(testing::get("/")));
  EXPECT_EQ(small.read().body, "ok");
}

// A refused client that is still sending its body reads the 503 all the
// same: the close waits for its input instead of resetting.
TEST(Flood, ARefusedUploadStillReadsItsAnswer) {
  ServerOptions opts;
  opts.maxConnections = 1;
  auto h = std::make_shared<Handlers>();
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
  Client holder(srv.port(), "127.0.0.2");
  ASSERT_TRUE(holder.send(testing::get("/hold")));
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 1; }));
  Client upload(srv.port(), "127.0.0.3");
  const size_t body = 1 << 20;
  ASSERT_TRUE(upload.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n"));
  ASSERT_TRUE(upload.send(std::string(body, 'u')));
  auto r = upload.read();
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.complete);
  h->release.notify();
  EXPECT_EQ(holder.read().body, "ok");
}

TEST(Flood, TheConnectionCapFitsTheOpenFileLimit) {
  // A desktop session's 1024: well below the wanted cap, and whatever the
  // cap, its descriptors and the others' fit.
  const size_t low = connectionCapWithin(1024, 256, 1024);
  EXPECT_GT(low, 100u);
  // The server holds some 256 more past its cap (leaving and refused ones).
  EXPECT_LE(low * kFilesPerConnection + 256 + 256, 1024u);
  EXPECT_EQ(connectionCapWithin(1 << 20, 256, 1024), 1024u);
  EXPECT_EQ(connectionCapWithin(200, 256, 1024), 0u);
}

}  // namespace
}  // namespace talmora::http
