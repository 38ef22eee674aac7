#include "talmora/http/router.h"

#include <gtest/gtest.h>

#include "test_client.h"

namespace talmora::http {
namespace {

using testing::Client;
using testing::TestServer;

Handler says(std::string word) {
  return [word](Request& req, Response& res) { res.send(200, "text/plain", word + " " + req.path()); };
}

Router table() {
  Router r;
  r.exact("/", says("index"));
  r.exact("/api/x", says("x"));
  r.prefix("/dl/", says("dl"));
  r.prefix("/dl/special/", says("never"));  // shadowed: table order wins
  r.exact("/dl", says("never-exact"));        // the bare prefix path redirects first
  r.prefix("/out/f/", says("outf"));
  return r;
}

TEST(Router, MatchesExactAndPrefixRoutesInTableOrder) {
  TestServer srv(table().handler());
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/", 200, "index /"},
      {"/api/x", 200, "x /api/x"},
      {"/api/x/", 404, "404 page not found\n"},
      {"/api/xy", 404, "404 page not found\n"},
      {"/dl/", 200, "dl /dl/"},
      {"/dl/a/b.txt", 200, "dl /dl/a/b.txt"},
      {"/dl/special/z", 200, "dl /dl/special/z"},
      {"/out/f/a%20b.txt", 200, "outf /out/f/a b.txt"},
      {"/out/f/%2e%2e/x", 200, "outf /out/f/../x"},
      {"/anything", 404, "404 page not found\n"},
      {"/out/", 404, "404 page not found\n"},
  };
  Client c(srv.port());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    ASSERT_TRUE(c.send(testing::get(tc.target)));
    auto r = c.read();
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
  }
}

TEST(Router, RedirectsBarePrefixPathKeepingTheQuery) {
  TestServer srv(table().handler());
  Client c(srv.port());
  ASSERT_TRUE(c.send(testing::get("/dl?lang=ru&x=1")));
  auto r = c.read();
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers.get("Location"), "/dl/?lang=ru&x=1");
  ASSERT_TRUE(c.send(testing::get("/out/f")));
  r = c.read();
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers.get("Location"), "/out/f/");
  ASSERT_TRUE(c.send("POST /dl HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  r = c.read();
  EXPECT_EQ(r.status, 301);
  EXPECT_TRUE(r.complete);
}

TEST(Router, NotFoundIsPlainTextWithNosniff) {
  TestServer srv(Router().handler());
  Client c(srv.port());
  ASSERT_TRUE(c.send(testing::get("/nothing/here")));
  auto r = c.read();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.headers.get("Content-Length"), "19");
}

}  // namespace
}  // namespace talmora::http
