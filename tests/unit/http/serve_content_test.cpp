#include "talmora/http/serve_content.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "test_client.h"

namespace talmora::http {
namespace {

using testing::Client;
using testing::TestServer;

// Sun, 06 Nov 1994 08:49:37 GMT plus a fraction that must not matter.
constexpr int64_t kModSec = 784111777;
constexpr int64_t kModMs = kModSec * 1000 + 640;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

// A file in its own temporary folder, removed afterwards.
class TempFile {
 public:
  explicit TempFile(const std::string& content) : path_(testing::sys::writeTempFile(content)) {}
  ~TempFile() { testing::sys::removeTempFile(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Serves the reader-only path (no descriptor).
class MemorySource final : public ContentSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  Result<size_t> readAt(int64_t off, char* buf, size_t n) override {
    if (off >= size()) return size_t{0};
    n = std::min(n, data_.size() - static_cast<size_t>(off));
    std::memcpy(buf, data_.data() + off, n);
    return n;
  }

 private:
  std::string data_;
};

struct HookLog {
  std::mutex mu;
  std::vector<int> statuses;
  std::vector<int64_t> writes;
  void reset() {
    std::lock_guard lk(mu);
    statuses.clear();
    writes.clear();
  }
  int64_t written() {
    std::lock_guard lk(mu);
    int64_t t = 0;
    for (auto w : writes) t += w;
    return t;
  }
};

// "/file" from a descriptor, "/mem" from memory, "/empty", "/notime" without a
// modification time, "/shrunk" claiming more than the file holds.
class ContentServer {
 public:
  explicit ContentServer(std::string content) : content_(std::move(content)), file_(content_), empty_("") {
    server_ = std::make_unique<TestServer>([this](Request& req, Response& res) {
      ServeHooks hooks;
      hooks.onStatus = [this](int s) {
        std::lock_guard lk(log.mu);
        log.statuses.push_back(s);
      };
      hooks.onWrite = [this](int64_t n) {
        std::lock_guard lk(log.mu);
        log.writes.push_back(n);
      };
      res.headers().set("Content-Type", "application/octet-stream");
      if (req.path() == "/mem") {
        MemorySource src(content_);
        serveContent(req, res, kModMs, src, hooks);
        served();
        return;
      }
      const std::string& path = req.path() == "/empty" ? empty_.path() : file_.path();
      int fd = testing::sys::openRead(path);
      int64_t size = req.path() == "/empty" ? 0 : static_cast<int64_t>(content_.size());
      if (req.path() == "/shrunk") size += 10000;
      FileSource src(fd, size);
      serveContent(req, res, req.path() == "/notime" ? 0 : kModMs, src, hooks);
      testing::sys::closeFd(fd);
      served();
    });
  }
  int port() const { return server_->port(); }
  // The client may see the last byte before the hooks have run: wait for
  // the handler to return.
  void waitServed(int n) {
    std::unique_lock lk(log.mu);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return served_ >= n; });
  }
  HookLog log;

 private:
  void served() {
    std::lock_guard lk(log.mu);
    ++served_;
    cv_.notify_all();
  }
  std::condition_variable cv_;
  int served_ = 0;
  std::string content_;
  TempFile file_, empty_;
  std::unique_ptr<TestServer> server_;
};

TEST(ServeContent, ConditionalsAndRangesFollowTheStandardRules) {
  const std::string data = pattern(5000);
  ContentServer srv(data);
  const std::string same = httpDate(kModSec);
  const std::string older = httpDate(kModSec - 1);
  const std::string newer = httpDate(kModSec + 1);
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string headers;
    int status;
    std::string body;           // expected body, byte for byte
    std::string contentRange;   // "" when absent
  } cases[] = {
      {"plain", "GET", "/file", "", 200, data, ""},
      {"plain from memory", "GET", "/mem", "", 200, data, ""},
      {"ims equal", "GET", "/file", "If-Modified-Since: " + same + "\r\n", 304, "", ""},
      {"ims newer", "GET", "/file", "If-Modified-Since: " + newer + "\r\n", 304, "", ""},
      {"ims older", "GET", "/file", "If-Modified-Since: " + older + "\r\n", 200, data, ""},
      {"ims rfc850 equal", "GET", "/file", "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n", 304, "", ""},
      {"ims asctime equal", "GET", "/file", "If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", 304, "", ""},
      {"ims garbage", "GET", "/file", "If-Modified-Since: yesterday\r\n", 200, data, ""},
      {"ims ignored for POST", "POST", "/file", "If-Modified-Since: " + same + "\r\n", 200, data, ""},
      {"ims ignored without time", "GET", "/notime", "If-Modified-Since: " + newer + "\r\n", 200, data, ""},
      {"ims ignored with if-none-match", "GET", "/file",
       "If-None-Match: \"x\"\r\nIf-Modified-Since: " + same + "\r\n", 200, data, ""},
      {"ius older", "GET", "/file", "If-Unmodified-Since: " + older + "\r\n", 412, "", ""},
      {"ius equal", "GET", "/file", "If-Unmodified-Since: " + same + "\r\n", 200, data, ""},
      {"if-match tag", "GET", "/file", "If-Match: \"abc\"\r\n", 412, "", ""},
      {"first hundred", "GET", "/file", "Range: bytes=0-99\r\n", 206, data.substr(0, 100), "bytes 0-99/5000"},
      {"from 1000", "GET", "/file", "Range: bytes=1000-\r\n", 206, data.substr(1000), "bytes 1000-4999/5000"},
      {"last 500", "GET", "/file", "Range: bytes=-500\r\n", 206, data.substr(4500), "bytes 4500-4999/5000"},
      {"last 500 from memory", "GET", "/mem", "Range: bytes=-500\r\n", 206, data.substr(4500), "bytes 4500-4999/5000"},
      {"suffix larger than file", "GET", "/file", "Range: bytes=-9000\r\n", 206, data, "bytes 0-4999/5000"},
      {"end clamped", "GET", "/file", "Range: bytes=4990-6000\r\n", 206, data.substr(4990), "bytes 4990-4999/5000"},
      {"spaces allowed", "GET", "/file", "Range: bytes= 10-19 \r\n", 206, data.substr(10, 10), "bytes 10-19/5000"},
      {"unsatisfiable", "GET", "/file", "Range: bytes=5000-\r\n", 416, "invalid range: failed to overlap\n",
       "bytes */5000"},
      {"empty suffix", "GET", "/file", "Range: bytes=-0\r\n", 416, "invalid range: failed to overlap\n", "bytes */5000"},
      {"malformed", "GET", "/file", "Range: bytes=abc\r\n", 416, "invalid range\n", "bytes */5000"},
      {"reversed", "GET", "/file", "Range: bytes=20-10\r\n", 416, "invalid range\n", "bytes */5000"},
      {"other unit", "GET", "/file", "Range: items=0-5\r\n", 416, "invalid range\n", "bytes */5000"},
      {"overlapping sum beyond size", "GET", "/file", "Range: bytes=0-4999,0-4999\r\n", 200, data, ""},
      {"last position of 19 digits", "GET", "/file", "Range: bytes=0-9223372036854775807\r\n", 206, data,
       "bytes 0-4999/5000"},
      {"last position past int64", "GET", "/file", "Range: bytes=100-99999999999999999999999\r\n", 206,
       data.substr(100), "bytes 100-4999/5000"},
      {"suffix past int64", "GET", "/file", "Range: bytes=-99999999999999999999\r\n", 206, data,
       "bytes 0-4999/5000"},
      {"first position of 19 digits", "GET", "/file", "Range: bytes=9223372036854775807-\r\n", 416,
       "invalid range: failed to overlap\n", "bytes */5000"},
      {"first position past int64", "GET", "/file", "Range: bytes=99999999999999999999-99999999999999999999\r\n",
       416, "invalid range: failed to overlap\n", "bytes */5000"},
      {"overlapping ranges coalesce", "GET", "/file", "Range: bytes=0-99,50-149\r\n", 206, data.substr(0, 150),
       "bytes 0-149/5000"},
      {"touching ranges coalesce", "GET", "/file", "Range: bytes=20-29,10-19\r\n", 206, data.substr(10, 20),
       "bytes 10-29/5000"},
      {"parts larger than the file", "GET", "/file", "Range: bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,"
       "18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32,34-34,36-36,38-38,40-40,42-42,44-44,46-46,48-48,50-50,"
       "52-52,54-54,56-56,58-58,60-60,62-62,64-64,66-66,68-68,70-70,72-72,74-74,76-76,78-78,80-80,82-82,84-84,"
       "86-86,88-88,90-90\r\n", 200, data, ""},
      {"if-range equal", "GET", "/file", "If-Range: " + same + "\r\nRange: bytes=0-99\r\n", 206, data.substr(0, 100),
       "bytes 0-99/5000"},
      {"if-range older", "GET", "/file", "If-Range: " + older + "\r\nRange: bytes=0-99\r\n", 200, data, ""},
      {"if-range tag", "GET", "/file", "If-Range: \"tag\"\r\nRange: bytes=0-99\r\n", 200, data, ""},
      {"if-range without time", "GET", "/notime", "If-Range: " + same + "\r\nRange: bytes=0-99\r\n", 200, data, ""},
      {"empty file with range", "GET", "/empty", "Range: bytes=0-\r\n", 200, "", ""},
      {"empty file with suffix range", "GET", "/empty", "Range: bytes=-5\r\n", 200, "", ""},
  };
  Client c(srv.port());
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    srv.log.reset();
    ASSERT_TRUE(c.send(tc.method + " " + tc.path + " HTTP/1.1\r\nHost: t\r\n" + tc.headers + "\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.headers.get("Content-Range"), tc.contentRange);
    if (tc.status == 200 || tc.status == 206) {
      EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.headers.get("Content-Type"), "application/octet-stream");
      EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(tc.body.size()));
    }
    if (tc.path == "/notime") {
      EXPECT_FALSE(r.headers.has("Last-Modified"));
    } else if (tc.path != "/empty") {
      EXPECT_EQ(r.headers.get("Last-Modified"), same);
    }
    srv.waitServed(++n);
    std::lock_guard lk(srv.log.mu);
    EXPECT_EQ(srv.log.statuses, std::vector<int>{tc.status});
    int64_t sum = 0;
    for (auto w : srv.log.writes) sum += w;
    if (tc.status == 200 || tc.status == 206) {
      EXPECT_EQ(sum, static_cast<int64_t>(tc.body.size()));
    } else {
      EXPECT_TRUE(srv.log.writes.empty());
    }
  }
}

TEST(ServeContent, MultipleRangesMakeAMultipartBodyWithExactLength) {
  const std::string data = pattern(5000);
  ContentServer srv(data);
  for (const char* path : {"/file", "/mem"}) {
    SCOPED_TRACE(path);
    srv.log.reset();
    Client c(srv.port());
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\nRange: bytes=0-9, 100-119,-5\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 206);
    std::string ctype(r.headers.get("Content-Type"));
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(ctype.rfind(prefix, 0), 0u) << ctype;
    std::string b = ctype.substr(prefix.size());
    EXPECT_GE(b.size(), 30u);
    std::string want = "--" + b + "\r\nContent-Range: bytes 0-9/5000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       data.substr(0, 10) + "\r\n--" + b +
                       "\r\nContent-Range: bytes 100-119/5000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       data.substr(100, 20) + "\r\n--" + b +
                       "\r\nContent-Range: bytes 4995-4999/5000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       data.substr(4995) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(r.body, want);
    EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(want.size()));
    EXPECT_FALSE(r.headers.has("Content-Range"));
    srv.waitServed(path[1] == 'f' ? 1 : 2);
    EXPECT_EQ(srv.log.written(), static_cast<int64_t>(want.size()));
  }
  // Two answers never share a boundary.
  Client a(srv.port()), b(srv.port());
  a.send("GET /file HTTP/1.1\r\nHost: t\r\nRange: bytes=0-1,3-4\r\n\r\n");
  b.send("GET /file HTTP/1.1\r\nHost: t\r\nRange: bytes=0-1,3-4\r\n\r\n");
  EXPECT_NE(a.read().headers.get("Content-Type"), b.read().headers.get("Content-Type"));
}

// However many ranges one header lists, the answer stays bounded: up to
// kMaxRanges parts in a multipart body, beyond that the file once; parts
// that overlap or touch become one, keeping the others' order.
TEST(ServeContent, ManyRangesAreBoundedAndMerged) {
  const std::string data = pattern(300'000);
  ContentServer srv(data);
  auto spread = [](int count, int stride, int len) {
    std::string h = "bytes=";
    for (int i = 0; i < count; ++i) {
      h += (i ? "," : "") + std::to_string(i * stride) + "-" + std::to_string(i * stride + len - 1);
    }
    return h;
  };
  struct {
    const char* name;
    std::string range;
    int status;
    size_t parts;  // multipart parts; 0 for a single body
    std::string firstPart;
  } cases[] = {
      {"at the limit", spread(100, 1000, 100), 206, 100, "bytes 0-99/300000"},
      {"past the limit", spread(101, 1000, 100), 200, 0, ""},
      {"fifteen thousand", "bytes=0-0" + [] {
         std::string more;
         for (int i = 0; i < 15'000; ++i) more += ",-1";
         return more;
       }(), 200, 0, ""},
      {"overlaps merged, order kept", "bytes=5000-5099,100-199,150-299,5050-5199", 206, 2, "bytes 5000-5199/300000"},
  };
  Client c(srv.port());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(c.send("GET /file HTTP/1.1\r\nHost: t\r\nRange: " + tc.range + "\r\n\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_LE(r.body.size(), data.size());
    if (tc.status == 200) {
      EXPECT_TRUE(r.body == data);
    }
    size_t parts = 0;
    for (size_t at = 0; (at = r.body.find("\r\nContent-Range: ", at)) != std::string::npos; ++at) ++parts;
    EXPECT_EQ(parts, tc.parts);
    if (tc.parts > 0) {
      EXPECT_NE(r.body.find("Content-Range: " + tc.firstPart + "\r\n"), std::string::npos);
      EXPECT_LT(r.body.find("Content-Range: " + tc.firstPart), r.body.find("Content-Range: bytes 100-299/300000"));
    }
  }
}

TEST(ServeContent, HeadSendsHeadersOnlyAndNoProgress) {
  const std::string data = pattern(5000);
  ContentServer srv(data);
  Client c(srv.port());
  c.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read(true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Length"), "5000");
  c.send("HEAD /file HTTP/1.1\r\nHost: t\r\nRange: bytes=1000-\r\n\r\n");
  r = c.read(true);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers.get("Content-Length"), "4000");
  EXPECT_EQ(r.headers.get("Content-Range"), "bytes 1000-4999/5000");
  // The connection is still in step: no body bytes were sent.
  c.send("GET /file HTTP/1.1\r\nHost: t\r\nRange: bytes=0-2\r\n\r\n");
  EXPECT_EQ(c.read().body, data.substr(0, 3));
  srv.waitServed(3);
  std::lock_guard lk(srv.log.mu);
  EXPECT_EQ(srv.log.statuses, (std::vector<int>{200, 206, 206}));
  EXPECT_EQ(srv.log.writes, std::vector<int64_t>{3});
}

TEST(ServeContent, LargeFileReportsProgressDuringTheBody) {
  const std::string data = pattern(3 * 1024 * 1024 + 123);
  ContentServer srv(data);
  Client c(srv.port());
  c.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r.complete);
  EXPECT_TRUE(r.body == data);
  srv.waitServed(1);
  std::lock_guard lk(srv.log.mu);
  EXPECT_GE(srv.log.writes.size(), 4u);
  int64_t sum = 0;
  for (auto w : srv.log.writes) {
    EXPECT_LE(w, 1 << 20);
    sum += w;
  }
  EXPECT_EQ(sum, static_cast<int64_t>(data.size()));
}

TEST(ServeContent, FileThatShrankEndsTheBodyShortAndClosesTheConnection) {
  const std::string data = pattern(4000);
  ContentServer srv(data);
  Client c(srv.port());
  c.send("GET /shrunk HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Length"), "14000");
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.body, data);
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServeContent, ClientLeavingMidBodyDoesNotHurtTheServer) {
  const std::string data = pattern(16 * 1024 * 1024);
  ContentServer srv(data);
  for (int i = 0; i < 3; ++i) {
    Client c(srv.port());
    c.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(c.line().has_value());
    c.close();
  }
  srv.waitServed(3);
  Client d(srv.port());
  d.send("GET /file HTTP/1.1\r\nHost: t\r\nRange: bytes=0-4\r\n\r\n");
  EXPECT_EQ(d.read().body, data.substr(0, 5));
}

TEST(HttpDate, FormatsAndParsesTheThreeFormats) {
  EXPECT_EQ(httpDate(kModSec), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(httpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
  EXPECT_EQ(httpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kModSec},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kModSec},
      {"Sun Nov  6 08:49:37 1994", kModSec},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tuesday, 01-Jan-30 00:00:00 GMT", 1893456000},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 31 Dec 2099 23:59:59 GMT", 4102444799},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(parseHttpDate(tc.text), tc.want);
  }
  for (int64_t t : {int64_t{0}, kModSec, int64_t{1700000000}, int64_t{2147483648}, int64_t{4102444799}}) {
    EXPECT_EQ(parseHttpDate(httpDate(t)), t);
  }
}

}  // namespace
}  // namespace talmora::http
