#include "talmora/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>
#include <mutex>

#include "talmora/http/router.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Client;
using testing::TestServer;

// Echoes the request back: method, path, query "q", body length and body.
void echo(Request& req, Response& res) {
  auto body = req.readBody(1 << 20);
  if (!body) {
    res.send(413, "text/plain", body.error().key);
    return;
  }
  std::string out = req.method() + " " + req.path() + " q=" + req.query("q").value_or("-") + " n=" +
                    std::to_string(body->size()) + " " + *body;
  res.send(200, "text/plain", out);
}

TEST(Server, ListenerReportsTheSystemErrorForABusyPort) {
  auto a = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(a);
  int port = (*a)->port();
  EXPECT_GT(port, 0);
  ASSERT_TRUE(testing::sys::listening((*a)->fd()));
  // Only one listener may own the port even with SO_REUSEADDR.
  auto b = Listener::open("127.0.0.1", port);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().text.find(testing::sys::addressInUseText()), std::string::npos) << b.error().text;
  EXPECT_EQ(b.error().code, EADDRINUSE);
  auto bad = Listener::open("not-an-ip", 0);
  EXPECT_FALSE(bad);
}

TEST(Server, KeepAliveServesManyRequestsOnOneConnection) {
  TestServer srv(echo);
  Client c(srv.port());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(c.send(testing::get("/a?q=" + std::to_string(i))));
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /a q=" + std::to_string(i) + " n=0 ");
    EXPECT_FALSE(r.headers.has("Connection"));
  }
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  TestServer srv(echo);
  Client c(srv.port());
  std::string batch = testing::get("/1") + "POST /2 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" +
                      "POST /3 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
                      testing::get("/4?q=a+b%21");
  ASSERT_TRUE(c.send(batch));
  EXPECT_EQ(c.read().body, "GET /1 q=- n=0 ");
  EXPECT_EQ(c.read().body, "POST /2 q=- n=5 hello");
  EXPECT_EQ(c.read().body, "POST /3 q=- n=3 abc");
  EXPECT_EQ(c.read().body, "GET /4 q=a b! n=0 ");
}

TEST(Server, ConnectionCloseAndHttp10EndTheConnection) {
  TestServer srv(echo);
  {
    Client c(srv.port());
    ASSERT_TRUE(c.send(testing::get("/x", "Connection: close\r\n")));
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Connection"), "close");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    Client c(srv.port());
    ASSERT_TRUE(c.send("GET /y HTTP/1.0\r\n\r\n"));
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /y q=- n=0 ");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    Client c(srv.port());
    ASSERT_TRUE(c.send("GET /z HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = c.read();
    EXPECT_EQ(r.headers.get("Connection"), "keep-alive");
    ASSERT_TRUE(c.send("GET /z2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(c.read().body, "GET /z2 q=- n=0 ");
  }
}

TEST(Server, ResponseFramingFollowsWhatTheHandlerDid) {
  Router r;
  r.exact("/nothing", [](Request&, Response&) {});
  r.exact("/small", [](Request&, Response& res) {
    res.writeHeader(201);
    res.write("ab");
    res.write("cd");
  });
  r.exact("/big", [](Request&, Response& res) {
    for (int i = 0; i < 100; ++i) res.write(std::string(1000, static_cast<char>('a' + i % 26)));
  });
  r.exact("/flushed", [](Request&, Response& res) {
    res.write("x");
    res.flush();
    res.write("y");
  });
  r.exact("/inject", [](Request&, Response& res) {
    res.headers().set("X-Name", "a\r\nSet-Cookie: evil=1");
    res.headers().set("Bad Name", "x");
    res.send(200, "text/plain", "i");
  });
  r.exact("/nocontent", [](Request&, Response& res) {
    res.writeHeader(204);
    res.write("ignored");
  });
  TestServer srv(r.handler());
  Client c(srv.port());
  c.send(testing::get("/nothing"));
  auto a = c.read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.get("Content-Length"), "0");
  EXPECT_TRUE(a.complete);

  c.send(testing::get("/small"));
  auto b = c.read();
  EXPECT_EQ(b.status, 201);
  EXPECT_EQ(b.headers.get("Content-Length"), "4");
  EXPECT_EQ(b.body, "abcd");

  c.send(testing::get("/big"));
  auto big = c.read();
  EXPECT_EQ(big.headers.get("Transfer-Encoding"), "chunked");
  ASSERT_EQ(big.body.size(), 100000u);
  EXPECT_EQ(big.body.substr(99000, 3), "vvv");
  EXPECT_TRUE(big.complete);

  c.send(testing::get("/flushed"));
  auto f = c.read();
  EXPECT_EQ(f.headers.get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(f.body, "xy");

  c.send(testing::get("/inject"));
  auto inj = c.read();
  EXPECT_EQ(inj.headers.get("X-Name"), "a  Set-Cookie: evil=1");
  EXPECT_FALSE(inj.headers.has("Set-Cookie"));
  EXPECT_FALSE(inj.headers.has("Bad Name"));
  EXPECT_EQ(inj.body, "i");

  c.send(testing::get("/nocontent"));
  auto n = c.read();
  EXPECT_EQ(n.status, 204);
  EXPECT_FALSE(n.headers.has("Content-Length"));

  // HEAD gets the length a GET would get, and no body.
  c.send("HEAD /small HTTP/1.1\r\nHost: t\r\n\r\n");
  auto h = c.read(true);
  EXPECT_EQ(h.status, 201);
  EXPECT_EQ(h.headers.get("Content-Length"), "4");
  c.send(testing::get("/small"));
  EXPECT_EQ(c.read().body, "abcd");

  // HTTP/1.0 without a length: the close ends the body.
  Client old(srv.port());
  old.send("GET /big HTTP/1.0\r\n\r\n");
  auto o = old.read();
  EXPECT_FALSE(o.headers.has("Transfer-Encoding"));
  EXPECT_EQ(o.body.size(), 100000u);
  EXPECT_TRUE(o.complete);
}

TEST(Server, ShortBodyAgainstContentLengthClosesTheConnection) {
  TestServer srv([](Request&, Response& res) {
    res.headers().set("Content-Length", "10");
    res.write("12345");
  });
  Client c(srv.port());
  c.send(testing::get("/"));
  auto r = c.read(false, 5s);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.body, "12345");
}

TEST(Server, BodyLimitRefusesLargerBodies) {
  TestServer srv([](Request& req, Response& res) {
    auto b = req.readBody(10);
    res.send(b ? 200 : 413, "text/plain", b ? *b : b.error().key + ":" + b.error().text);
  });
  Client c(srv.port());
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789", 200, "0123456789"},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\n0123456789A", 413, "too_large:body too large"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n", 200,
       "0123456789"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789A\r\n0\r\n\r\n", 413,
       "too_large:body too large"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request);
    ASSERT_TRUE(c.send(tc.request));
    auto r = c.read();
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
  }
  // The rests of the refused bodies were drained: the connection still works.
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(c.read().body, "ok");
}

TEST(Server, MalformedRequestsGet400AndTheConnectionCloses) {
  std::atomic<int> calls{0};
  ServerOptions opts;
  opts.maxHeaderBytes = 8 * 1024;
  TestServer srv(
      [&](Request&, Response& res) {
        ++calls;
        res.send(200, "text/plain", "ok");
      },
      opts);
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\nHost: t\r\n\r\n", 400},
      {"other major version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"truncated escape", "GET /a%4 HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"relative target", "GET a HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost: t\r\nNoColon\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 12x\r\n\r\n", 400},
      {"negative content length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400},
      {"two content lengths", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked and length",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil\r\n\r\n", 400},
      {"oversized head", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(srv.port());
    ASSERT_TRUE(c.send(tc.request));
    auto r = c.read();
    EXPECT_EQ(r.status, tc.status);
    EXPECT_TRUE(c.closedByPeer());
  }
  EXPECT_EQ(calls.load(), 0);
  // A broken chunked body fails the read; the handler sees an error, and the
  // connection is not reused.
  TestServer srv2([](Request& req, Response& res) {
    auto b = req.readBody(100);
    res.send(b ? 200 : 400, "text/plain", b ? "read" : "broken");
  });
  Client c(srv2.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  auto r = c.read();
  EXPECT_EQ(r.body, "broken");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Server, ExpectContinueIsAnsweredWhenTheBodyIsFirstRead) {
  TestServer srv([](Request& req, Response& res) {
    if (req.query("skip")) {
      res.send(409, "text/plain", "no");
      return;
    }
    auto b = req.readBody(100);
    res.send(200, "text/plain", b ? *b : "fail");
  });
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto cont = c.read();
  EXPECT_EQ(cont.status, 100);
  c.send("data");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "data");
  // Answered without reading: no 100, and the connection ends since the
  // client may never send the body.
  c.send("POST /?skip=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto s = c.read();
  EXPECT_EQ(s.status, 409);
  EXPECT_EQ(s.headers.get("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Server, UnreadBodyIsDrainedWhenSmallAndClosedWhenLarge) {
  TestServer srv([](Request& req, Response& res) { res.send(409, "text/plain", "early " + req.path()); });
  {
    Client c(srv.port());
    std::string body(100 * 1024, 'x');
    c.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = c.read();
    EXPECT_EQ(r.status, 409);
    EXPECT_FALSE(r.headers.has("Connection"));
    // The next request is parsed from its own bytes, not from the old body.
    c.send(testing::get("/b"));
    EXPECT_EQ(c.read().body, "early /b");
  }
  {
    Client c(srv.port());
    std::string head = "POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 16777216\r\n\r\n";
    c.send(head + std::string(64 * 1024, 'y'));
    auto r = c.read();
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "early /big");
    EXPECT_EQ(r.headers.get("Connection"), "close");
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(Server, ChunkedRequestBodyIsReadInPieces) {
  TestServer srv([](Request& req, Response& res) {
    std::string got;
    char buf[3];
    int reads = 0;
    for (;;) {
      auto n = req.read(buf, sizeof buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
      ++reads;
    }
    EXPECT_FALSE(req.contentLength().has_value());
    res.send(200, "text/plain", got + " " + std::to_string(reads));
  });
  Client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\n2\r\nef\r\n0\r\nTrailer: x\r\n\r\n");
  EXPECT_EQ(c.read().body, "abcdef 3");
}

// A body of known length far larger than any parser buffer, read in large
// pieces: every byte arrives in order and the request behind it in the same
// stream is parsed from its own bytes.
TEST(Server, LargeBodyComesWholeAndStopsAtItsEnd) {
  TestServer srv([](Request& req, Response& res) {
    std::vector<char> buf(1 << 20);
    uint64_t sum = 0, n = 0;
    bool ordered = true;
    for (;;) {
      auto r = req.read(buf.data(), buf.size());
      if (!r || *r == 0) break;
      for (size_t i = 0; i < *r; ++i, ++n) {
        ordered = ordered && buf[i] == static_cast<char>(n % 251);
        sum += static_cast<unsigned char>(buf[i]);
      }
    }
    res.send(200, "text/plain", std::to_string(n) + (ordered ? " ordered " : " mixed ") + std::to_string(sum));
  });
  for (size_t size : {size_t(3 << 20) + 7, size_t(200 << 10), size_t(1) << 20}) {
    std::string body(size, '\0');
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
      body[i] = static_cast<char>(i % 251);
      sum += static_cast<unsigned char>(body[i]);
    }
    Client c(srv.port());
    std::thread sender([&] {
      c.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body +
             "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\n\0\1\2"s);
    });
    EXPECT_EQ(c.read().body, std::to_string(size) + " ordered " + std::to_string(sum));
    EXPECT_EQ(c.read().body, "3 ordered 3");
    sender.join();
  }
}

// A client sending slower than the reader asks for still gets its bytes to
// the handler before the rest comes: a large read waits for a full load only
// so long.
TEST(Server, LargeBodyFromASlowClientIsHandedOverAsItComes) {
  std::mutex mu;
  std::condition_variable cv;
  size_t handed = 0;
  TestServer srv([&](Request& req, Response& res) {
    std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (;;) {
      auto r = req.read(buf.data(), buf.size());
      if (!r || *r == 0) break;
      total += *r;
      std::lock_guard lk(mu);
      handed = total;
      cv.notify_all();
    }
    res.send(200, "text/plain", std::to_string(total));
  });
  Client c(srv.port());
  const size_t size = 2 << 20, half = 128 << 10;
  ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                     std::string(half, 'x')));
  {
    std::unique_lock lk(mu);
    // Everything sent so far reaches the handler though its read asked for
    // far more.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return handed == half; })) << handed;
  }
  ASSERT_TRUE(c.send(std::string(size - half, 'y')));
  EXPECT_EQ(c.read().body, std::to_string(size));
}

// What a handler has been handed so far, published after each gathered
// read the way the upload copy does it: read on while bodyReady() says a
// read would not wait, then hand over.
struct HandedOver {
  std::mutex mu;
  std::condition_variable cv;
  size_t total = 0;
  Request* req = nullptr;

  bool waitFor(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return total == n; });
  }
  Handler handler() {
    return [this](Request& req, Response& res) {
      {
        std::lock_guard lk(mu);
        this->req = &req;
      }
      std::vector<char> buf(1 << 20);
      size_t got = 0;
      bool failed = false;
      while (!failed) {
        size_t have = 0;
        do {
          auto r = req.read(buf.data() + have, buf.size() - have);
          if (!r) failed = true;
          if (!r || *r == 0) break;
          have += *r;
        } while (have < buf.size() && req.bodyReady());
        if (have == 0) break;
        got += have;
        std::lock_guard lk(mu);
        total = got;
        cv.notify_all();
      }
      res.send(200, "text/plain", std::to_string(got) + (failed ? " failed" : " whole"));
    };
  }
};

// A client that sends part of a large body and pauses: what it sent reaches
// the handler while it pauses, whether the pause comes within the parser's
// first buffer, just past it or far past it.
TEST(Server, PausedBodyIsHandedOverWhileTheClientPauses) {
  for (size_t part : {size_t(1000), kFreeBuffer + 1, size_t(100'000), size_t(1'500'000)}) {
    SCOPED_TRACE(part);
    HandedOver handed;
    TestServer srv(handed.handler());
    Client c(srv.port());
    const size_t size = 2'000'000;
    ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                       std::string(part, 'x')));
    ASSERT_TRUE(handed.waitFor(part)) << handed.total;
    ASSERT_TRUE(c.send(std::string(size - part, 'y')));
    EXPECT_EQ(c.read().body, std::to_string(size) + " whole");
  }
}

// A body cut off by abortRead() still hands over the bytes that had already
// arrived (so an upload keeps them), and only then fails.
TEST(Server, AbortedBodyHandsOverWhatHadArrivedThenFails) {
  HandedOver handed;
  TestServer srv(handed.handler());
  Client c(srv.port());
  ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n"));
  ASSERT_TRUE(c.send(std::string(50'000, 'x')));
  ASSERT_TRUE(handed.waitFor(50'000));
  // Over loopback, sent bytes are queued at the server when send returns.
  ASSERT_TRUE(c.send(std::string(30'000, 'y')));
  {
    std::lock_guard lk(handed.mu);
    handed.req->abortRead();
  }
  EXPECT_EQ(c.read().body, "80000 failed");
}

TEST(Server, RequestExposesHeadersCookiesAndPeer) {
  TestServer srv([](Request& req, Response& res) {
    std::string out = std::string(req.header("x-test")) + "|" + req.cookie("gladorvik").value_or("-") + "|" +
                      req.cookie("b").value_or("-") + "|" + req.cookie("zz").value_or("-") + "|" +
                      req.rawQuery() + "|" + req.target() + "|" + req.query("e").value_or("none") + "|" +
                      req.query("k").value_or("none");
    EXPECT_EQ(req.remoteAddr().rfind("127.0.0.1:", 0), 0u) << req.remoteAddr();
    res.send(200, "text/plain", out);
  });
  Client c(srv.port());
  c.send("GET /p?k=%41%2B+x&e=&k=2 HTTP/1.1\r\nHost: t\r\nX-Test: v1\r\nCookie: a=1; gladorvik=tok\r\n"
         "Cookie: b=\"q\"; gladorvik=second\r\n\r\n");
  EXPECT_EQ(c.read().body, "v1|tok|q|-|k=%41%2B+x&e=&k=2|/p?k=%41%2B+x&e=&k=2||A+ x");
}

TEST(Server, HandlerExceptionAnswers500AndTheServerGoesOn) {
  TestServer srv([](Request& req, Response& res) {
    if (req.path() == "/throw") throw std::runtime_error("boom");
    res.send(200, "text/plain", "fine");
  });
  Client c(srv.port());
  c.send(testing::get("/throw"));
  EXPECT_EQ(c.read().status, 500);
  Client d(srv.port());
  d.send(testing::get("/ok"));
  EXPECT_EQ(d.read().body, "fine");
}

}  // namespace
}  // namespace talmora::http

namespace talmora::http {
namespace {

TEST(Response, WithoutAConnectionDiscardsOutputSafely) {
  Request req(nullptr, "GET", "/a%20b?x=1", Headers{}, "127.0.0.1:1");
  EXPECT_EQ(req.path(), "/a b");
  auto body = req.readBody(10);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "");
  Response res(nullptr, false);
  res.headers().set("Content-Length", "3");
  res.writeHeader(202);
  EXPECT_TRUE(res.write("abc"));
  EXPECT_FALSE(res.write("d"));
  EXPECT_TRUE(res.flush());
  EXPECT_EQ(res.status(), 202);
  EXPECT_EQ(res.bodyBytes(), 3);
  Response chunked(nullptr, false);
  EXPECT_TRUE(chunked.write(std::string(200000, 'x')));
  chunked.abort();
}

TEST(PercentDecode, DecodesEscapesAndRejectsMalformedOnes) {
  struct Case {
    const char* in;
    bool plus;
    std::optional<std::string> want;
  } cases[] = {
      {"a%20b", false, "a b"},   {"a+b", false, "a+b"},      {"a+b", true, "a b"},
      {"%2Fx%2f", false, "/x/"}, {"%e2%82%AC", false, "\xe2\x82\xac"},
      {"%", false, std::nullopt}, {"%4", false, std::nullopt}, {"%g0", false, std::nullopt},
      {"ok%", true, std::nullopt}, {"", false, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(percentDecode(tc.in, tc.plus), tc.want);
  }
}

}  // namespace
}  // namespace talmora::http

namespace talmora::http {
namespace {

// Mutations of valid requests (flipped, dropped and duplicated bytes, cut
// at every length) never crash or hang the server.
TEST(Server, SurvivesMangledRequests) {
  ServerOptions opts;
  opts.headerTimeout = std::chrono::milliseconds(300);
  opts.drainTimeout = std::chrono::milliseconds(300);
  TestServer srv(
      [](Request& req, Response& res) {
        auto b = req.readBody(1000);
        res.send(200, "text/plain", b ? *b : "err");
      },
      opts);
  const std::string seeds[] = {
      "POST /a?x=%41 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nCookie: a=b\r\n\r\nhello",
      "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\n\r\n",
  };
  uint32_t rng = 12345;
  auto next = [&] { return rng = rng * 1103515245 + 12345, (rng >> 16) & 0x7fff; };
  std::vector<std::string> inputs;
  for (const auto& s : seeds) {
    for (size_t cut = 0; cut < s.size(); cut += 3) inputs.push_back(s.substr(0, cut));
    for (int i = 0; i < 60; ++i) {
      std::string m = s;
      for (int k = 0; k < 3; ++k) {
        size_t at = next() % m.size();
        switch (next() % 3) {
          case 0: m[at] = static_cast<char>(next() & 0xff); break;
          case 1: m.erase(at, 1); break;
          default: m.insert(at, 1, m[at]); break;
        }
      }
      inputs.push_back(m);
    }
  }
  for (const auto& in : inputs) {
    Client c(srv.port());
    ASSERT_TRUE(c.send(in));
    c.shutdownWrite();
    // Whatever comes back, the connection must end.
    for (int guard = 0; guard < 100000; ++guard) {
      if (!c.getc(std::chrono::seconds(10))) break;
    }
    ASSERT_FALSE(c.timedOut()) << in;
  }
  Client ok(srv.port());
  ok.send(seeds[0]);
  EXPECT_EQ(ok.read().body, "hello");
}

}  // namespace
}  // namespace talmora::http
