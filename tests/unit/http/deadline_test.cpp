// Deadlines, aborts, waits, the connection cap and stop().
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "talmora/http/router.h"
#include "talmora/http/server.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

using testing::eventually;

void ok(Request&, Response& res) { res.send(200, "text/plain", "ok"); }

TEST(Deadline, SlowlorisTricklingItsHeadIsCutOffAtTheHeaderLimit) {
  ServerOptions opts;
  opts.headerTimeout = 1s;
  std::atomic<int> calls{0};
  TestServer srv(
      [&](Request& q, Response& s) {
        ++calls;
        ok(q, s);
      },
      opts);
  Client c(srv.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\nX-Pad: "));
  int sent = 0;
  // Each byte of a valid but endless field comes well within the limit;
  // only a deadline on the whole head ends this.
  for (; sent < 400; ++sent) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) break;
    if (!c.send("a")) break;
  }
  EXPECT_GE(sent, 3);
  EXPECT_LT(sent, 400);
  EXPECT_TRUE(c.closedByPeer());  // closed without an answer
  EXPECT_EQ(calls.load(), 0);
  // Others are still served.
  Client d(srv.port());
  d.send(testing::get("/"));
  EXPECT_EQ(d.read().body, "ok");
}

TEST(Deadline, ManyIdleKeepAliveConnectionsDoNotStopNewClientsAndCloseWhenIdle) {
  ServerOptions opts;
  opts.idleTimeout = 1500ms;
  TestServer srv(ok, opts);
  constexpr int kIdle = 300;
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto c = std::make_unique<Client>(srv.port());
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send(testing::get("/")));
    ASSERT_EQ(c->read().status, 200);
    idle.push_back(std::move(c));
  }
  // A new client is served at once while all of them sit idle.
  Client fresh(srv.port());
  fresh.send(testing::get("/"));
  EXPECT_EQ(fresh.read().body, "ok");
  int closed = 0;
  for (auto& c : idle) closed += c->closedByPeer(20s) ? 1 : 0;
  EXPECT_EQ(closed, kIdle);
  EXPECT_TRUE(eventually([&] { return srv.server().activeConnections() <= 1; }));
}

TEST(Deadline, IdleKeepAliveWaitIsGovernedByTheIdleLimitNotTheHeaderLimit) {
  ServerOptions opts;
  opts.headerTimeout = 200ms;
  opts.idleTimeout = 30s;
  TestServer srv(ok, opts);
  Client c(srv.port());
  c.send(testing::get("/"));
  EXPECT_EQ(c.read().body, "ok");
  std::this_thread::sleep_for(700ms);  // idle for longer than the header limit
  ASSERT_TRUE(c.send(testing::get("/")));
  EXPECT_EQ(c.read().body, "ok");
}

TEST(Deadline, ConnectionCapRefusesExcessConnectionsWhenNoneCanGiveWay) {
  ServerOptions opts;
  opts.maxConnections = 3;
  // Every held connection is busy in its handler, so none gives way.
  Signal release;
  TestServer srv(
      [&](Request& req, Response& res) {
        if (req.path() == "/hold") req.wait(release, 60s);
        ok(req, res);
      },
      opts);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(srv.port()));
    held.back()->send(testing::get("/hold"));
  }
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 3; }));
  Client extra(srv.port());
  extra.send(testing::get("/"));
  // Told to come back rather than cut off without a word.
  auto refused = extra.read();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.get("Retry-After"), std::to_string(kRetryAfterSeconds));
  EXPECT_EQ(refused.headers.get("Connection"), "close");
  EXPECT_TRUE(refused.complete);
  EXPECT_TRUE(extra.closedByPeer());
  held[0]->close();
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 2; }));
  Client next(srv.port());
  next.send(testing::get("/"));
  EXPECT_EQ(next.read().body, "ok");
  release.notify();
  for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i]->read().body, "ok");
}

TEST(Deadline, OneAddressCannotTakeEveryConnection) {
  ServerOptions opts;
  opts.maxConnections = 10;
  opts.maxPerAddress = 2;
  // Stalled in their bodies, as a client that never sends them.
  TestServer srv([](Request& req, Response& res) {
    auto b = req.readBody(100);
    res.send(200, "text/plain", b ? "body" : "no body");
  }, opts);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(srv.port()));
    held.back()->send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 2; }));
  Client third(srv.port());
  third.send(testing::get("/"));
  EXPECT_EQ(third.read().status, 503);
  EXPECT_TRUE(third.closedByPeer());
  Client other(srv.port(), "127.0.0.2");  // another device is still served
  other.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(other.read().body, "body");
  // A slot of the first address comes back when one of its connections ends.
  held[0]->close();
  ASSERT_TRUE(eventually([&] { return srv.server().activeConnections() == 2; }));
  Client again(srv.port());
  again.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_EQ(again.read().body, "body");
}

TEST(Deadline, AbortReadFromAnotherThreadEndsABlockedBodyRead) {
  std::promise<Request*> inRead;
  std::promise<std::string> result;
  TestServer srv([&](Request& req, Response& res) {
    inRead.set_value(&req);
    auto b = req.readBody(1 << 20);
    result.set_value(b ? "read" : b.error().text);
    res.send(200, "text/plain", "late");
  });
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n0123456789");
  auto reqF = inRead.get_future();
  ASSERT_EQ(reqF.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);  // let the read block
  reqF.get()->abortRead();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "read aborted");
  // The body is not complete, so the connection is not reused.
  auto r = c.read();
  EXPECT_EQ(r.headers.get("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Deadline, HandlerDeadlineEndsAStalledBody) {
  std::promise<std::string> result;
  TestServer srv([&](Request& req, Response&) {
    req.setReadDeadline(300ms);
    std::string got;
    char buf[100];
    for (;;) {
      auto n = req.read(buf, sizeof buf);
      if (!n) {
        result.set_value(got + "|" + n.error().text);
        return;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    result.set_value(got + "|complete");
  });
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc");
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "abc|i/o timeout");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Deadline, BodyWaitsOutPausesLongerThanTheHeadAndIdleLimits) {
  ServerOptions opts;
  opts.headerTimeout = 200ms;
  opts.idleTimeout = 200ms;
  TestServer srv(
      [](Request& req, Response& res) {
        auto b = req.readBody(100);
        res.send(200, "text/plain", b ? *b : b.error().text);
      },
      opts);
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 6\r\n\r\nabc");
  std::this_thread::sleep_for(600ms);  // longer than both server limits
  c.send("def");
  EXPECT_EQ(c.read().body, "abcdef");
}

// Even a handler that sets no deadline of its own cannot be held forever
// by a body that stops coming.
TEST(Deadline, ABodyThatStopsComingEndsAtTheBodyLimit) {
  ServerOptions opts;
  opts.bodyTimeout = 300ms;
  std::promise<std::string> result;
  TestServer srv(
      [&](Request& req, Response& res) {
        auto b = req.readBody(100);
        result.set_value(b ? *b : b.error().text);
        res.send(200, "text/plain", "x");
      },
      opts);
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "i/o timeout");
  EXPECT_EQ(c.read().headers.get("Connection"), "close");
}

TEST(Wait, EndsAtOnceWhenTheClientGoesAway) {
  std::promise<WaitResult> result;
  TestServer srv([&](Request& req, Response& res) {
    Signal s;
    result.set_value(req.wait(s, 60s));
    res.send(200, "text/plain", "x");
  });
  Client c(srv.port());
  c.send(testing::get("/"));
  std::this_thread::sleep_for(100ms);
  c.close();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), WaitResult::clientGone);
}

TEST(Wait, ReturnsNotifiedWhenSignalledAndTimeoutOtherwise) {
  Signal change;
  std::atomic<bool> waiting{false};
  TestServer srv([&](Request& req, Response& res) {
    if (req.query("short")) {
      Signal never;
      auto r = req.wait(never, 200ms);
      res.send(200, "text/plain", r == WaitResult::timeout ? "timeout" : "other");
      return;
    }
    waiting = true;
    auto r = req.wait(change, 60s);
    res.send(200, "text/plain", r == WaitResult::notified ? "notified" : "other");
  });
  Client c(srv.port());
  c.send(testing::get("/"));
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(50ms);
  change.notify();
  EXPECT_EQ(c.read().body, "notified");
  EXPECT_TRUE(change.notified());
  // A fired signal stays fired for later waiters.
  c.send(testing::get("/"));
  EXPECT_EQ(c.read().body, "notified");
  // Pipelined bytes of the next request are not a hang-up.
  c.send(testing::get("/?short=1") + testing::get("/?short=1"));
  EXPECT_EQ(c.read().body, "timeout");
  EXPECT_EQ(c.read().body, "timeout");
}

// With every descriptor in use the signal has no eventfd; a waiter must
// still wake when it fires, not at its timeout.
TEST(Wait, ASignalMadeWithoutADescriptorStillWakesItsWaiter) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto change = std::make_unique<Signal>();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(change->fd(), -1);

  std::atomic<bool> waiting{false};
  TestServer srv([&](Request& req, Response& res) {
    waiting = true;
    auto r = req.wait(*change, 60s);
    res.send(200, "text/plain", r == WaitResult::notified ? "notified" : "other");
  });
  Client c(srv.port());
  c.send(testing::get("/"));
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  change->notify();
  EXPECT_EQ(c.read().body, "notified");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Abort, LeavesTheClientWithATruncatedBody) {
  Router r;
  r.exact("/length", [](Request&, Response& res) {
    res.headers().set("Content-Length", "1000");
    res.write(std::string(100, 'a'));
    res.flush();
    res.abort();
    EXPECT_TRUE(res.failed());
    EXPECT_FALSE(res.write("more"));
  });
  r.exact("/chunked", [](Request&, Response& res) {
    res.write(std::string(100 * 1024, 'b'));
    res.flush();
    res.abort();
  });
  TestServer srv(r.handler());
  for (const char* path : {"/length", "/chunked"}) {
    SCOPED_TRACE(path);
    Client c(srv.port());
    c.send(testing::get(path));
    auto reply = c.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.complete);
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(Abort, FromAnotherThreadUnblocksAWriterToAClientThatDoesNotRead) {
  std::promise<Response*> started;
  std::promise<bool> finished;
  TestServer srv([&](Request&, Response& res) {
    res.headers().set("Content-Length", std::to_string(1LL << 32));
    started.set_value(&res);
    std::string block(1 << 20, 'z');
    bool okAll = true;
    for (int i = 0; i < 4096 && okAll; ++i) okAll = res.write(block);
    finished.set_value(okAll);
  });
  Client c(srv.port());
  c.send(testing::get("/"));
  auto s = started.get_future();
  ASSERT_EQ(s.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(200ms);  // the socket buffers fill up
  s.get()->abort();
  auto f = finished.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(f.get());
}

TEST(Server, StopEndsServeAndOpenConnections) {
  auto l = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l);
  int port = (*l)->port();
  std::atomic<bool> waiting{false};
  auto server = std::make_unique<Server>(std::move(*l), [&](Request& req, Response& res) {
    Signal s;
    waiting = true;
    req.wait(s, 60s);
    res.send(200, "text/plain", "bye");
  });
  std::promise<Status> served;
  std::thread t([&] { served.set_value(server->serve()); });
  Client idle(port);
  idle.send(testing::get("/"));
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  server->stop();
  auto f = served.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(f.get().ok());
  t.join();
  EXPECT_TRUE(idle.closedByPeer());
  server.reset();  // joins the connection threads
}

}  // namespace
}  // namespace talmora::http
