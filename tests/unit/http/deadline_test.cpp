// Deadlines, aborts, waits, the connection cap and stop().
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "talmora/http/router.h"
#include "talmora/http/server.h"
#include "talmora/util/memory_release.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

using testing::eventually;

void ok(Request&, Response& res) { res.send(200, "text/plain", "ok"); }

// The server closed the connection or answered: something to read.
bool readable(Client& c) { return c.readable(); }

TEST(Deadline, SlowlorisTricklingItsHeadIsCutOffAtTheHeaderLimit) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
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
  auto ended = [&] { return readable(c); };
  clock.settle(ended);  // the head's deadline is set
  int sent = 0;
  // Each byte of a valid but endless field comes well within the limit;
  // only a deadline on the whole head ends this, at its tenth step.
  while (sent < 400 && !ended()) {
    if (!c.send("a")) break;
    ++sent;
    clock.advance(100ms, ended);
  }
  EXPECT_GE(sent, 10);
  EXPECT_LE(sent, 11);
  EXPECT_TRUE(c.closedByPeer());  // closed without an answer
  EXPECT_EQ(calls.load(), 0);
  // Others are still served.
  Client d(srv.port());
  d.send(testing::get("/"));
  EXPECT_EQ(d.read().body, "ok");
}

TEST(Deadline, ManyIdleKeepAliveConnectionsDoNotStopNewClientsAndCloseWhenIdle) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  opts.idleTimeout = 120s;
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
  clock.settle();
  clock.advance(120s);
  int closed = 0;
  for (auto& c : idle) closed += c->closedByPeer(20s) ? 1 : 0;
  EXPECT_EQ(closed, kIdle);
  EXPECT_TRUE(eventually([&] { return srv.server().activeConnections() <= 1; }));
}

TEST(Deadline, IdleKeepAliveWaitIsGovernedByTheIdleLimitNotTheHeaderLimit) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  opts.headerTimeout = 200ms;
  opts.idleTimeout = 30s;
  TestServer srv(ok, opts);
  Client c(srv.port());
  c.send(testing::get("/"));
  EXPECT_EQ(c.read().body, "ok");
  clock.settle();        // waiting for the next request
  clock.advance(700ms);  // idle for longer than the header limit
  EXPECT_FALSE(readable(c));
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
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  std::promise<std::string> result;
  std::atomic<bool> partRead{false};
  TestServer srv([&](Request& req, Response&) {
    req.setReadDeadline(300ms);
    std::string got;
    char buf[100];
    for (;;) {
      auto n = req.read(buf, sizeof buf);
      partRead = true;
      if (!n) {
        result.set_value(got + "|" + n.error().text);
        return;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    result.set_value(got + "|complete");
  }, opts);
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc");
  auto f = result.get_future();
  auto done = [&] { return f.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(eventually([&] { return partRead.load(); }));
  clock.settle(done);  // waiting for the rest
  clock.advance(299ms, done);
  EXPECT_FALSE(done());
  clock.advance(1ms, done);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "abc|i/o timeout");
  EXPECT_TRUE(c.closedByPeer());
}

// Hands "abc" of a body over first and then reads the rest, so that a
// test knows when the wait for the rest has begun; answers the whole body
// or the error that ended it.
struct TwoPartBody {
  std::atomic<bool> partRead{false};
  std::promise<std::string> result;
  void operator()(Request& req, Response& res) {
    char first[3];
    auto n = req.read(first, sizeof first);
    partRead = true;
    auto rest = req.readBody(100);
    std::string got = n && rest ? std::string(first, *n) + *rest : (n ? rest.error() : n.error()).text;
    result.set_value(got);
    res.send(200, "text/plain", got);
  }
};

TEST(Deadline, BodyWaitsOutPausesLongerThanTheHeadAndIdleLimits) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  opts.headerTimeout = 200ms;
  opts.idleTimeout = 200ms;
  TwoPartBody h;
  TestServer srv([&](Request& q, Response& s) { h(q, s); }, opts);
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 6\r\n\r\nabc");
  ASSERT_TRUE(eventually([&] { return h.partRead.load(); }));
  clock.settle();
  clock.advance(600ms);  // longer than both server limits
  c.send("def");
  EXPECT_EQ(c.read().body, "abcdef");
}

// Even a handler that sets no deadline of its own cannot be held forever
// by a body that stops coming.
TEST(Deadline, ABodyThatStopsComingEndsAtTheBodyLimit) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  opts.bodyTimeout = 300ms;
  TwoPartBody h;
  TestServer srv([&](Request& q, Response& s) { h(q, s); }, opts);
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  auto f = h.result.get_future();
  auto done = [&] { return f.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(eventually([&] { return h.partRead.load(); }));
  clock.settle(done);
  clock.advance(299ms, done);
  EXPECT_FALSE(done());
  clock.advance(1ms, done);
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

// Bytes the client sent behind its request leave the connection readable
// for the whole wait; a stop must still end it at once.
TEST(Wait, StopEndsAWaitWhoseClientHasSentMore) {
  auto l = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const int port = (*l)->port();
  std::atomic<bool> waiting{false};
  std::promise<WaitResult> result;
  auto server = std::make_unique<Server>(std::move(*l), [&](Request& req, Response& res) {
    Signal never;
    waiting = true;
    result.set_value(req.wait(never, 60s));
    res.send(200, "text/plain", "x");
  });
  std::thread serving([&] { (void)server->serve(); });
  Client c(port);
  c.send(testing::get("/") + testing::get("/next"));
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(50ms);  // the wait has looked at the queued bytes
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), WaitResult::clientGone);
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  serving.join();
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

TEST(Wait, ItsTimeoutRunsOnTheServersClock) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  std::atomic<bool> waiting{false};
  TestServer srv([&](Request& req, Response& res) {
    Signal never;
    waiting = true;
    auto r = req.wait(never, 60s);
    res.send(200, "text/plain", r == WaitResult::timeout ? "timeout" : "other");
  }, opts);
  Client c(srv.port());
  c.send(testing::get("/"));
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  clock.settle();
  clock.advance(59s);
  EXPECT_FALSE(readable(c));
  clock.advance(1s);
  EXPECT_EQ(c.read().body, "timeout");
}

// With every descriptor in use the signal has no eventfd; a waiter must
// still wake when it fires, not at its timeout.
TEST(Wait, ASignalMadeWithoutADescriptorStillWakesItsWaiter) {
  std::unique_ptr<Signal> change;
  const auto tight = testing::sys::withoutDescriptors([&] { change = std::make_unique<Signal>(); });
  if (tight == testing::sys::Tight::noLimit) GTEST_SKIP() << "this system has no open-file limit to exhaust";
  ASSERT_EQ(tight, testing::sys::Tight::ran);
  ASSERT_EQ(change->wake(), -1);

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

TEST(Server, StopEndsEveryKindOfConnectionAndLeavesNoThreadOrDescriptorBehind) {
  releaseMemorySoon();  // the process-wide releaser starts its thread once
  const size_t fds = testing::sys::handleCount(), threads = testing::sys::threadCount();
  std::atomic<bool> inBody{false}, inWrite{false};
  auto l = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const int port = (*l)->port();
  // The server's own limits are far off (20 s for a head, 120 s idle, 30 s
  // for a body or a write): only stop() ends these connections.
  auto server = std::make_unique<Server>(std::move(*l), [&](Request& req, Response& res) {
    if (req.path() == "/body") {
      inBody = true;
      (void)req.readBody(1 << 20);
    } else if (req.path() == "/big") {
      res.headers().set("Content-Length", std::to_string(1LL << 32));
      inWrite = true;
      std::string block(1 << 20, 'w');
      while (res.write(block)) {
      }
      return;
    }
    ok(req, res);
  });
  std::thread serving([&] { (void)server->serve(); });
  Client open(port);
  Client idle(port);
  idle.send(testing::get("/"));
  ASSERT_EQ(idle.read().body, "ok");
  Client body(port);
  body.send("POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nabc");
  Client writer(port, "127.0.0.2", 4096);  // takes no byte of its answer
  writer.send(testing::get("/big"));
  ASSERT_TRUE(eventually([&] { return inBody && inWrite && server->activeConnections() == 4; }));

  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  serving.join();
  EXPECT_EQ(server->activeConnections(), 0u);
  // stop() itself has joined every connection thread.
  EXPECT_EQ(testing::sys::threadCount(), threads);
  EXPECT_TRUE(open.closedByPeer());
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(body.closedByPeer());
  server.reset();
  for (Client* c : {&open, &idle, &body, &writer}) c->close();
  EXPECT_EQ(testing::sys::handleCount(), fds);
  EXPECT_EQ(testing::sys::threadCount(), threads);
}

// A handler may stop its own server: the stop cannot wait for that
// handler's thread, and the destructor then does.
TEST(Server, StopFromAHandlerReturnsAndTheDestructorWaits) {
  auto l = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const int port = (*l)->port();
  std::unique_ptr<Server> server;
  std::promise<void> stopped;
  server = std::make_unique<Server>(std::move(*l), [&](Request& req, Response& res) {
    server->stop();
    stopped.set_value();
    ok(req, res);
  });
  std::thread serving([&] { (void)server->serve(); });
  Client c(port);
  c.send(testing::get("/"));
  auto f = stopped.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  serving.join();
  server.reset();
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace talmora::http
