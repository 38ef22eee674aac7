// The size limits of a request, one byte below, at and one above each,
// against a running server: a head field name or value, the whole head, the
// request line, and a chunked body's trailer. Past a limit the answer is 431
// (400 for a trailer) and the server goes on serving.
#include <gtest/gtest.h>

#include <string>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/server.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using testing::Client;
using testing::TestServer;

// The parser keeps a field's name and value lengths in 16 bits, two of
// them its own.
constexpr size_t kFieldLimit = 65533;

// A handler that reads the whole body and says "ok"; a body that fails is
// left for the layer to answer.
void readAll(Request& req, Response& res) {
  auto b = req.readBody(1 << 20);
  if (!b) return;
  res.send(200, "text/plain", "ok");
}

const std::string kLine = "GET /x HTTP/1.1\r\n";
const std::string kHost = "Host: t\r\n";

// A head of exactly `size` bytes: the start line, Host, and padding fields.
std::string headOfSize(size_t size) {
  std::string h = kLine + kHost;
  const std::string end = "\r\n";
  while (h.size() + end.size() < size) {
    size_t left = size - h.size() - end.size();
    // "X-P: " + value + CRLF, at least one value byte.
    if (left < 8) {
      h.back() = '\n';
      h.insert(h.size() - 2, std::string(left, 'p'));
      break;
    }
    size_t value = std::min<size_t>(left - 7, 8000);
    h += "X-P: " + std::string(value, 'p') + "\r\n";
  }
  return h + end;
}

// A chunked POST whose last-chunk line and trailer take `size` bytes.
std::string trailerOfSize(size_t size) {
  std::string h = "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
  std::string tail = "0\r\n";
  const std::string end = "\r\n";
  while (tail.size() + end.size() < size) {
    size_t left = size - tail.size() - end.size();
    size_t value = std::min<size_t>(left > 7 ? left - 7 : 1, 8000);
    tail += "X-T: " + std::string(value, 't') + "\r\n";
  }
  return h + tail + end;
}

struct SizeCase {
  const char* what;
  long delta;  // from the limit
  int status;
};

TEST(Limits, EachLimitOneBelowAtAndOneAbove) {
  ServerOptions opts;
  TestServer srv(readAll, opts);
  const size_t head = opts.maxHeaderBytes;
  const std::vector<SizeCase> cases = {
      {"name", -1, 200},     {"name", 0, 200},     {"name", 1, 431},
      {"value", -1, 200},    {"value", 0, 200},    {"value", 1, 431},
      {"head", -1, 200},     {"head", 0, 200},     {"head", 1, 431},
      {"line", -1, 200},     {"line", 0, 200},     {"line", 1, 431},
      {"trailer", -1, 200},  {"trailer", 0, 200},  {"trailer", 1, 400},
      {"tvalue", -1, 200},   {"tvalue", 0, 200},   {"tvalue", 1, 400},
      {"tname", -1, 200},    {"tname", 0, 200},    {"tname", 1, 400},
  };
  for (const auto& c : cases) {
    const std::string what = c.what;
    SCOPED_TRACE(what + " " + std::to_string(c.delta));
    std::string req;
    if (what == "name") {
      req = kLine + kHost + "X" + std::string(kFieldLimit + c.delta - 1, 'n') + ": v\r\n\r\n";
    } else if (what == "value") {
      req = kLine + kHost + "X-A: " + std::string(kFieldLimit + c.delta, 'v') + "\r\n\r\n";
    } else if (what == "head") {
      req = headOfSize(head + c.delta);
      ASSERT_EQ(req.size(), head + c.delta);
    } else if (what == "line") {
      // The request line alone takes the whole head but for Host.
      const std::string rest = " HTTP/1.1\r\n" + kHost + "\r\n";
      req = "GET /" + std::string(head + c.delta - rest.size() - 5, 'l') + rest;
      ASSERT_EQ(req.size(), head + c.delta);
    } else if (what == "trailer") {
      req = trailerOfSize(head + c.delta);
    } else if (what == "tvalue") {
      req = "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
            std::string(kFieldLimit + c.delta, 'v') + "\r\n\r\n";
    } else if (what == "tname") {
      req = "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX" +
            std::string(kFieldLimit + c.delta - 1, 'n') + ": v\r\n\r\n";
    }
    Client cl(srv.port(), "127.0.0.2");
    ASSERT_TRUE(cl.send(req));
    auto r = cl.read();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "ok");
    }
    // The server is still there for the next client.
    Client next(srv.port(), "127.0.0.2");
    ASSERT_TRUE(next.send(testing::get("/x")));
    EXPECT_EQ(next.read().body, "ok");
  }
}

// A body the handler leaves unread is skipped by the layer, parser and all:
// a trailer field it cannot hold ends that connection, not the server.
TEST(Limits, TrailerTooLongInASkippedBodyEndsOnlyItsConnection) {
  TestServer srv([](Request&, Response& res) { res.send(200, "text/plain", "ok"); });
  Client c(srv.port(), "127.0.0.2");
  ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
                     std::string(kFieldLimit + 1, 'v') + "\r\n\r\n" + testing::get("/x")));
  EXPECT_EQ(c.read().status, 200);
  EXPECT_TRUE(c.closedByPeer());
  Client next(srv.port(), "127.0.0.2");
  ASSERT_TRUE(next.send(testing::get("/x")));
  EXPECT_EQ(next.read().body, "ok");
}

// Heads that arrive in pieces are counted whole, not piece by piece.
TEST(Limits, AHeadSentInPiecesIsCountedWhole) {
  ServerOptions opts;
  opts.maxHeaderBytes = 4096;
  TestServer srv(readAll, opts);
  for (long delta : {0L, 1L}) {
    SCOPED_TRACE(delta);
    std::string req = headOfSize(4096 + delta);
    Client c(srv.port(), "127.0.0.2");
    for (size_t at = 0; at < req.size(); at += 100) {
      ASSERT_TRUE(c.send(req.substr(at, 100)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c.read().status, delta == 0 ? 200 : 431);
  }
}

}  // namespace
}  // namespace talmora::http
